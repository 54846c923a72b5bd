#!/usr/bin/env bash
# CI for the Windows build: cross-compiles with MinGW-w64 and runs every unit test under Wine.
# Usage: .ci/windows.sh [build folder, default build-windows]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq cmake g++-mingw-w64-x86-64 wine64 googletest >/dev/null

cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -S . -B "$build"
cmake --build "$build" -j

# Debian's wine64 package keeps wine64 out of PATH.
PATH=/usr/lib/wine:$PATH
# A fresh prefix of our own; no debug chatter, no Mono or Gecko installer, no debugger on a
# crash (a crash then shows as exit status 5 with "wine: Unhandled" on stderr).
export WINEPREFIX=$(cd "$build" && pwd)/wineprefix
export WINEDEBUG=-all
export LC_ALL=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
rm -rf "$WINEPREFIX"

stop_wine() {
  wineserver -k || true
  wineserver -w || true
}
trap stop_wine EXIT

# Making the prefix takes about 10 s, once.
wine64 wineboot --init </dev/null >/dev/null 2>&1
wineserver -w
# A persistent server and Wine's background services, started detached from every pipe: a
# service started by the first test would inherit that test's output pipe, and every captured
# run would then wait for it for seconds.
wineserver -p
wine64 wineboot </dev/null >/dev/null 2>&1

ctest --test-dir "$build" --output-on-failure -j 8
