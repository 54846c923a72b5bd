#!/usr/bin/env bash
# CI for the Windows build: cross-compiles with MinGW-w64, runs every unit test and every
# end-to-end case against vestral.exe under Wine, the unit tests of a Debug (-O0) build too, all
# with Wine's heap warnings on (any of them fails the test that drew it), compares the example's
# list with the native build's, and checks the zip that Windows users unpack.
# Usage: .ci/windows.sh [build folder, default build-windows], after the native build in build/
# (the README's test command), whose end-to-end tests then run against the exe.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
native=$PWD/build

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq cmake g++-mingw-w64-x86-64 wine64 googletest >/dev/null

for program in e2e_test e2e_fault_test vestral; do
  if [ ! -x "$native/bin/$program" ]; then
    echo "windows.sh: $native/bin/$program is missing: build the native tree in build/ first" >&2
    exit 1
  fi
done

cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DVESTRAL_NATIVE_BUILD_DIR="$native" \
  -S . -B "$build"
cmake --build "$build" -j

# Wine as the toolchain file sets it up for ctest (cmake/mingw-w64-x86_64.cmake), for the steps
# below that run Wine themselves.
PATH=/usr/lib/wine:$PATH
export WINEPREFIX=$(cd "$build" && pwd)/wineprefix
export WINEDEBUG=-all,warn+heap
export LC_ALL=C.UTF-8
export WINEDLLOVERRIDES=mscoree,mshtml,winedbg.exe=d

stop_wine() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}
trap stop_wine EXIT

# A fresh prefix on every run; ctest makes it (about 10 s) and starts Wine's services detached
# from the tests' pipes (cmake/wine_session.cmake).
stop_wine
rm -rf "$WINEPREFIX"

results=$PWD/$build/wine-tests.xml
status=0
ctest --test-dir "$build" --output-on-failure -j 8 --output-junit "$results" || status=$?

tests=$(sed -n 's/^\ttests="\([0-9]*\)"$/\1/p' "$results")
failures=$(sed -n 's/^\tfailures="\([0-9]*\)"$/\1/p' "$results")
skipped=$(sed -n 's/^\tskipped="\([0-9]*\)"$/\1/p' "$results")
e2e=$(ctest --test-dir "$build" -N -L e2e | sed -n 's/^Total Tests: //p')
echo "Under Wine: $tests tests of the Windows build, $((tests - e2e)) unit (and the exe's resources) and $e2e end to end;" \
  "$((tests - skipped - failures)) passed, $skipped skipped (POSIX-only fixtures), $failures failed"
if [ "$status" -ne 0 ]; then exit "$status"; fi

# Unoptimised, a use of freed memory is not optimised away and lands where Wine's heap sees it.
# The Debug build shares the Release build's Wine prefix.
debug=$build-debug
cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Debug \
  -DVESTRAL_WINE_PREFIX="$WINEPREFIX" -S . -B "$debug" >/dev/null
cmake --build "$debug" -j --target platform_test list_test refresh_test app_test
ctest --test-dir "$debug" -L unit --output-on-failure -j 8

# The zip a Windows user unpacks: the tool and its READMEs, and no DLL beyond Windows' own.
(cd "$build" && cpack -G ZIP >/dev/null)
zip=$(ls "$PWD/$build"/vestral-*-win64.zip)
unpacked=$PWD/$build/unpacked
rm -rf "$unpacked" && mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip")
exe=$(ls "$unpacked"/vestral-*-win64/vestral.exe)
echo "$(basename "$zip") holds: $(cd "$(dirname "$exe")" && ls | tr '\n' ' ')"
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: //p' | sort | tr '\n' ' ')
echo "vestral.exe imports: $imports"
if [ "$imports" != "KERNEL32.dll msvcrt.dll " ]; then
  echo "windows.sh: vestral.exe needs more than KERNEL32.dll and msvcrt.dll" >&2
  exit 1
fi

# The README for a Windows user: every line ended by CR LF, as Notepad and `type` show it.
readme=$(dirname "$exe")/README.txt
version=$(sed -n 's/^project(vestral VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
lines=$(wc -l <"$readme")
if [ "$lines" -eq 0 ] || [ "$(grep -c $'\r$' "$readme")" -ne "$lines" ] ||
  [ -n "$(tail -c 1 "$readme" | tr -d '\n')" ] || ! head -n 1 "$readme" | grep -q "vestral $version"; then
  echo "windows.sh: README.txt in the zip is not $lines lines ended by CR LF for vestral $version" >&2
  exit 1
fi
echo "README.txt: $lines lines, each ended by CR LF"

# What Windows shows of the exe that the zip holds: its version resource and manifest, read back
# by the system's own calls (the same check runs on the built exe in ctest).
reader=$PWD/$build/bin/version_resource.exe
(cd "$(dirname "$exe")" && wine64 "$reader" vestral.exe "$version") ||
  { echo "windows.sh: the zip's vestral.exe lacks its version resource or manifest" >&2; exit 1; }

# The unpacked exe on a copy of the example writes the list that the native build writes.
example=$PWD/$build/unpacked/example
for run in native windows; do
  rm -rf "$example-$run" && cp -r examples "$example-$run"
done
nativeCode=0
windowsCode=0
(cd "$example-native" && "$native/bin/vestral" >/dev/null) || nativeCode=$?
(cd "$example-windows" && wine64 "$exe" >/dev/null 2>"$example-windows.err") || windowsCode=$?
if [ "$nativeCode" -ne "$windowsCode" ] || [ -s "$example-windows.err" ] ||
  ! cmp "$example-native/update/movra32.lst" "$example-windows/update/movra32.lst"; then
  echo "windows.sh: the unpacked exe does not write the native build's list" >&2
  exit 1
fi
echo "The unpacked $(basename "$zip") runs and writes the native build's list."

# cmake --install on POSIX: the tool in bin/, its README in the documentation folder.
staging=$PWD/$build/native-install
rm -rf "$staging"
cmake --install "$native" --prefix "$staging" >/dev/null
test -x "$staging/bin/vestral" && test -f "$staging/share/doc/vestral/README.md"
