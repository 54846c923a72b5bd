#!/usr/bin/env bash
# CI for a newcomer and for Linux users: runs the README's "Try it" command as written on a copy of
# the tree where no GoogleTest is found, and checks what it prints; renders the manual page; makes
# the .deb and the .tar.gz with cpack from the native build, checks the .deb's metadata, runs
# lintian on it, installs it with dpkg, and runs the installed tool and `man vestral`.
# Usage: .ci/package.sh [work folder, default build-package], after the native build in build/
# (the README's test command).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
native=$root/build
work=$root/${1:-build-package}

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq cmake g++ dpkg-dev file lintian groff-base man-db >/dev/null

fail() {
  echo "package.sh: $*" >&2
  exit 1
}

if [ ! -x "$native/bin/vestral" ] || [ ! -f "$native/CPackConfig.cmake" ]; then
  fail "$native has no native build: run the README's test command first"
fi
version=$(sed -n 's/^project(vestral VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no project version in CMakeLists.txt"

# Block number $2 of the code blocks fenced as ```$1 in the README's "Try it" section.
try_it_block() {
  awk -v fence="\`\`\`$1" -v want="$2" '
    /^## / { in_section = ($0 == "## Try it") }
    in_section && !inside && $0 == fence { n++; inside = 1; next }
    inside && $0 == "```" { inside = 0; if (n == want) exit; next }
    inside && n == want { print }' README.md
}

rm -rf "$work" && mkdir -p "$work"

echo "== Try it, as the README writes it, where no GoogleTest is found"
command=$(try_it_block sh 1)
[ "$(printf '%s\n' "$command" | wc -l)" -eq 1 ] || fail "README's Try it is not one command"
try=$work/try
mkdir -p "$try"
tar -C "$root" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$try" -xf -
# The missing GoogleTest: its sources named where there are none, and no GTest package looked for.
hide_gtest=(-DVESTRAL_GTEST_SOURCE="$try/no-googletest" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
(cd "$try" && cmake -S . -B build "${hide_gtest[@]}") >"$work/try-configure.log" 2>&1 ||
  { cat "$work/try-configure.log"; fail "configuring without GoogleTest failed"; }
notice=$(grep -- '-- Tests are off: ' "$work/try-configure.log") ||
  fail "configuring without GoogleTest did not say that tests are off"
echo "CMake said: $notice"
case $notice in
*"apt-get install googletest"*) ;;
*) fail "the notice does not name the package that turns tests on" ;;
esac
status=0
(cd "$try" && bash -c "$command") >"$work/try.log" 2>&1 || status=$?
if [ "$status" -ne 1 ]; then
  tail -n 30 "$work/try.log"
  fail "Try it ended with exit code $status, not the 1 that the README explains"
fi
[ ! -e "$try/build/bin/e2e_test" ] || fail "a build without GoogleTest built the tests"
expected=$(try_it_block text 1)
printed=$(tail -n "$(printf '%s\n' "$expected" | wc -l)" "$work/try.log")
if [ "$printed" != "$expected" ]; then
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$printed") || true
  fail "Try it does not print what the README shows"
fi
list=$(tr -d '\r' <"$try/build/example/update/movra32.lst")
[ "$list" = "$(try_it_block text 2)" ] || fail "the example's list is not the one the README shows"
echo "Try it works as written: exit code 1, the output and the list that the README shows"

echo "== VESTRAL_TESTS=ON without GoogleTest fails, naming the remedy"
status=0
(cd "$try" && cmake -S . -B build-tests-on -DVESTRAL_TESTS=ON "${hide_gtest[@]}") \
  >"$work/tests-on.log" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "VESTRAL_TESTS=ON without GoogleTest configured"
grep -q 'apt-get install' "$work/tests-on.log" || fail "VESTRAL_TESTS=ON failed without a remedy"
echo "It fails: $(grep -A2 'VESTRAL_TESTS=ON' "$work/tests-on.log" | tr -s ' \n' ' ')"

echo "== the manual page, rendered with groff -man -ww -z"
ctest --test-dir "$native" -L doc --output-on-failure >"$work/manual-page.log" 2>&1 ||
  { cat "$work/manual-page.log"; fail "the manual page test failed"; }
if grep -q 'Skipped\|Not Run' "$work/manual-page.log"; then
  cat "$work/manual-page.log"
  fail "the manual page test did not run"
fi
grep 'Test *#' "$work/manual-page.log"

