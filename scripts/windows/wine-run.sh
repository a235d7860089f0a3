#!/bin/sh
# Runs a Windows program under wine, in the wine prefix given first (made on
# first use), with wine's own diagnostics off:
#   scripts/windows/wine-run.sh PREFIX PROGRAM.exe ARGS...
# Now and then, under load, wine ends a program it has just started before
# the program writes a byte (seen about once in a few thousand starts): a
# run that failed without writing anything is started once more, saying so.
# What the program writes still goes out as it comes.
set -e
WINEPREFIX=$1
shift
export WINEPREFIX
export WINEDEBUG=-all
seen=$(mktemp)
status=$(mktemp)
trap 'rm -f "$seen" "$status"' EXIT
for try in 1 2; do
  { wine "$@" 2>&1 && echo 0 >"$status" || echo $? >"$status"; } | tee "$seen"
  code=$(cat "$status")
  if [ "$code" -eq 0 ] || [ -s "$seen" ] || [ "$try" -eq 2 ]; then exit "$code"; fi
  echo "wine-run.sh: $1 ended with status $code before it wrote anything; starting it once more" >&2
done
