#!/usr/bin/env bash
# CI: builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers, leak
# checks on) and runs each for a bounded time from its seed corpus. A crash, a leak, a timeout or
# a sanitizer report fails the script, and the input that caused it is printed as a hex dump.
# Usage: .ci/fuzz.sh [build folder, default build-fuzz]; FUZZ_SECONDS per target (default 50).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-50}
targets=(list_reader config command_line wildcard)

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq cmake clang libclang-rt-14-dev googletest bsdextrautils >/dev/null

CC=clang CXX=clang++ cmake -DVESTRAL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -S . -B "$build"
cmake --build "$build" -j --target "${targets[@]/%/_fuzz}"

# Fresh working corpora and findings; the seeds in the tree stay as they are. The command-line
# target must not find a vestral.cfg in its current directory, so it runs in an empty one.
work=$(cd "$build" && pwd)/fuzz-work
rm -rf "$work"
# The targets write their inputs to files; a file system in memory makes that cheap.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

pids=()
for target in "${targets[@]}"; do
  mkdir -p "$work/$target/corpus" "$work/$target/findings" "$work/$target/run"
  (
    cd "$work/$target/run"
    exec "$root/$build/bin/${target}_fuzz" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
      -artifact_prefix="$work/$target/findings/" \
      "$work/$target/corpus" "$root/tests/fuzz/corpus/$target" >"$work/$target/log" 2>&1
  ) &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target/log" | tail -1)
  echo "fuzz target $target: ${executions:-?} executions in ${seconds} s, exit status $status"
  findings=("$work/$target/findings"/*)
  if [ "$status" -ne 0 ] || [ -e "${findings[0]}" ]; then
    failed=1
    echo "---- $target failed; the end of its log:"
    tail -n 60 "$work/$target/log"
    for finding in "${findings[@]}"; do
      [ -e "$finding" ] || continue
      echo "---- reproducer $(basename "$finding") ($(stat -c %s "$finding") bytes):"
      hexdump -C "$finding" | head -n 64
    done
  fi
done
exit "$failed"
