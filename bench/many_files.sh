#!/usr/bin/env bash
# many_files.sh - vestral on one directory of 1,000,000 small files, beside one of 100,000.
#
# A benchmark, never a test: it prints figures and the ratios the scale goals are stated in.
#
#   bench/many_files.sh [DATA_FOLDER] [VESTRAL_BINARY]   default: /tmp/vestral-many, a Release
#                                                         build in DATA_FOLDER/build
#
# The data (made once by bench/make_data.cpp, fixed seed, kept for later runs): directories of
# 100,000 and 1,000,000 files of 0 to 4 KiB each (about 2 GB in all), the size that lets a million
# of them stay in the page cache. Both are read once before they are timed. One thread, a new list (removed before
# each run) and the unchanged list (the one the run before wrote); each figure is the best wall
# time of BENCH_ROUNDS runs (default 3) and the largest peak resident memory of them, from GNU
# time.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
data="${1:-/tmp/vestral-many}"
rounds="${BENCH_ROUNDS:-3}"
mkdir -p "$data"
data="$(cd "$data" && pwd)"

# shellcheck source=bench/lib.sh
source "$repo/bench/lib.sh"
vestral="${2:-}"
[ -n "$vestral" ] || build_vestral

# make_files NAME COUNT SEED: DATA_FOLDER/NAME holding COUNT files of 0 to 4 KiB, made once.
make_files() {
  make_once "$data/$1" "$2 files in $data/$1" make_data files "$data/$1" "$2" "$3" 4096
}
make_files d100k 100000 100
make_files d1m 1000000 1000

# measure KEY DIR MODE: one thread on DIR; MODE "new" removes the list before each run.
measure() {
  local key="$1" dir="$data/$2" mode="$3" round
  for ((round = 0; round < rounds; round++)); do
    [ "$mode" = new ] && rm -f "$dir/movra32.lst"
    time_once "$key" env VESTRAL_THREADS=1 "$vestral" -c /dev/null -d "$dir/"
  done
}

for set in d100k d1m; do
  find "$data/$set" -type f -exec cat {} + >/dev/null
  measure "$set.new" "$set" new
  measure "$set.unchanged" "$set" unchanged
done

printf '%-60s %8s %9s\n' "one thread" "wall s" "peak MiB"
for set in d100k d1m; do
  what=$([ "$set" = d1m ] && echo "1,000,000" || echo "100,000")
  printf '%-60s %8s %9s\n' "$what files, new list" "${wall[$set.new]}" "${peak[$set.new]}"
  printf '%-60s %8s %9s\n' "$what files, unchanged list" "${wall[$set.unchanged]}" \
    "${peak[$set.unchanged]}"
done
echo
for mode in new unchanged; do
  awk -v a="${wall[d1m.$mode]}" -v b="${wall[d100k.$mode]}" -v m="$mode" \
    'BEGIN { r = a / b; printf "%-60s %8.2f   <= 10.5: %s\n", "1,000,000 / 100,000 files, " m " list: time", r, r <= 10.5 ? "met" : "NOT met" }'
  awk -v p="${peak[d1m.$mode]}" -v m="$mode" \
    'BEGIN { printf "%-60s %8.1f   <= 250: %s\n", "1,000,000 files, " m " list: peak MiB", p, p <= 250 ? "met" : "NOT met" }'
done
