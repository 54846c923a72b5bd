#!/usr/bin/env bash
# console_output.sh - vestral.exe under Wine with its messages to a character device, against the
# same run with them to a file.
#
# A benchmark, never a test: it prints figures and the ratio the console goal is stated in.
#
#   bench/console_output.sh [DATA_FOLDER] [VESTRAL_EXE]   default: /tmp/vestral-console, a Release
#                                                          MinGW build in DATA_FOLDER/build-windows
#
# The data (made once by bench/make_data.cpp, fixed seed): one directory of 5,000 files of 0 to
# 1 KiB and the list of them, which the first run writes. Then one thread on the unchanged list,
# every "INFO: CRC is not changed" line printed (5,001 lines): standard output to /dev/null, which
# Windows programs see as a character device as they see a console or NUL, and to a file. Each
# figure is the best wall time of BENCH_ROUNDS runs (default 5), the two kinds interleaved.
# Needs wine64 and the MinGW-w64 cross compiler (.ci/windows.sh installs both).
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
data="${1:-/tmp/vestral-console}"
rounds="${BENCH_ROUNDS:-5}"
mkdir -p "$data"
data="$(cd "$data" && pwd)"

# shellcheck source=bench/lib.sh
source "$repo/bench/lib.sh"
exe="${2:-}"
# Wine runs the exe from the data folder: a path given relative to where the script started.
[ -z "$exe" ] || exe="$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")"
if [ -z "$exe" ]; then
  echo "building vestral.exe (Release) in $data/build-windows" >&2
  cmake -S "$repo" -B "$data/build-windows" -DCMAKE_BUILD_TYPE=Release -DVESTRAL_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" >/dev/null
  cmake --build "$data/build-windows" -j --target vestral >/dev/null
  exe="$data/build-windows/bin/vestral.exe"
fi

# Wine in a prefix of the bench's own, made once, its server kept up between the runs.
PATH=/usr/lib/wine:$PATH
export WINEPREFIX="$data/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml,winedbg.exe=d
[ -f "$WINEPREFIX/system.reg" ] || wine64 wineboot --init </dev/null >/dev/null 2>&1
wineserver -p60 </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k 2>/dev/null || true' EXIT

make_once "$data/d5k" "5,000 files in $data/d5k" make_data files "$data/d5k" 5000 5 1024
cd "$data"
rm -f d5k/movra32.lst
# The first run writes the list; every later run finds it unchanged.
env VESTRAL_THREADS=1 wine64 "$exe" -c nul -d 'd5k\' >/dev/null || true

for ((round = 0; round < rounds; round++)); do
  time_once device env VESTRAL_THREADS=1 wine64 "$exe" -c nul -d 'd5k\'
  time_once file sh -c 'exec "$@" >"$0"' "$data/output.txt" \
    env VESTRAL_THREADS=1 wine64 "$exe" -c nul -d 'd5k\'
done
lines=$(wc -l <"$data/output.txt")
if [ "$lines" -lt 5000 ]; then
  echo "console_output.sh: $exe printed $lines lines, not the 5,001 expected" >&2
  exit 1
fi

printf '%-60s %8s %8s\n' "under Wine, one thread, 5,000 files, $lines lines printed" "wall s" "CPU s"
printf '%-60s %8s %8s\n' "standard output to a character device (/dev/null)" "${wall[device]}" \
  "${cpu[device]}"
printf '%-60s %8s %8s\n' "standard output to a file" "${wall[file]}" "${cpu[file]}"
echo
awk -v a="${wall[device]}" -v b="${wall[file]}" \
  'BEGIN { r = a / b; printf "%-60s %8.2f   <= 1.3: %s\n", "character device / file: time", r, r <= 1.3 ? "met" : "NOT met" }'
