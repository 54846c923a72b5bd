#!/usr/bin/env bash
# list_scale.sh - how vestral's list and index scale with the list's size and shape.
#
# A benchmark, never a test: it prints figures and the ratios the scale goals are stated in.
#
#   bench/list_scale.sh [DATA_FOLDER] [VESTRAL_BINARY]   default: /tmp/vestral-scale, a Release
#                                                         build in DATA_FOLDER/build
#
# Lists it makes once under DATA_FOLDER, each in a directory without the files it names (every
# listed file is "not found", which measures the reading and lookups, not the checksums):
# - one name under 25,000 and 100,000 different path prefixes (`+dN>a.txt, 00000000`), beside
#   100,000 different names: records whose keys share their name;
# - 1,000,000 file records (`+fNNNNNNN, 00000000`): the bytes a record and its index cost;
# - COMMENT_MB (default 1024) MB of comment lines: what lines that no lookup needs cost.
# Each figure is the best wall time of BENCH_ROUNDS runs (default 3), one thread, and the
# largest peak resident memory of them, from GNU time.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
data="${1:-/tmp/vestral-scale}"
rounds="${BENCH_ROUNDS:-3}"
comment_mb="${COMMENT_MB:-1024}"
mkdir -p "$data"
data="$(cd "$data" && pwd)"

# shellcheck source=bench/lib.sh
source "$repo/bench/lib.sh"
vestral="${2:-}"
[ -n "$vestral" ] || build_vestral

# make_list NAME AWK_PROGRAM: the list DATA_FOLDER/NAME/movra32.lst, made once.
make_list() {
  make_once "$data/$1" "$1" write_list "$data/$1/movra32.lst" "$2"
}
write_list() { awk "$2" </dev/null >"$1"; }
header='printf "[MovraUpdateList]\r\n";'
footer='printf "[MovraUpdateListEnd]\r\n";'
make_list same25k "BEGIN { $header for (i = 0; i < 25000; i++) printf \"+d%d>a.txt, 00000000\r\n\", i; $footer }"
make_list same100k "BEGIN { $header for (i = 0; i < 100000; i++) printf \"+d%d>a.txt, 00000000\r\n\", i; $footer }"
make_list names100k "BEGIN { $header for (i = 0; i < 100000; i++) printf \"+f%d.txt, 00000000\r\n\", i; $footer }"
make_list files1m "BEGIN { $header for (i = 0; i < 1000000; i++) printf \"+f%07d, 00000000\r\n\", i; $footer }"
# Lines of 51 bytes with their CR LF, as many as lines of 48 bytes would fill COMMENT_MB MB with.
make_list "comments${comment_mb}m" "BEGIN { $header n = $comment_mb * 1000000 / 48; for (i = 0; i < n; i++) printf \"; comment line %012d of the benchmark list\r\n\", i; $footer }"

# measure KEY DIR: runs vestral on DIR's list, one thread; the list is restored after each run
# from a copy kept beside DIR, not in it, where it would be one more file to checksum and list.
measure() {
  local key="$1" dir="$data/$2" keep="$data/$2.keep" round
  cp "$dir/movra32.lst" "$keep"
  for ((round = 0; round < rounds; round++)); do
    cp "$keep" "$dir/movra32.lst"
    time_once "$key" env -C "$dir" VESTRAL_THREADS=1 "$vestral" -c /dev/null -d ./ -l movra32.lst
  done
  mv "$keep" "$dir/movra32.lst"
}

measure same25k same25k
measure same100k same100k
measure names100k names100k
measure files1m files1m
measure comments "comments${comment_mb}m"

list_mib=$(awk -v b="$(stat -c %s "$data/comments${comment_mb}m/movra32.lst")" \
  'BEGIN { printf "%.1f", b / 1048576 }')
printf '%-60s %8s %9s\n' "list" "wall s" "peak MiB"
printf '%-60s %8s %9s\n' "one name, 25,000 path prefixes" "${wall[same25k]}" "${peak[same25k]}"
printf '%-60s %8s %9s\n' "one name, 100,000 path prefixes" "${wall[same100k]}" "${peak[same100k]}"
printf '%-60s %8s %9s\n' "100,000 names" "${wall[names100k]}" "${peak[names100k]}"
printf '%-60s %8s %9s\n' "1,000,000 file records" "${wall[files1m]}" "${peak[files1m]}"
printf '%-60s %8s %9s\n' "$list_mib MiB of comment lines" "${wall[comments]}" "${peak[comments]}"
echo
awk -v a="${wall[same100k]}" -v b="${wall[same25k]}" \
  'BEGIN { r = a / b; printf "%-60s %8.2f   <= 5: %s\n", "100,000 / 25,000 prefixes of one name: time", r, r <= 5 ? "met" : "NOT met" }'
awk -v a="${peak[comments]}" -v b="$list_mib" \
  'BEGIN { r = a / b; printf "%-60s %8.2f   <= 3: %s\n", "comment lines: peak / list size", r, r <= 3 ? "met" : "NOT met" }'
