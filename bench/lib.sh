# lib.sh - what the bench scripts share: the Release build, the data generator, and the best of
# several timed runs. Sourced with $repo (the source tree) and $data (the data folder) set.

# build_vestral: sets $vestral to a Release build of the tree in $data/build.
build_vestral() {
  echo "building vestral (Release) in $data/build" >&2
  cmake -S "$repo" -B "$data/build" -DCMAKE_BUILD_TYPE=Release -DVESTRAL_TESTS=OFF >/dev/null
  cmake --build "$data/build" -j --target vestral >/dev/null
  vestral="$data/build/bin/vestral"
}

# make_data ARGS...: the generator of bench/make_data.cpp, built once into $data.
make_data() {
  local generator="$data/make_data"
  if [ ! -x "$generator" ] || [ "$repo/bench/make_data.cpp" -nt "$generator" ]; then
    g++ -O2 -std=c++17 -o "$generator" "$repo/bench/make_data.cpp"
  fi
  "$generator" "$@"
}

# make_once DIR WHAT COMMAND...: makes DIR afresh with COMMAND, unless a run before finished it
# (DIR.done); an interrupted making starts over.
make_once() {
  local dir="$1" what="$2"
  shift 2
  [ ! -f "$dir.done" ] || return 0
  echo "making $what" >&2
  rm -rf "$dir" && mkdir -p "$dir"
  "$@"
  touch "$dir.done"
}

# build_crc32_bench: sets $crc32_bench to the CRC-32 throughput bench of bench/crc32_bench.cpp,
# built beside vestral.
build_crc32_bench() {
  cmake -S "$repo" -B "$data/build" -DVESTRAL_BENCH=ON >/dev/null
  cmake --build "$data/build" -j --target crc32_bench >/dev/null
  crc32_bench="$data/build/bin/crc32_bench"
}

# build_floor_loop: sets $floor_loop to the floor loop of bench/floor_loop.cpp, built beside
# vestral (with ISA-L's CRC where libisal-dev is installed).
build_floor_loop() {
  cmake -S "$repo" -B "$data/build" -DVESTRAL_BENCH=ON >/dev/null
  cmake --build "$data/build" -j --target floor_loop >/dev/null
  floor_loop="$data/build/bin/floor_loop"
}

declare -A wall cpu peak
# time_once KEY COMMAND...: one run (output thrown away) under GNU time. wall[KEY] keeps the
# best wall time in seconds and cpu[KEY] that run's CPU time; peak[KEY] keeps the largest peak
# resident memory of all runs, in MiB.
time_once() {
  local key="$1"
  shift
  local start end user sys kib w c mib
  start=$(date +%s%N)
  /usr/bin/time -f "%U %S %M" -o "$data/time.out" "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  # A failing exit status adds a line before the figures.
  read -r user sys kib < <(tail -n 1 "$data/time.out")
  w=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
  c=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
  if [ -z "${wall[$key]:-}" ] || awk -v a="$w" -v b="${wall[$key]}" 'BEGIN { exit !(a < b) }'; then
    wall[$key]=$w
    cpu[$key]=$c
  fi
  mib=$(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }')
  if [ -z "${peak[$key]:-}" ] || awk -v a="$mib" -v b="${peak[$key]}" 'BEGIN { exit !(a > b) }'; then
    peak[$key]=$mib
  fi
}
