#!/usr/bin/env bash
# many_files.sh - vestral on one directory of 1,000,000 small files, beside one of 100,000.
#
# A benchmark, never a test: it prints figures and the ratios the scale goals are stated in.
#
#   bench/many_files.sh [DATA_FOLDER] [VESTRAL_BINARY]   default: /tmp/vestral-many, a Release
#                                                         build in DATA_FOLDER/build
#
# The data (made once, fixed seed, kept for later runs): directories of 100,000 and 1,000,000
# files of 0 to 4 KiB each (about 2 GB in all), the size that lets a million of them stay in the
# page cache. Both are read once before they are timed. One thread, a new list (removed before
# each run) and the unchanged list (the one the run before wrote); each figure is the best wall
# time of BENCH_ROUNDS runs (default 3) and the largest peak resident memory of them, from GNU
# time.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
data="${1:-/tmp/vestral-many}"
rounds="${BENCH_ROUNDS:-3}"
mkdir -p "$data"
data="$(cd "$data" && pwd)"

vestral="${2:-}"
if [ -z "$vestral" ]; then
  echo "building vestral (Release) in $data/build" >&2
  cmake -S "$repo" -B "$data/build" -DCMAKE_BUILD_TYPE=Release -DVESTRAL_TESTS=OFF >/dev/null
  cmake --build "$data/build" -j --target vestral >/dev/null
  vestral="$data/build/bin/vestral"
fi

# make_files NAME COUNT SEED: DATA_FOLDER/NAME holding COUNT files, made once. splitmix64 from
# the seed gives every size and byte, so the data are the same on every machine.
make_files() {
  local dir="$data/$1" generator="$data/make_files"
  if [ ! -x "$generator" ]; then
    cat >"$data/make_files.cpp" <<'EOF'
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
static std::uint64_t state;
static std::uint64_t Next() {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}
int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string where = argv[1];
  const std::uint64_t count = std::strtoull(argv[2], nullptr, 10);
  state = std::strtoull(argv[3], nullptr, 10);
  std::uint64_t block[512];
  for (std::uint64_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/f%07llu.bin", static_cast<unsigned long long>(i));
    const std::size_t size = Next() % (4096 + 1);
    for (std::size_t w = 0; w * 8 < size; ++w) block[w] = Next();
    std::FILE* f = std::fopen((where + name).c_str(), "wb");
    if (f == nullptr || std::fwrite(block, 1, size, f) != size || std::fclose(f) != 0) return 1;
  }
  return 0;
}
EOF
    g++ -O2 -std=c++17 -o "$generator" "$data/make_files.cpp"
  fi
  if [ ! -f "$dir.done" ]; then
    echo "making $2 files in $dir" >&2
    rm -rf "$dir" && mkdir -p "$dir"
    "$generator" "$dir" "$2" "$3"
    touch "$dir.done"
  fi
}
make_files d100k 100000 100
make_files d1m 1000000 1000

declare -A wall peak
# measure KEY DIR MODE: one thread on DIR; MODE "new" removes the list before each run.
measure() {
  local key="$1" dir="$data/$2" mode="$3" round start end kib w mib
  for ((round = 0; round < rounds; round++)); do
    [ "$mode" = new ] && rm -f "$dir/movra32.lst"
    start=$(date +%s%N)
    /usr/bin/time -f "%M" -o "$data/time.out" \
      env VESTRAL_THREADS=1 "$vestral" -c /dev/null -d "$dir/" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    kib=$(tail -n 1 "$data/time.out")
    w=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
    mib=$(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }')
    if [ -z "${wall[$key]:-}" ] || awk -v a="$w" -v b="${wall[$key]}" 'BEGIN { exit !(a < b) }'; then
      wall[$key]=$w
    fi
    if [ -z "${peak[$key]:-}" ] || awk -v a="$mib" -v b="${peak[$key]}" 'BEGIN { exit !(a > b) }'; then
      peak[$key]=$mib
    fi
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
