#!/usr/bin/env bash
# Renders the window built for Windows under wine (Windows' own platform
# plugin and style, in an Xvfb display with openbox) into
# docs/screenshots/windows-*.png: the screenshot tool's pictures of the tabs
# and dialogs (as scripts/screenshots.sh makes them on Linux), and the
# desktop with the real fenlio.exe, installed into a folder whose path holds
# Chinese characters and a blank, started against the Windows simulator.
#   scripts/windows/screenshots.sh        (after scripts/windows.sh)
set -euo pipefail
cd "$(dirname "$0")/../.."
# xdotool finds the window as it is shown.
scripts/install-deps.sh xdotool >&2
root=$PWD
build=build-windows
say() { echo "screenshots: $*" >&2; }
[ -f "$build/CMakeCache.txt" ] || { say "$build is not configured: run scripts/windows.sh first"; exit 1; }
cmake --build "$build" --target fenlio-screenshots fenlio fenlio-sim -j "${FENLIO_JOBS:-4}" >/dev/null

work=$(mktemp -d /tmp/fenlio-shots-XXXXXX)
sim_pid=
. scripts/windows/display.sh
# A wine prefix of its own: the test run's server in build-windows/wine is left alone.
export WINEPREFIX=$root/$build/wine-desktop WINEDEBUG=-all
cleanup() {
  [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  stop_display
  rm -rf "$work"
}
trap cleanup EXIT
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
start_display 1280x800
[ -f "$WINEPREFIX/system.reg" ] || { wine wineboot --init >/dev/null 2>&1; wineserver -w; }
wineserver -p
wine wineboot >/dev/null 2>&1 || true

# The tool's pictures, a chosen few of them under Windows' names.
(cd "$work" && wine "$root/$build/bin/fenlio-screenshots.exe" tool) 2>&1 | grep -v EnableNonClientDpiScaling >&2 || true
for name in main-collect main-run main-settings main-rules main-record watch-dialog splash save-dialog \
  finished-window exit-confirmation; do
  [ -s "$work/tool/$name.png" ] || { say "the tool made no $name.png"; exit 1; }
  cp "$work/tool/$name.png" "docs/screenshots/windows-$name.png"
done

# The installed program on the desktop, as a seller starts it.
prefix="$work/程序 文件/Fenlio"
cmake --install "$build" --prefix "$prefix" >/dev/null
bin=$(dirname "$(find "$prefix" -maxdepth 2 -name fenlio.exe | head -n 1)")
(cd "$bin" && wine ./fenlio-sim.exe --port 0 --no-tls >"$work/sim.out" 2>&1) &
sim_pid=$!
port=
for _ in $(seq 200); do
  port=$(sed -n 's/^fenlio-sim listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/sim.out" | tr -d '\r')
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { say "fenlio-sim.exe did not start"; cat "$work/sim.out" >&2; exit 1; }
sed "s/:8931/:$port/g" deploy/deploy.ini >"$bin/deploy.ini"
(cd "$bin" && wine ./fenlio.exe >"$work/fenlio.out" 2>&1) &
for _ in $(seq 600); do
  xdotool search --onlyvisible --name '^Fenlio V3\.19$' >/dev/null 2>&1 && break
  sleep 0.05
done
window=$(xdotool search --onlyvisible --name '^Fenlio V3\.19$' | head -n 1)
[ -n "$window" ] || { say "fenlio.exe showed no main window"; cat "$work/fenlio.out" >&2; exit 1; }
sleep 1.5
import -window root docs/screenshots/windows-desktop.png
ls -l docs/screenshots/windows-*.png
