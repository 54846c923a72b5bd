#!/usr/bin/env bash
# bench.sh - vestral beside RHash, 7-Zip and cat on data it makes itself; prints one table.
#
# A benchmark, never a test: it prints figures and the ratios the performance goals are stated
# in, and fails only when something could not be built or run.
#
#   bench/bench.sh [DATA_FOLDER]      default: /tmp/vestral-bench
#
# The data (made once, fixed seed, kept for later runs): one file of 1 GiB, directories of
# 10,000 and 100,000 files of 0 to 64 KiB, and a directory of two 1 GiB files beside one of a
# single 2 GiB file. Everything is read once before it is timed, so every
# figure is for files in the page cache, the large file as freshly read. Each figure is the best
# of BENCH_ROUNDS runs (default 5): wall time, CPU time (user + system) and peak resident memory,
# from GNU time.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
data="${1:-/tmp/vestral-bench}"
rounds="${BENCH_ROUNDS:-5}"
mkdir -p "$data"
data="$(cd "$data" && pwd)"

# --- tools ---------------------------------------------------------------------------------
install_missing() {  # command package
  command -v "$1" >/dev/null 2>&1 && return
  echo "installing $2" >&2
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$2" >/dev/null
}
install_missing rhash rhash
install_missing 7z p7zip-full
install_missing taskset util-linux
[ -x /usr/bin/time ] || install_missing /usr/bin/time time
install_missing cmake cmake
install_missing g++ g++

# shellcheck source=bench/lib.sh
source "$repo/bench/lib.sh"
build_vestral
build_floor_loop
build_crc32_bench

# --- data ----------------------------------------------------------------------------------
sets=" ${BENCH_SETS:-big d10k d100k pair progress d1m share cold} "  # BENCH_SETS picks some of them, in this order
make_two() {
  make_data file "$data/two/a.bin" $((1 << 30)) 2 && make_data file "$data/two/b.bin" $((1 << 30)) 3
}
make_sets() {
  [[ "$sets" != *" big "* ]] ||
    make_once "$data/big" "a file of 1 GiB" make_data file "$data/big/big.bin" $((1 << 30)) 1
  [[ "$sets" != *" d10k "* ]] || make_once "$data/d10000" "10000 files" make_data files \
    "$data/d10000" 10000 10000
  [[ "$sets" != *" d100k "* && "$sets" != *" progress "* ]] ||
    make_once "$data/d100000" "100000 files" make_data files "$data/d100000" 100000 100000
  if [[ "$sets" == *" pair "* ]]; then
    make_once "$data/two" "two files of 1 GiB" make_two
    make_once "$data/one" "a file of 2 GiB" make_data file "$data/one/c.bin" $((2 << 30)) 4
  fi
}
make_sets

# --- measuring -----------------------------------------------------------------------------
rows=()

# The runs of one data set are queued, then measured in rounds: each round runs every queued
# command once, in turn, so that a change in the machine's load between rounds touches all the
# tools alike and not one of them alone. A figure is the best of $rounds.
queued=()  # key|label|before|command quoted for eval

# queue KEY LABEL BEFORE COMMAND...: BEFORE (a function's name or "") runs ahead of each round of
# COMMAND, untimed.
queue() {
  local key="$1" label="$2" before="$3"
  shift 3
  queued+=("$key|$label|$before|$(printf '%q ' "$@")")
  rows+=("$key|$label")
}

run_queued() {
  local round entry key rest before command
  for ((round = 0; round < rounds; round++)); do
    for entry in "${queued[@]}"; do
      key="${entry%%|*}"
      rest="${entry#*|}"
      rest="${rest#*|}"
      before="${rest%%|*}"
      command="${rest#*|}"
      [ -n "$before" ] && "$before"
      eval "time_once \"\$key\" $command"
    done
  done
  queued=()
}

# Every file is read into the cache just before its runs. A large one is first dropped from it:
# a file that the cache has held for long may be kept there in small pages, which every tool
# reads more slowly (here cat took 0.088 s for 1 GiB instead of 0.040 s), so each run of the
# bench would measure a different machine.
warm() {
  find "$1" -type f -size +1M -exec dd if={} iflag=nocache count=0 status=none \;
  find "$1" -type f -exec cat {} + >/dev/null
}
clear_list() { rm -f "$list"; }

