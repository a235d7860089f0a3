#!/usr/bin/env bash
# Start-up of the window, the Linux build beside the Windows build under
# wine, measured in one run on one display: from starting the program to its
# main window "Fenlio V3.19" shown (the credentials loaded from the
# simulator, the splash window gone). Each program runs from a folder of its
# own (a portable one, its path with Chinese characters and a blank), the
# Windows one from the install tree (cmake --install build-windows). One
# start of each is not counted (files made, caches warmed); the rest
# alternate. A figure, not a timed test.
# Beside them, in the same run, the floor each system sets: a bare Qt
# program (a QLabel with two Chinese characters in a window of its own)
# built for each, the Windows one from the same folder as fenlio.exe, so
# with the same Qt DLLs and plugins; and the Windows build once more with
# wine's Direct3D kept off OpenGL (WINE_D3D_CONFIG=renderer=no3d): Qt's
# windows plugin asks Direct3D 9 for the graphics adapter before it places
# the first window, which under wine means an OpenGL context on Mesa's
# software renderer (some 250 ms), on Windows a few milliseconds.
#   bench/window_start.sh [STARTS]     default 5 of each; needs build/ and
#                                      build-windows/ built (scripts/windows.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
# xdotool finds the windows as they are shown.
scripts/install-deps.sh xdotool >&2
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

# The bare Qt program, for Linux with the system's Qt and for Windows with
# the Qt the windows build uses.
cat >"$work/hello.cpp" <<'HELLO'
#include <QApplication>
#include <QLabel>
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QLabel label(QStringLiteral("你好"));
  label.setWindowTitle(QStringLiteral("Qt hello"));
  label.resize(300, 100);
  label.show();
  return app.exec();
}
HELLO
qt_win=$(sed -n 's/^FENLIO_QT_PREFIX:[A-Z]*=//p' build-windows/CMakeCache.txt)
[ -d "$qt_win/include/QtWidgets" ] || { echo "window_start.sh: no Qt for Windows in build-windows/CMakeCache.txt" >&2; exit 1; }
g++ -std=c++17 -O2 -fPIC "$work/hello.cpp" -o "$work/hello" $(pkg-config --cflags --libs Qt6Widgets) ||
  { echo "window_start.sh: building the Linux Qt hello failed" >&2; exit 1; }
x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -w -DUNICODE -D_UNICODE -I"$qt_win/include" -I"$qt_win/include/QtCore" \
  -I"$qt_win/include/QtGui" -I"$qt_win/include/QtWidgets" "$work/hello.cpp" -o "$work/hello.exe" -L"$qt_win/lib" \
  -lQt6Widgets -lQt6Gui -lQt6Core -mwindows || { echo "window_start.sh: building the Windows Qt hello failed" >&2; exit 1; }

linux_dir="$work/程序 linux"
windows_prefix="$work/程序 windows"
mkdir -p "$linux_dir"
cp build/bin/fenlio "$linux_dir/"
cmake --install build-windows --prefix "$windows_prefix" >/dev/null
windows_dir=$(dirname "$(find "$windows_prefix" -maxdepth 2 -name fenlio.exe | head -n 1)")
cp "$work/hello.exe" "$windows_dir/"
for d in "$linux_dir" "$windows_dir"; do
  sed "s/:8931/:$port/g" deploy/deploy.ini >"$d/deploy.ini"
done

# One wine server for the run, as the Windows tests have it.
[ -f "$WINEPREFIX/system.reg" ] || { wine wineboot --init >/dev/null 2>&1; wineserver -w; }
wineserver -p
wine wineboot >/dev/null 2>&1 || true

# start_ms TITLE COMMAND...: milliseconds from the start to the window TITLE
# (a pattern) shown.
start_ms() {
  local t0 t1 pid title=$1
  shift
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1 &
  pid=$!
  until xdotool search --onlyvisible --name "$title" >/dev/null 2>&1; do
    if ! kill -0 "$pid" 2>/dev/null || [ $(( ($(date +%s%N) - t0) / 1000000 )) -gt 60000 ]; then
      echo "window_start.sh: $* showed no window $title" >&2
      return 1
    fi
    sleep 0.01
  done
  t1=$(date +%s%N)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  # Until the window is gone from the display, the next start would find it.
  while xdotool search --name "$title" >/dev/null 2>&1; do sleep 0.05; done
  echo $(( (t1 - t0) / 1000000 ))
}

main='^Fenlio V3\.19$'
hello='^Qt hello$'
linux=()
windows=()
no3d=()
linux_hello=()
windows_hello=()
no3d_hello=()
start_ms "$main" "$linux_dir/fenlio" >/dev/null
start_ms "$main" wine "$windows_dir/fenlio.exe" >/dev/null
start_ms "$hello" "$work/hello" >/dev/null
start_ms "$hello" wine "$windows_dir/hello.exe" >/dev/null
for _ in $(seq "$starts"); do
  linux+=("$(start_ms "$main" "$linux_dir/fenlio")")
  windows+=("$(start_ms "$main" wine "$windows_dir/fenlio.exe")")
  no3d+=("$(start_ms "$main" env WINE_D3D_CONFIG=renderer=no3d wine "$windows_dir/fenlio.exe")")
  linux_hello+=("$(start_ms "$hello" "$work/hello")")
  windows_hello+=("$(start_ms "$hello" wine "$windows_dir/hello.exe")")
  no3d_hello+=("$(start_ms "$hello" env WINE_D3D_CONFIG=renderer=no3d wine "$windows_dir/hello.exe")")
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
line() { local m; m=$(median "${@:2}"); printf '%-34s %s ms (median %s ms)\n' "$1" "${*:2}" "$m"; }
ratio() { awk -v l="$(median "${@:3}")" -v w="$2" -v t="$1" 'BEGIN { printf "%-34s %.2f\n", t, w / l }'; }
line "Linux build:" "${linux[@]}"
line "Windows build (wine):" "${windows[@]}"
line "Windows build (wine, no3d):" "${no3d[@]}"
line "Qt hello, Linux:" "${linux_hello[@]}"
line "Qt hello, Windows (wine):" "${windows_hello[@]}"
line "Qt hello, Windows (wine, no3d):" "${no3d_hello[@]}"
ratio "wine / Linux (target: at most 2):" "$(median "${windows[@]}")" "${linux[@]}"
ratio "wine no3d / Linux:" "$(median "${no3d[@]}")" "${linux[@]}"
ratio "Qt hello, wine / Linux:" "$(median "${windows_hello[@]}")" "${linux_hello[@]}"
awk -v a="$(median "${windows[@]}")" -v b="$(median "${windows_hello[@]}")" -v c="$(median "${linux[@]}")" -v d="$(median "${linux_hello[@]}")" \
  'BEGIN { printf "%-34s wine %d ms, Linux %d ms\n", "Fenlio beyond the bare Qt program:", a - b, c - d }'
