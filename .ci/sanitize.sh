#!/usr/bin/env bash
# CI: the whole native test suite a second time, built with AddressSanitizer (LeakSanitizer on)
# and UndefinedBehaviorSanitizer. Any report fails the test it occurs in: a unit test aborts, and
# an end-to-end test sees the tool's report on standard error, where the tool never writes.
# Usage: .ci/sanitize.sh [build folder, default build-sanitize]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-sanitize}

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq cmake g++ googletest >/dev/null

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=report_objects=1

cmake -DVESTRAL_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -S . -B "$build"
cmake --build "$build" -j
ctest --test-dir "$build" --output-on-failure -j 8
