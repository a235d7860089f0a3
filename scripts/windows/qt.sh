#!/usr/bin/env bash
# Builds Qt for 64-bit Windows from Debian's qt6-base source package with the
# MinGW-w64 compilers and this machine's Qt tools (moc, rcc, uic) as the host
# tools, into a folder of the cache named by the source version, the host
# tools' version, the compilers' versions and this recipe. Only what the
# window and its tests use: Core, Gui, Widgets, Network, Test, the windows
# platform plugin and the Windows style. A folder that exists is complete
# (built elsewhere, moved into place last) and reused. Prints that folder.
# A fault is one line naming the package and the step, and leaves no folder.
#   scripts/windows/qt.sh [--print]   --print: the folder only, no build
set -euo pipefail
cache=${FENLIO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/fenlio}
jobs=${FENLIO_JOBS:-$(nproc)}
# Debian's host Qt: its tools and the CMake files that describe them.
host_path=/usr
host_cmake=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)/cmake

say() { echo "windows.sh: $*" >&2; }

manifest() {
  local dsc p v
  dsc=$(apt-get source --print-uris -qq qt6-base 2>/dev/null | awk '$2 ~ /\.dsc$/ { print $2; exit }') || true
  [ -n "$dsc" ] || { say "qt6-base: no source package known to apt (step: apt-get source --print-uris)"; return 1; }
  dsc=${dsc%.dsc}
  echo "source qt6-base ${dsc#*_}"
  for p in qt6-base-dev-tools qt6-base-dev g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64; do
    v=$(dpkg-query -W -f='${Version}' "$p" 2>/dev/null) || { say "$p: not installed (step: dpkg-query)"; return 1; }
    echo "package $p $v"
  done
  echo "recipe $(sha256sum <"$0" | cut -c1-16)"
}

manifest_text=$(manifest)
prefix=$cache/qt-$(printf '%s\n' "$manifest_text" | sha256sum | cut -c1-12)
if [ "${1:-}" = --print ] || [ -d "$prefix" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache"
work=$(mktemp -d "$cache/.building-qt-XXXXXX")
trap 'rm -rf "$work"' EXIT
log=$work/qt6-base.log
stage=$work/stage

# step WHAT COMMAND...: runs the command with its output in the log; on
# failure keeps the log beside the cache and stops.
step() {
  local what=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    cp "$log" "$cache/failed-qt6-base.log"
    say "qt6-base: $what failed (log: $cache/failed-qt6-base.log)"
    exit 1
  fi
}

say "building Qt for Windows into $prefix (several minutes)"
t=$SECONDS
mkdir -p "$work/src"
(cd "$work/src" && step "apt-get source" apt-get source -qq qt6-base)
src=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
[ -n "$src" ] || { say "qt6-base: apt-get source left no source folder"; exit 1; }

toolchain=$work/toolchain.cmake
cat >"$toolchain" <<CMAKE
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_STRIP x86_64-w64-mingw32-strip)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
CMAKE

# Debian's source lacks the tablet header (tabletevent off). OpenGL off
# needs its input off too, or a feature built on it stays on and breaks the
# platform plugin. Every third-party library is Qt's own copy, so nothing
# depends on which MinGW libraries the machine has. The modules and plugins
# the window does not use are left out: that is most of the build time.
off=(sql dbus opengl vulkan printsupport concurrent xml tabletevent sql_sqlite
  jpeg gif system_zlib system_pcre2 system_png system_jpeg system_freetype system_harfbuzz
  system_doubleconversion tuiotouch networklistmanager openssl dtls sctp
  testlib_selfcover itemmodeltester)
flags=()
for f in "${off[@]}"; do flags+=("-DFEATURE_$f=OFF"); done
# Before the first ordinary window, the platform plugin asks Direct3D which
# adapter drives which screen, to work around a crash of OpenGL windows on
# some two-adapter machines. Without OpenGL here no window needs it, and under
# wine that probe costs a quarter of a second at every start.
step "patch (the adapter probe)" patch -d "$src" -p1 --forward --no-backup-if-mismatch <<'PATCH'
--- a/src/plugins/platforms/windows/qwindowswindow.cpp
+++ b/src/plugins/platforms/windows/qwindowswindow.cpp
@@ -665,3 +665,3 @@
 
-    if (!w || w->type() != Qt::Window)
+    if (!w || w->type() != Qt::Window || w->surfaceType() != QSurface::OpenGLSurface)
         return orgPos;
PATCH
step "cmake configure" cmake -S "$src" -B "$work/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=ON \
  -DQT_HOST_PATH="$host_path" -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DINPUT_opengl=no "${flags[@]}"
step "cmake build" cmake --build "$work/build" -j "$jobs"
step "cmake install" env DESTDIR="$stage" cmake --install "$work/build" --strip
dest=$stage$prefix
[ -f "$dest/bin/Qt6Widgets.dll" ] && [ -f "$dest/plugins/platforms/qwindows.dll" ] \
  || { cp "$log" "$cache/failed-qt6-base.log"; say "qt6-base: install check failed: no Qt6Widgets.dll or qwindows.dll (log: $cache/failed-qt6-base.log)"; exit 1; }

printf '%s\n' "$manifest_text" >"$dest/versions"
if ! mv -T "$dest" "$prefix" 2>/dev/null; then
  [ -d "$prefix" ] || { say "qt6-base: could not move Qt into $prefix (step: move into the cache)"; exit 1; }
fi
say "qt6-base: done in $((SECONDS - t)) s; Qt for Windows ready in $prefix"
echo "$prefix"