echo "== cpack -G DEB and -G TGZ in the native build"
rm -f "$native"/vestral_*.deb "$native"/vestral-*.tar.gz
(cd "$native" && cpack -G DEB >"$work/cpack-deb.log" 2>&1 && cpack -G TGZ >"$work/cpack-tgz.log" 2>&1) ||
  { cat "$work"/cpack-*.log; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
deb=$native/vestral_${version}_$arch.deb
[ -f "$deb" ] || fail "cpack made no $(basename "$deb")"
dpkg-deb -I "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vestral ] || fail "Package is not vestral"
[ "$(field Version)" = "$version" ] || fail "Version is not the project's $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is not $arch"
[ "$(field Section)" = utils ] || fail "Section is not utils"
case $(field Maintainer) in *'<'*@*'>') ;; *) fail "Maintainer has no address" ;; esac
case $(field Depends) in *libc6*) ;; *) fail "Depends, from dpkg-shlibdeps, lacks libc6" ;; esac
[ "$(field Description | wc -l)" -ge 3 ] || fail "the Description has no long part"
changelog_version=$(dpkg-parsechangelog -l packaging/changelog -S Version)
[ "$changelog_version" = "$version" ] ||
  fail "packaging/changelog's latest entry is $changelog_version, the project is $version"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort | tr '\n' ' ')
echo "$(basename "$deb") holds: $contents"
[ "$contents" = "./usr/bin/vestral ./usr/share/doc/vestral/README.md ./usr/share/doc/vestral/changelog.gz ./usr/share/doc/vestral/copyright ./usr/share/man/man1/vestral.1.gz " ] ||
  fail "the .deb does not hold the tool, its manual page and its documents"
tgz=$(ls "$native"/vestral-"$version"-*.tar.gz)
tgz_contents=$(tar -tzf "$tgz" | grep -v '/$' | sed 's|^[^/]*/||' | sort | tr '\n' ' ')
echo "$(basename "$tgz") holds: $tgz_contents"
[ "$tgz_contents" = "bin/vestral share/doc/vestral/README.md share/doc/vestral/changelog.gz share/doc/vestral/copyright share/man/man1/vestral.1.gz " ] ||
  fail "the .tar.gz does not hold the tool, its manual page and its documents"

echo "== lintian"
# Errors and warnings fail; the informational tags are shown too.
lintian --allow-root --fail-on error,warning --display-info "$deb" ||
  fail "lintian found errors or warnings"
echo "lintian: no error and no warning"

echo "== dpkg -i, the installed tool on the example, and man vestral"
if dpkg-query -W -f '${Status}' vestral 2>/dev/null | grep -q 'ok installed'; then
  fail "a vestral package is installed already: remove it first (dpkg -r vestral)"
fi
trap 'dpkg -r vestral >/dev/null 2>&1 || true' EXIT
# Re-included in case the machine's dpkg settings leave documentation out, as slim images do.
dpkg --path-include='/usr/share/man/man1/vestral.1.gz' --path-include='/usr/share/doc/vestral/*' \
  -i "$deb" >/dev/null
[ "$(command -v vestral)" = /usr/bin/vestral ] || fail "vestral is not on PATH as /usr/bin/vestral"
example=$work/installed-example
cp -r examples "$example"
status=0
(cd "$example" && vestral >"$work/installed.log") || status=$?
[ "$status" -eq 1 ] || { cat "$work/installed.log"; fail "the installed vestral ended with $status"; }
cmp "$example/update/movra32.lst" "$try/build/example/update/movra32.lst" ||
  fail "the installed vestral wrote another list than the built one"
echo "The installed vestral ran the example: exit code 1, the same list"
page=$(man -w vestral)
[ "$page" = /usr/share/man/man1/vestral.1.gz ] || fail "man -w vestral gives '$page'"
MANPAGER=cat MANWIDTH=80 man vestral 2>"$work/man.err" >"$work/man.txt"
[ ! -s "$work/man.err" ] || { cat "$work/man.err"; fail "man vestral warned"; }
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS FILES ENVIRONMENT 'EXIT STATUS' EXAMPLES 'SEE ALSO'; do
  grep -q "^$heading\$" "$work/man.txt" || fail "man vestral shows no $heading section"
done
echo "man vestral shows $page: $(grep -A1 '^NAME$' "$work/man.txt" | sed -n '2s/^ *//p')"
dpkg -r vestral >/dev/null
trap - EXIT
[ ! -e /usr/bin/vestral ] || fail "dpkg -r vestral left /usr/bin/vestral"
echo "dpkg -r vestral removed it again"