# The three ways vestral runs: the sequential path, two threads on two CPUs, the default.
configs=("1|VESTRAL_THREADS=1" "2|VESTRAL_THREADS=2 taskset -c 0,1" "d|default threads")
vestral_command() {  # config -> the command's words in $command
  case "$1" in
    1) command=(env VESTRAL_THREADS=1 "$vestral") ;;
    2) command=(env VESTRAL_THREADS=2 taskset -c 0,1 "$vestral") ;;
    d) command=(env -u VESTRAL_THREADS "$vestral") ;;
  esac
}

bench_directory() {  # name directory what
  local name="$1" dir="$2" what="$3" config
  list="$dir/movra32.lst"
  rm -f "$list"
  warm "$dir"
  if [ "$name" = "big" ]; then
    queue "$name.cat" "cat FILE > /dev/null  ($what)" "" sh -c "cat '$dir/big.bin' >/dev/null"
    queue "$name.rhash" "rhash --crc32  ($what)" "" rhash --crc32 "$dir/big.bin"
    queue "$name.7z" "7z h -scrcCRC32  ($what)" "" 7z h -scrcCRC32 "$dir/big.bin"
  else
    queue "$name.rhash" "rhash --crc32 -r  ($what)" "" rhash --crc32 -r "$dir"
    queue "$name.7z" "7z h -scrcCRC32  ($what)" "" 7z h -scrcCRC32 "$dir"
  fi
  for config in "${configs[@]}"; do
    local id="${config%%|*}" how="${config#*|}" command
    vestral_command "$id"
    queue "$name.make.$id" "vestral, new list, $how  ($what)" clear_list \
      "${command[@]}" -c /dev/null -d "$dir/"
    # The unchanged list is the one the run queued just before has written.
    queue "$name.update.$id" "vestral, unchanged list, $how  ($what)" "" \
      "${command[@]}" -c /dev/null -d "$dir/"
  done
  if [ "$name" = "big" ]; then
    queue "$name.floor.crc.1" "loop with CRC, 1 thread: open, fstat, pread, CRC-32, close  ($what)" \
      "" "$floor_loop" "$dir" 1 crc
  fi
  if [ "$name" = "d100k" ]; then
    # The floor: the same system calls with nothing else, on one thread and on every CPU, beside
    # vestral on the unchanged list with as many threads. The limit is the loop that takes the
    # CRC-32 too, with a table of open files per thread (no thread waits on the kernel's lock of
    # one shared table); the shared table's loop stands beside it.
    queue "$name.floor.1" "bare loop: readdir, openat, fstat, pread, close, 1 thread  ($what)" "" \
      "$floor_loop" "$dir" 1
    queue "$name.floor.all" "bare loop, $cpus threads  ($what)" "" "$floor_loop" "$dir" "$cpus"
    queue "$name.floor.crc.1" "loop with CRC-32, 1 thread  ($what)" "" "$floor_loop" "$dir" 1 crc
    queue "$name.floor.crc.all" "loop with CRC-32, $cpus threads, one shared table  ($what)" "" \
      "$floor_loop" "$dir" "$cpus" crc
    queue "$name.floor.own.all" "loop with CRC-32, $cpus threads, a table each  ($what)" "" \
      "$floor_loop" "$dir" "$cpus" own-crc
    queue "$name.update.all" "vestral, unchanged list, VESTRAL_THREADS=$cpus  ($what)" "" \
      env VESTRAL_THREADS="$cpus" "$vestral" -c /dev/null -d "$dir/"
  fi
  run_queued
  rm -f "$list"
}

