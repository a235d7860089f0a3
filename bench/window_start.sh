#!/usr/bin/env bash
# Start-up of the window, the Linux build beside the Windows build under
# wine, measured in one run on one display: from starting the program to its
# main window "Fenlio V3.19" shown (the credentials loaded from the
# simulator, the splash window gone). Each program runs from a folder of its
# own (a portable one, its path with Chinese characters and a blank), the
# Windows one from the install tree (cmake --install build-windows). One
# start of each is not counted (files made, caches warmed); the rest
# alternate. A figure, not a timed test.
#   bench/window_start.sh [STARTS]     default 5 of each; needs build/ and
#                                      build-windows/ built (scripts/windows.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
starts=${1:-5}
for f in build/bin/fenlio build/bin/fenlio-sim build-windows/bin/fenlio.exe; do
  [ -f "$f" ] || { echo "window_start.sh: $f is not built" >&2; exit 1; }
done

work=$(mktemp -d /tmp/fenlio-start-XXXXXX)
sim_pid=
. scripts/windows/display.sh
# A wine prefix of its own: the test run's server in build-windows/wine is left alone.
export WINEPREFIX=$root/build-windows/wine-desktop WINEDEBUG=-all
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
  stop_display
  rm -rf "$work"
}
trap cleanup EXIT
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
start_display

build/bin/fenlio-sim --port 0 --no-tls >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  port=$(sed -n 's/^fenlio-sim listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/sim.out")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "window_start.sh: the simulator did not start" >&2; exit 1; }

linux_dir="$work/程序 linux"
windows_prefix="$work/程序 windows"
mkdir -p "$linux_dir"
cp build/bin/fenlio "$linux_dir/"
cmake --install build-windows --prefix "$windows_prefix" >/dev/null
windows_dir=$(dirname "$(find "$windows_prefix" -maxdepth 2 -name fenlio.exe | head -n 1)")
for d in "$linux_dir" "$windows_dir"; do
  sed "s/:8931/:$port/g" deploy/deploy.ini >"$d/deploy.ini"
done

# One wine server for the run, as the Windows tests have it.
[ -f "$WINEPREFIX/system.reg" ] || { wine wineboot --init >/dev/null 2>&1; wineserver -w; }
wineserver -p
wine wineboot >/dev/null 2>&1 || true

# start_ms COMMAND...: milliseconds from the start to the main window shown.
start_ms() {
  local t0 t1 pid
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1 &
  pid=$!
  until xdotool search --onlyvisible --name '^Fenlio V3\.19$' >/dev/null 2>&1; do
    if ! kill -0 "$pid" 2>/dev/null || [ $(( ($(date +%s%N) - t0) / 1000000 )) -gt 60000 ]; then
      echo "window_start.sh: $1 showed no main window" >&2
      return 1
    fi
    sleep 0.01
  done
  t1=$(date +%s%N)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  # Until the window is gone from the display, the next start would find it.
  while xdotool search --name '^Fenlio V3\.19$' >/dev/null 2>&1; do sleep 0.05; done
  echo $(( (t1 - t0) / 1000000 ))
}

linux=()
windows=()
start_ms "$linux_dir/fenlio" >/dev/null
start_ms wine "$windows_dir/fenlio.exe" >/dev/null
for _ in $(seq "$starts"); do
  linux+=("$(start_ms "$linux_dir/fenlio")")
  windows+=("$(start_ms wine "$windows_dir/fenlio.exe")")
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
lm=$(median "${linux[@]}")
wm=$(median "${windows[@]}")
echo "Linux build:            ${linux[*]} ms (median $lm ms)"
echo "Windows build (wine):   ${windows[*]} ms (median $wm ms)"
awk -v l="$lm" -v w="$wm" 'BEGIN { printf "wine / Linux:           %.2f (target: at most 2)\n", w / l }'
