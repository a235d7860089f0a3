#!/usr/bin/env bash
# Screenshots of the Windows installer's pages under wine, as a seller on a
# Chinese Windows sees them (wine with the zh_CN locale: its fonts stand for
# the SimSun the installer's dialogs name): welcome, licence, folder,
# progress, finish, and the uninstaller's confirmation, its message while a
# program of the folder runs, and its end. Each page is reached by the keys a
# user would press. Into docs/screenshots/windows-installer-*.png.
#   packaging/windows/screenshots.sh [BUILD]   (after scripts/windows/installer.sh)
set -euo pipefail
cd "$(dirname "$0")/../.."
# xdotool finds and drives the installer's windows; xwd and convert take the pictures.
scripts/install-deps.sh xdotool x11-apps imagemagick >&2
root=$PWD
build=$(cd "${1:-build-windows}" && pwd)
fail() { echo "screenshots: $*" >&2; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
setup=$build/fenlio-$version-setup.exe
[ -f "$setup" ] || fail "no $setup (scripts/windows/installer.sh makes it)"
out=$root/docs/screenshots

tmp=$(mktemp -d /tmp/fenlio-installer-shots.XXXXXX)
export WINEPREFIX=$tmp/wine WINEDEBUG=-all HOME=$tmp/home LC_ALL=C.UTF-8
unset WAYLAND_DISPLAY
# wine in Chinese; the tools here keep a locale this machine has.
# (An array, not a function: a program started in the background is then
# wine itself, and its number ends it.)
wine=(env -u LC_ALL LANG=zh_CN.UTF-8 LC_MESSAGES=zh_CN.UTF-8 LANGUAGE=zh_CN wine)
mkdir -p "$HOME"
. scripts/windows/display.sh
pids=()
finish() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  stop_display
  rm -rf "$tmp"
}
trap finish EXIT
start_display 1024x768
"${wine[@]}" wineboot --init >/dev/null 2>&1 || fail "making the wine prefix failed"
wineserver -p 2>/dev/null || true

# The newest visible window whose name begins with $1 and that is a page
# ($2 = page: 500 pixels wide or more) or a message (small), when there is
# one. (xdotool's own match misses names with Chinese characters here.)
find_window() {
  local w width found=
  for w in $(xdotool search --onlyvisible --name '^Fenlio' 2>/dev/null); do
    [[ "$(xdotool getwindowname "$w" 2>/dev/null)" == "$1"* ]] || continue
    width=$(xwininfo -id "$w" 2>/dev/null | sed -n 's/^ *Width: //p')
    [ -n "$width" ] || continue
    if [ "$width" -ge 500 ]; then [ "$2" != page ] || found=$w; else [ "$2" != message ] || found=$w; fi
  done
  echo "$found"
}
# The same, waited for until it has stayed the same window for a moment
# (wine makes a window's X window anew when it is first managed).
window() {
  local w last=
  for _ in $(seq 1 150); do
    w=$(find_window "$1" "$2")
    [ -n "$w" ] && [ "$w" = "$last" ] && { echo "$w"; return; }
    last=$w
    sleep 0.4
  done
  fail "no window \"$1\" ($2)"
}
# shot NAME TITLE page|message: that window as it is drawn now.
shot() {
  local w
  sleep 0.5
  for _ in 1 2 3 4 5; do
    w=$(window "$2" "$3")
    if xwd -silent -id "$w" 2>/dev/null | convert xwd:- "$out/windows-installer-$1.png" 2>/dev/null; then
      echo "$out/windows-installer-$1.png"
      return
    fi
  done
  fail "the screenshot of $1 failed"
}
# keys WINDOW KEY...: the keys as the user presses them, the window in front.
keys() {
  local w=$1
  shift
  xdotool windowactivate --sync "$w" 2>/dev/null || xdotool windowfocus --sync "$w"
  xdotool key "$@"
}

inst="$WINEPREFIX/drive_c/Program Files/Fenlio"
setup_title="Fenlio $version 安装"
"${wine[@]}" "$setup" >/dev/null 2>&1 &
pids+=($!)
shot welcome "$setup_title" page
keys "$(window "$setup_title" page)" Return
shot licence "$setup_title" page
keys "$(window "$setup_title" page)" Return
shot folder "$setup_title" page
keys "$(window "$setup_title" page)" Return
# The progress page while the files are copied (a solid archive takes seconds).
shot progress "$setup_title" page
for _ in $(seq 1 300); do
  [ -f "$inst/uninstall.exe" ] && break
  sleep 0.1
done
sleep 2
shot finish "$setup_title" page
keys "$(window "$setup_title" page)" Return
wait "${pids[-1]}" 2>/dev/null || true

# The uninstaller while the installed simulator runs: its confirmation,
# the message that Fenlio runs, then, the simulator closed, 重试 and its end.
# It runs on as a copy of itself in %TEMP%, with _?= naming the folder:
# that copy is run here, so that one window is found.
"${wine[@]}" "$inst/fenlio-sim.exe" --port 0 >/dev/null 2>&1 &
sim=$!
pids+=($sim)
sleep 2
cp "$inst/uninstall.exe" "$tmp/uninstall.exe"
"${wine[@]}" cmd /c "$(winepath -w "$tmp/uninstall.exe") _?=C:\Program Files\Fenlio" >/dev/null 2>&1 &
un_title="Fenlio $version 卸载"
shot uninstall-confirm "$un_title" page
keys "$(window "$un_title" page)" Return
shot uninstall-running "$un_title" message
kill "$sim"
wait "$sim" 2>/dev/null || true
# (Its wine process may outlive the kill a moment: 重试 again while the
# message comes back.)
for _ in $(seq 1 20); do
  m=$(find_window "$un_title" message)
  [ -n "$m" ] || { [ -f "$inst/fenlio-sim.exe" ] || break; sleep 0.5; continue; }
  sleep 1
  keys "$m" Return
done
[ ! -f "$inst/fenlio-sim.exe" ] || fail "the uninstall after 重试 left $inst/fenlio-sim.exe"
sleep 1
shot uninstall-finish "$un_title" page
keys "$(window "$un_title" page)" Return
