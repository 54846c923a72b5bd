#!/bin/sh
# wine_run.sh - runs a test program of the Windows build under Wine, for ctest:
#   wine_run.sh WINE PROGRAM [ARGUMENT...]
# Wine now and then fails to start a process at all: it exits with 1 and says why on standard
# error. A test program always prints before it ends, so a 1 with nothing printed never reached
# the program, and the run is tried again, twice at most. A program that ends that way every time
# still fails. Standard output is held until the run ends, to tell the two apart.
# Where WINEDEBUG turns on Wine's heap warnings (warn+heap), a run that draws one fails whatever
# its exit code: a block freed twice or a write past a block is a fault even where the program
# happened to survive it.
held=$(mktemp) || exit 1
errors=$(mktemp) || exit 1
attempt=1
while :; do
  "$@" >"$held" 2>"$errors"
  code=$?
  if [ "$code" -ne 1 ] || [ -s "$held" ] || [ "$attempt" -eq 3 ]; then break; fi
  cat "$errors" >&2
  echo "wine_run.sh: $1 did not start $2 (exit code 1, nothing printed); run again" >&2
  attempt=$((attempt + 1))
done
cat "$held"
cat "$errors" >&2
if grep -q 'warn:heap' "$errors"; then
  echo "wine_run.sh: Wine's heap check warned while $2 ran (warn:heap above)" >&2
  [ "$code" -ne 0 ] || code=1
fi
rm -f "$held" "$errors"
exit "$code"