# The progress line's cost: standard error on a pseudo-terminal (script(1) makes one; standard
# output still goes to /dev/null), the line on against VESTRAL_PROGRESS=0, on the unchanged list
# of 100,000 files. A run that ends within a second never draws the line: these rows measure the
# pool's counting and the display's thread, and the drawing too where a run is longer. So the
# same runs are measured once more with the byte-at-a-time checksum (VESTRAL_CRC32_IMPL=bytewise),
# which makes them last seconds: there the line is drawn, and its thread finds the 100,000 sizes
# for the share done and the time left. The two take turns first from one round to the next (on
# off, off on), so that neither always runs after the other.
bench_progress() {
  local dir="$data/d100000" id how threads round mode key
  list="$dir/movra32.lst"
  rm -f "$list"
  warm "$dir"
  "$vestral" -c /dev/null -d "$dir/" >/dev/null || true
  for id in 1 d 1.drawn d.drawn; do
    how="${configs[0]#*|}"
    [ "${id%.drawn}" = d ] && how="${configs[2]#*|}"
    [ "$id" = "${id%.drawn}" ] || how="$how, bytewise"
    rows+=("progress.on.$id|vestral, unchanged list, $how, stderr a terminal  (100,000 files)")
    rows+=("progress.off.$id|  the same with VESTRAL_PROGRESS=0  (100,000 files)")
  done
  for ((round = 0; round < rounds; round++)); do
    for id in 1 d 1.drawn d.drawn; do
      threads="VESTRAL_THREADS=1"
      [ "${id%.drawn}" = d ] && threads=""
      [ "$id" = "${id%.drawn}" ] || threads="$threads VESTRAL_CRC32_IMPL=bytewise"
      for mode in on off; do
        [ $((round % 2)) -eq 0 ] || mode=$([ "$mode" = on ] && echo off || echo on)
        key="progress.$mode.$id"
        local setting=""
        [ "$mode" = off ] && setting="VESTRAL_PROGRESS=0"
        time_once "$key" script -qec \
          "env $threads $setting '$vestral' -c /dev/null -d '$dir/' >/dev/null" /dev/null
      done
    done
  done
  rm -f "$list"
}

# Large files spread over the threads: two of 1 GiB against one of 2 GiB, at the default thread
# count, the unchanged list. Each is first dropped from the cache and read into it again, as the
# 1 GiB file is.
bench_pair() {
  local which command
  vestral_command d
  for which in two one; do
    list="$data/$which/movra32.lst"
    rm -f "$list"
    warm "$data/$which"
    "$vestral" -c /dev/null -d "$data/$which/" >/dev/null || true
  done
  queue pair.two "vestral, unchanged list, default threads  (two files of 1 GiB)" "" \
    "${command[@]}" -c /dev/null -d "$data/two/"
  queue pair.one "vestral, unchanged list, default threads  (one file of 2 GiB)" "" \
    "${command[@]}" -c /dev/null -d "$data/one/"
  run_queued
  rm -f "$data/two/movra32.lst" "$data/one/movra32.lst"
}

cpus=$(nproc)
# --- the storage's limits: a million files, a share, a cold disk ----------------------------

# The data of these sets, made once beside the others: the million files of many_files.sh (the same generator, seed and sizes, so the same files); 5,000
# files of 0 to 64 KiB for the share beside its 10,000 (which are d10000's, seen through it).
make_limit_sets() {
  [[ "$sets" != *" d1m "* ]] || make_once "$data/d1000000" "1000000 files" make_data files \
    "$data/d1000000" 1000000 1000 4096
  if [[ "$sets" == *" share "* ]]; then
    make_once "$data/d10000" "10000 files" make_data files "$data/d10000" 10000 10000
    make_once "$data/d5000" "5000 files" make_data files "$data/d5000" 5000 5000
  fi
  [[ "$sets" != *" cold "* ]] ||
    make_once "$data/d100000" "100000 files" make_data files "$data/d100000" 100000 100000
}
make_limit_sets

# Of each set that bench_widths ran: the fixed thread counts, for the default's ratio to the best
# of them, and what it ran on.
declare -A widths width_what

