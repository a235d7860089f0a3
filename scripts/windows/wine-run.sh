#!/bin/sh
# Runs a Windows program under wine, in the wine prefix given first (made on
# first use), with wine's own diagnostics off:
#   scripts/windows/wine-run.sh PREFIX PROGRAM.exe ARGS...
set -e
WINEPREFIX=$1
shift
export WINEPREFIX
export WINEDEBUG=-all
exec wine "$@"
