#!/usr/bin/env bash
# CI for the ARM64 Linux build: cross-compiles with Debian's aarch64 GCC and runs every unit test
# and every end-to-end case under qemu-aarch64, once on the checksum tier the tool chooses for the
# emulated CPU and once on the portable one; one test compares the example's list with the native
# build's.
# Usage: .ci/arm64.sh [build folder, default build-arm64], after the native build in build/ (the
# README's test command), whose tool writes the list the ARM64 tool's must match.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-arm64}
native=$PWD/build

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq cmake g++-aarch64-linux-gnu qemu-user googletest >/dev/null

if [ ! -x "$native/bin/vestral" ]; then
  echo "arm64.sh: $native/bin/vestral is missing: build the native tree in build/ first" >&2
  exit 1
fi

cmake -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DVESTRAL_NATIVE_BUILD_DIR="$native" \
  -S . -B "$build"
cmake --build "$build" -j

# qemu's CPU has the CRC32 and PMULL instructions: the dispatch takes the PMULL tier.
ctest --test-dir "$build" --output-on-failure -j 8

echo "== the ARM64 suite again on the portable checksum path, as on a CPU without CRC32 or PMULL"
VESTRAL_CRC32_IMPL=slice ctest --test-dir "$build" --output-on-failure -j 8
