#!/usr/bin/env bash
# just_copied.sh - vestral on a folder copied right before the run, beside the same folder once
# its files' times have settled: what reading again a file written just before its reading
# costs.
#
# A benchmark, never a test: it prints figures.
#
#   bench/just_copied.sh [DATA_FOLDER] [VESTRAL_BINARY]...   default: /tmp/vestral-copied, a
#                                                            Release build in DATA_FOLDER/build
#
# The data (made once by bench/make_data.cpp, fixed seed): a folder of 1,000 files of 0 to 64 KiB
# and 40 files of 8 MiB (about 350 MB). Each round copies it afresh (cp -r, into the page cache of
# DATA_FOLDER's file system) and runs each binary on the copy at once, with no list ("just
# copied"), then waits 3 s, past the coarsest time step, and runs it on another fresh copy made
# 3 s before ("settled"). Each figure is the best wall time of BENCH_ROUNDS rounds (default 5);
# several binaries (say main's and a branch's) are measured in the same rounds.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
data="${1:-/tmp/vestral-copied}"
rounds="${BENCH_ROUNDS:-5}"
mkdir -p "$data"
data="$(cd "$data" && pwd)"
[ -x /usr/bin/time ] || { echo "just_copied.sh: GNU time (package time) is needed" >&2; exit 1; }

# shellcheck source=bench/lib.sh
source "$repo/bench/lib.sh"
binaries=("${@:2}")
if [ "${#binaries[@]}" -eq 0 ]; then
  build_vestral
  binaries=("$vestral")
fi

make_source() {
  make_data files "$data/source" 1000 7 65536
  make_data file "$data/source/large.bin" $((40 * 8 << 20)) 8
  # The large file cut into forty of 8 MiB.
  (cd "$data/source" && split -b $((8 << 20)) -d -a 2 large.bin large. && rm large.bin)
}
make_once "$data/source" "1,000 small files and 40 of 8 MiB" make_source

# copy DIR: DIR as a fresh copy of the source, its files written now.
copy() {
  rm -rf "$1"
  cp -r "$data/source" "$1"
}

for ((round = 0; round < rounds; round++)); do
  for i in "${!binaries[@]}"; do
    copy "$data/copy"
    time_once "copied$i" env -C "$data/copy" "${binaries[$i]}"
  done
  for i in "${!binaries[@]}"; do
    copy "$data/copy$i"
  done
  sleep 3
  for i in "${!binaries[@]}"; do
    time_once "settled$i" env -C "$data/copy$i" "${binaries[$i]}"
  done
done

printf '%-60s %12s %12s %8s\n' "binary" "copied (s)" "settled (s)" "ratio"
for i in "${!binaries[@]}"; do
  printf '%-60s %12s %12s %8s\n' "${binaries[$i]}" "${wall[copied$i]}" "${wall[settled$i]}" \
    "$(awk -v a="${wall[copied$i]}" -v b="${wall[settled$i]}" 'BEGIN { printf "%.2f", a / b }')"
done
