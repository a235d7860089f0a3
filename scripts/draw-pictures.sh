#!/usr/bin/env bash
# Redraws the desktop program's pictures into src/app/resources/pictures
# (1x and 2x PNG). Run after changing src/app/picture_art.cpp.
#   scripts/draw-pictures.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENLIO_BUILD_GUI=ON
fi
cmake --build "$build" --target fenlio-draw-pictures -j 2
QT_QPA_PLATFORM=offscreen "$build/bin/fenlio-draw-pictures" src/app/resources/pictures