# bench_widths NAME DIRECTORY WHAT BEFORE COUNT...: vestral on the unchanged list of DIRECTORY at
# each fixed COUNT of threads and at the default, BEFORE (a function's name or "") ahead of each
# run, untimed.
bench_widths() {
  local name="$1" dir="$2" what="$3" before="$4" count
  shift 4
  list="$dir/movra32.lst"
  "$vestral" -c /dev/null -d "$dir/" >/dev/null || true
  for count in "$@"; do
    queue "$name.$count" "vestral, unchanged list, VESTRAL_THREADS=$count  ($what)" "$before" \
      env VESTRAL_THREADS="$count" "$vestral" -c /dev/null -d "$dir/"
  done
  queue "$name.d" "vestral, unchanged list, default threads  ($what)" "$before" \
    env -u VESTRAL_THREADS "$vestral" -c /dev/null -d "$dir/"
  # The million files against the limit too: the loop with the CRC on every CPU, a table of
  # open files per thread.
  if [ "$name" = d1m ]; then
    queue "d1m.floor.own.all" "own-table loop with CRC-32, $cpus threads  ($what)" "" \
      "$floor_loop" "$dir" "$cpus" own-crc
  fi
  if [ -n "${BENCH_BASELINE:-}" ]; then
    queue "$name.baseline" "  the same, BENCH_BASELINE's binary  ($what)" "$before" \
      env -u VESTRAL_THREADS "$BENCH_BASELINE" -c /dev/null -d "$dir/"
  fi
  run_queued
  widths[$name]="$*"
  width_what[$name]="$what"
  rm -f "$list"
}

# A network share's stand-in: libfuse3's example passthrough_fh.c, built here with a sleep of
# 1 ms at the start of its open, so that every open waits as for a round trip, mounted on the
# data folder's share/ (it shows the whole file system there, so $share$data/d10000 is d10000).
# It serves up to 128 requests at once, as a share's server takes many (SMB's credits, NFS's
# slots); the example's default of 10 would be the limit instead of the round trips.
share=""
unmount_share() {
  [ -n "$share" ] || return 0
  fusermount3 -u "$share" 2>/dev/null || true
  share=""
}
trap unmount_share EXIT
mount_share() {  # -> $share, or false with a line saying why
  install_missing fusermount3 fuse3
  install_missing pkg-config pkg-config
  install_missing gcc gcc
  pkg-config --exists fuse3 || install_missing /usr/include/fuse3/fuse.h libfuse3-dev
  local example
  example=$(find /usr/share/doc/libfuse3-dev /usr/share/doc/fuse3 -name 'passthrough_fh.c*' \
    2>/dev/null | head -n 1)
  if [ -z "$example" ]; then
    echo "share: no passthrough_fh.c among libfuse3-dev's examples: the share's rows are skipped" >&2
    return 1
  fi
  case "$example" in
    *.gz) gzip -dc "$example" ;;
    *) cat "$example" ;;
  esac | awk '{ print } /^static int xmp_open\(/ { open = 1 } open && /^\{/ { print "\tusleep(1000);"; open = 0 }' \
    >"$data/slow_share.c"
  grep -q 'usleep(1000)' "$data/slow_share.c" || { echo "share: no open in the example" >&2; return 1; }
  # shellcheck disable=SC2046
  gcc -O2 -Wall -o "$data/slow_share" "$data/slow_share.c" $(pkg-config fuse3 --cflags --libs) ||
    return 1
  mkdir -p "$data/share"
  if ! "$data/slow_share" -o max_threads=128 "$data/share" 2>/dev/null; then
    echo "share: the FUSE mount was refused here: the share's rows are skipped" >&2
    return 1
  fi
  share="$data/share"
}
bench_share() {
  mount_share || return 0
  local n
  for n in 10000 5000; do
    local dir="$share$data/d$n"
    bench_widths "share$n" "$dir" "$n files on a share, 1 ms per open" "" 1 8 "$cpus" 32 64
  done
  # The peers take a minute on the 10,000 files: one run each.
  local dir="$share$data/d10000"
  rows+=("share10000.rhash|rhash --crc32 -r, 1 run  (10000 files on a share, 1 ms per open)")
  time_once share10000.rhash rhash --crc32 -r "$dir"
  rows+=("share10000.7z|7z h -scrcCRC32, 1 run  (10000 files on a share, 1 ms per open)")
  time_once share10000.7z 7z h -scrcCRC32 "$dir"
  unmount_share
}

# Every run of the cold set begins with nothing of the files in the cache: written out, then
# dropped. Where the system refuses that (no root, a container), the set says so and is skipped.
drop_caches() { sync && echo 3 >/proc/sys/vm/drop_caches; }
bench_cold() {
  if ! (drop_caches) 2>/dev/null; then
    echo "cold: /proc/sys/vm/drop_caches refused here: the cold-cache rows are skipped" >&2
    return 0
  fi
  bench_widths cold "$data/d100000" "100,000 files, cold cache" drop_caches 4 8 "$cpus" 32 64
}

