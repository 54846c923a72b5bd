#!/usr/bin/env bash
# CI: the unit tests and the end-to-end table built with ThreadSanitizer, with eight checksum
# threads, so that what the workers and the pass share is watched. Any report fails the test it
# occurs in: a unit test exits with TSan's exit code, and an end-to-end test sees the tool's
# report on standard error, where the tool never writes, and an exit code that is none of the
# tool's own.
# Usage: .ci/tsan.sh [build folder, default build-tsan]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-tsan}

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq cmake g++ googletest >/dev/null

export TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1
export VESTRAL_THREADS=8

cmake -DVESTRAL_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -S . -B "$build"
cmake --build "$build" -j

# GCC 12's ThreadSanitizer expects the memory layout of kernels that randomise fewer address
# bits than newer ones may (vm.mmap_rnd_bits above 28): there a program dies at start with
# "unexpected memory mapping". Without address-space randomisation the layout is the expected one
# on every kernel, so the tests run under setarch -R when this machine allows it.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi
# The kill test sets its moments of killing from runs it times first, so it runs alone after the
# rest: the load it timed under is then the load it kills under.
kill_test='^CrashSafetyTest\.'
"${norandom[@]}" ctest --test-dir "$build" -L 'unit|e2e' -E "$kill_test" --output-on-failure -j 8
"${norandom[@]}" ctest --test-dir "$build" -L 'unit|e2e' -R "$kill_test" --output-on-failure
