#!/usr/bin/env bash
# Renders the main window on each tab, the splash window and the exit
# confirmation under Xvfb into docs/screenshots/*.png.
#   scripts/screenshots.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENLIO_BUILD_GUI=ON
fi
cmake --build "$build" --target fenlio-screenshots -j 2
mkdir -p docs/screenshots
# A real X server (not the offscreen platform), so fonts and styles render as on a desktop.
env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/fenlio-screenshots" docs/screenshots
ls -l docs/screenshots