for set in $sets; do
  case "$set" in
    big) bench_directory big "$data/big" "1 GiB file" ;;
    d10k) bench_directory d10k "$data/d10000" "10,000 files" ;;
    d100k) bench_directory d100k "$data/d100000" "100,000 files" ;;
    pair) bench_pair ;;
    progress) bench_progress ;;
    d1m) bench_widths d1m "$data/d1000000" "1,000,000 files" "" 1 2 4 8 "$cpus" ;;
    share) bench_share ;;
    cold) bench_cold ;;
  esac
done

# --- the table -----------------------------------------------------------------------------
model=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
echo
where="files in the page cache"
[[ "$sets" != *" share "* && "$sets" != *" cold "* ]] || where="$where, but on the share and cold"
echo "vestral benchmark: $model, $cpus CPUs, best of $rounds, $where"
printf '%-78s %8s %8s %9s\n' "run" "wall s" "CPU s" "peak MiB"
for row in "${rows[@]}"; do
  key="${row%%|*}"
  printf '%-78s %8s %8s %9s\n' "${row#*|}" "${wall[$key]}" "${cpu[$key]}" "${peak[$key]}"
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "n/a" }'; }
check() {  # label value op limit
  local verdict
  verdict=$(awk -v v="$2" -v l="$4" -v op="$3" \
    'BEGIN { ok = (op == "<=") ? v <= l : v >= l; print ok ? "met" : "NOT met" }')
  printf '%-78s %8s   %s %s: %s\n' "$1" "$2" "$3" "$4" "$verdict"
}

echo
echo "ratios"
for id in 1 d 1.drawn d.drawn; do
  [ -n "${wall[progress.on.$id]:-}" ] || continue
  how="${configs[0]#*|}"
  [ "${id%.drawn}" = d ] && how="${configs[2]#*|}"
  [ "$id" = "${id%.drawn}" ] || how="$how, bytewise"
  check "100,000 files, unchanged, $how: progress line on / off" \
    "$(ratio "${wall[progress.on.$id]}" "${wall[progress.off.$id]}")" "<=" 1.01
done
# Each group of ratios is printed where the sets it compares ran.
ran() { [ -n "${wall[$1]:-}" ]; }
ran pair.two && check "two files of 1 GiB / one of 2 GiB, unchanged, default threads: time" \
  "$(ratio "${wall[pair.two]}" "${wall[pair.one]}")" "<=" 1.15
ran big.floor.crc.1 && check "1 GiB, update, ${configs[0]#*|}: vestral / loop with CRC-32" \
  "$(ratio "${wall[big.update.1]}" "${wall[big.floor.crc.1]}")" "<=" 0.9
ran big.cat && for id in 1 2 d; do
  how="${configs[0]#*|}"
  [ "$id" = 2 ] && how="${configs[1]#*|}"
  [ "$id" = d ] && how="${configs[2]#*|}"
  for job in make update; do
    check "1 GiB, $job, $how: rhash / vestral" \
      "$(ratio "${wall[big.rhash]}" "${wall[big.$job.$id]}")" ">=" 5
    check "1 GiB, $job, $how: vestral / cat" \
      "$(ratio "${wall[big.$job.$id]}" "${wall[big.cat]}")" "<=" 1.4
    check "1 GiB, $job, $how: peak MiB" "${peak[big.$job.$id]}" "<=" 16
  done
done
ran d100k.rhash && for job in make update; do
  check "100,000 files, $job, ${configs[0]#*|}: vestral / rhash -r" \
    "$(ratio "${wall[d100k.$job.1]}" "${wall[d100k.rhash]}")" "<=" 0.25
  check "100,000 files, $job, ${configs[1]#*|}: vestral / rhash -r" \
    "$(ratio "${wall[d100k.$job.2]}" "${wall[d100k.rhash]}")" "<=" 0.15
done
ran d10k.make.1 && ran d100k.make.1 && for id in 1 2 d; do
  for job in make update; do
    how="${configs[0]#*|}"
    [ "$id" = 2 ] && how="${configs[1]#*|}"
    [ "$id" = d ] && how="${configs[2]#*|}"
    check "100,000 / 10,000 files, $job, $how: time" \
      "$(ratio "${wall[d100k.$job.$id]}" "${wall[d10k.$job.$id]}")" "<=" 11
  done
