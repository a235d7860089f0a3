#!/bin/sh
# Runs a QtTest program under wine, in the wine prefix given first, and
# shows its report. Under wine a QtTest program writes its report only to a
# file (-o FILE,txt), and it needs a display (DISPLAY: scripts/windows.sh
# starts Xvfb with a window manager for the run):
#   scripts/windows/wine-qtest.sh PREFIX PROGRAM.exe [TEST ARGUMENTS...]
# The exit status is the test program's.
set -u
WINEPREFIX=$1
shift
export WINEPREFIX
export WINEDEBUG=-all
if [ -z "${DISPLAY:-}" ]; then
  echo "wine-qtest.sh: $1: no DISPLAY; a QtTest program under wine needs one" >&2
  exit 1
fi
report=$(mktemp "${TMPDIR:-/tmp}/fenlio-qtest-XXXXXX.txt")
output=$(mktemp "${TMPDIR:-/tmp}/fenlio-qtest-XXXXXX.out")
trap 'rm -f "$report" "$output"' EXIT
program=$1
shift
# Its own output goes to a file, not to the caller's pipe: wine's desktop
# process, started by the first window program, would inherit the pipe and
# keep the caller waiting for its end until every window test is over.
wine "$program" -o "$report,txt" "$@" </dev/null >"$output" 2>&1
status=$?
cat "$output" >&2
if [ -s "$report" ]; then
  cat "$report"
else
  echo "wine-qtest.sh: $program wrote no report (exit status $status)" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