done
# The default thread count against the best fixed one, where they ran side by side.
best_fixed() {  # set -> the key of its fastest fixed count, in $best
  local count
  best=""
  for count in ${widths[$1]}; do
    if [ -z "$best" ] || awk -v a="${wall[$1.$count]}" -v b="${wall[$best]}" 'BEGIN { exit !(a < b) }'; then
      best="$1.$count"
    fi
  done
}
for name in share10000 share5000 d1m cold; do
  [ -n "${widths[$name]:-}" ] || continue
  best_fixed "$name"
  limit=1.10
  [ "${name#share}" = "$name" ] || limit=1.25
  check "${width_what[$name]}: default / best fixed (${best#"$name".} threads)" \
    "$(ratio "${wall[$name.d]}" "${wall[$best]}")" "<=" "$limit"
done
if ran d1m.floor.own.all; then
  best=$(awk -v a="${wall[d1m.d]}" -v b="${wall[d1m.$cpus]}" 'BEGIN { print (a < b) ? a : b }')
  check "1,000,000 files, update, best of default and $cpus threads: vestral / own-table loop" \
    "$(ratio "$best" "${wall[d1m.floor.own.all]}")" "<=" 1.3
fi
ran d100k.floor.1 || exit 0
check "100,000 files, make, ${configs[0]#*|}: vestral / bare loop" \
  "$(ratio "${wall[d100k.make.1]}" "${wall[d100k.floor.1]}")" "<=" 1.15
check "100,000 files, update, ${configs[0]#*|}: vestral / bare loop" \
  "$(ratio "${wall[d100k.update.1]}" "${wall[d100k.floor.1]}")" "<=" 1.10
check "100,000 files, update, $cpus threads: vestral / bare loop on $cpus threads" \
  "$(ratio "${wall[d100k.update.all]}" "${wall[d100k.floor.all]}")" "<=" 1.05
check "100,000 files, make, ${configs[0]#*|}: vestral / loop with CRC-32" \
  "$(ratio "${wall[d100k.make.1]}" "${wall[d100k.floor.crc.1]}")" "<=" 1.15
check "100,000 files, update, ${configs[0]#*|}: vestral / loop with CRC-32" \
  "$(ratio "${wall[d100k.update.1]}" "${wall[d100k.floor.crc.1]}")" "<=" 1.10
best=$(awk -v a="${wall[d100k.update.d]}" -v b="${wall[d100k.update.all]}" \
  'BEGIN { print (a < b) ? a : b }')
check "100,000 files, update, best of default and $cpus threads: vestral / own-table loop" \
  "$(ratio "$best" "${wall[d100k.floor.own.all]}")" "<=" 1.25
printf '%-78s %8s\n' "100,000 files, $cpus threads: shared-table loop / own-table loop" \
  "$(ratio "${wall[d100k.floor.crc.all]}" "${wall[d100k.floor.own.all]}")"
# The bare loop takes no checksum: the lowest ratio that the tool can reach is the loop's time
# with the checksum of the same bytes added, at the fastest rate this CPU's CRC-32 reaches on
# 1 MiB, and spread evenly over the threads.
bytes=$(find "$data/d100000" -type f -name '*.bin' -printf '%s\n' | awk '{ s += $1 } END { print s }')
rate=$("$crc32_bench" | awk '$2 ~ /^[0-9.]+$/ && $2 > best { best = $2 } END { print best }')
bound() {  # floor threads
  awk -v f="$1" -v t="$2" -v b="$bytes" -v r="$rate" 'BEGIN { printf "%.3f", (f + b / (r * 1e9) / t) / f }'
}
printf '%-78s %8s\n' "lower bound, 1 thread: (bare loop + CRC-32 alone at $rate GB/s) / bare loop" \
  "$(bound "${wall[d100k.floor.1]}" 1)"
printf '%-78s %8s\n' "lower bound, $cpus threads: the same, the CRC-32 spread over $cpus threads" \
  "$(bound "${wall[d100k.floor.all]}" "$cpus")"
