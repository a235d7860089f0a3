#!/usr/bin/env bash
# Builds the libraries the Windows programs link, from Debian's source
# packages, with the MinGW-w64 compilers, into a folder of the cache named
# by the source versions and this recipe. A folder that exists is complete
# (it is built elsewhere and moved into place last), so it is reused as it
# is. Prints that folder. Progress and faults go to standard error: a fault
# is one line naming the package and the step, and leaves no folder behind.
#   scripts/windows/deps.sh [--print]   --print: the folder only, no build
set -euo pipefail
cache=${FENLIO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/fenlio}
jobs=${FENLIO_JOBS:-$(nproc)}
sources=(curl sqlite3 pugixml boost1.74 cpp-httplib libxlsxwriter openssl)
gtest_src=/usr/src/googletest

say() { echo "windows.sh: $*" >&2; }

# The version apt-get source would fetch, from the name of its .dsc file.
source_version() {
  local dsc
  dsc=$(apt-get source --print-uris -qq "$1" 2>/dev/null | awk '$2 ~ /\.dsc$/ { print $2; exit }') || true
  [ -n "$dsc" ] || { say "$1: no source package known to apt (step: apt-get source --print-uris)"; return 1; }
  dsc=${dsc%.dsc}
  echo "${dsc#*_}"
}

installed_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null; }

manifest() {
  local p v
  for p in "${sources[@]}"; do
    v=$(source_version "$p") || return 1
    echo "source $p $v"
  done
  for p in googletest g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 \
    libz-mingw-w64-dev; do
    v=$(installed_version "$p") || { say "$p: not installed (step: dpkg-query)"; return 1; }
    echo "package $p $v"
  done
  echo "recipe $(sha256sum <"$0" | cut -c1-16)"
}

manifest_text=$(manifest)
prefix=$cache/mingw-$(printf '%s\n' "$manifest_text" | sha256sum | cut -c1-12)
if [ "${1:-}" = --print ] || [ -d "$prefix" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache"
work=$(mktemp -d "$cache/.building-XXXXXX")
trap 'rm -rf "$work"' EXIT
logs=$work/logs
stage=$work/stage
dest=$stage$prefix
mkdir -p "$logs" "$work/src" "$dest/include" "$dest/lib/pkgconfig"

# step PACKAGE WHAT COMMAND...: runs the command with its output in the
# package's log; on failure keeps the log beside the cache and stops.
step() {
  local pkg=$1 what=$2
  shift 2
  if ! "$@" >>"$logs/$pkg.log" 2>&1; then
    cp "$logs/$pkg.log" "$cache/failed-$pkg.log"
    say "$pkg: $what failed (log: $cache/failed-$pkg.log)"
    exit 1
  fi
}

# done_in WHAT START: says a part is done, with the seconds it took.
done_in() { say "$1: done in $((SECONDS - $2)) s"; }

say "building the Windows libraries into $prefix"
t=$SECONDS
# The version apt offers, or else the newest older one it knows that the
# archive still serves (a security update is sometimes listed before its
# files are there); the versions file says which was taken.
fetch_source() {
  local p=$1 offered v
  apt-get source -qq "$p" && return 0
  offered=$(source_version "$p") || return 1
  for v in $(apt-cache showsrc "$p" | sed -n 's/^Version: //p' | sort -u -r -V); do
    dpkg --compare-versions "$v" lt "$offered" || continue
    if apt-get source -qq "$p=$v"; then
      echo "$v (offered: $offered, not served)" >"$work/fetched-$p"
      return 0
    fi
  done
  return 1
}
for p in "${sources[@]}"; do
  (cd "$work/src" && step "$p" "apt-get source" fetch_source "$p")
  [ ! -f "$work/fetched-$p" ] || say "$p: building $(cat "$work/fetched-$p")"
done
done_in "downloading the source packages" "$t"
srcdir() { find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1; }

cross=(x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-ar)
toolchain=$work/toolchain.cmake
cat >"$toolchain" <<CMAKE
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER ${cross[0]})
set(CMAKE_CXX_COMPILER ${cross[1]})
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
CMAKE
cmake_dep() {
  local pkg=$1 src=$2 t=$SECONDS
  shift 2
  step "$pkg" "cmake configure" cmake -S "$src" -B "$work/build/$pkg" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF "$@"
  step "$pkg" "cmake build" cmake --build "$work/build/$pkg" -j "$jobs"
  step "$pkg" "cmake install" env DESTDIR="$stage" cmake --install "$work/build/$pkg"
  done_in "$pkg" "$t"
}

build_googletest() { cmake_dep googletest "$gtest_src" -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON; }

build_pugixml() { cmake_dep pugixml "$(srcdir pugixml)" -DPUGIXML_BUILD_TESTS=OFF; }

# http and https only; TLS and the certificates are Windows' own (Schannel).
build_curl() {
  cmake_dep curl "$(srcdir curl)" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_USE_LIBPSL=OFF \
    -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DENABLE_MANUAL=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_CA_PATH=none \
    -DCURL_CA_BUNDLE=none -DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON
}

# The one-file amalgamation, generated with the native tools.
build_sqlite3() {
  local src t=$SECONDS
  src=$(srcdir sqlite3)
  mkdir -p "$work/build/sqlite3"
  cd "$work/build/sqlite3"
  step sqlite3 "configure (native, for the amalgamation)" "$src/configure" --disable-tcl
  step sqlite3 "make sqlite3.c" make -j "$jobs" sqlite3.c
  step sqlite3 "compile" "${cross[0]}" -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA -c sqlite3.c -o sqlite3.o
  step sqlite3 "archive" "${cross[2]}" rcs "$dest/lib/libsqlite3.a" sqlite3.o
  step sqlite3 "install" cp sqlite3.h sqlite3ext.h "$dest/include/"
  cd "$work"
  done_in sqlite3 "$t"
}

# Every header, and Boost.Regex's compiled part.
build_boost() {
  local src inc cpp t=$SECONDS
  src=$(srcdir boost1.74)
  for inc in $(cd "$src/libs" && find . -path '*/include/boost' -type d | sort); do
    step boost1.74 "install headers" cp -a "$src/libs/$inc" "$dest/include/"
  done
  mkdir -p "$work/build/boost1.74"
  for cpp in "$src"/libs/regex/src/*.cpp; do
    echo "${cross[1]} -std=c++20 -O2 -DNDEBUG -I$dest/include -c $cpp -o $work/build/boost1.74/$(basename "$cpp" .cpp).o"
  done >"$work/build/boost1.74/commands"
  step boost1.74 "compile Boost.Regex" xargs -P "$jobs" -I{} sh -c {} <"$work/build/boost1.74/commands"
  step boost1.74 "archive Boost.Regex" "${cross[2]}" rcs "$dest/lib/libboost_regex.a" "$work"/build/boost1.74/*.o
  done_in boost1.74 "$t"
}

# zlib is Debian's own Windows build (libz-mingw-w64-dev); its static
# archive is copied in, so that the programs, linked from this folder first,
# carry it rather than ask for zlib1.dll.
install_zlib() {
  local mingw=/usr/x86_64-w64-mingw32
  step zlib "copy from libz-mingw-w64-dev" cp "$mingw/lib/libz.a" "$dest/lib/"
  step zlib "copy the headers" cp "$mingw/include/zlib.h" "$mingw/include/zconf.h" "$dest/include/"
}

# The spreadsheet writer. Upstream builds its Windows file calls (UTF-8
# names opened as wide ones, for the workbook and for minizip) only with
# MSVC and reads MinGW as a POSIX system, which would open the names in the
# ANSI code page: the two source files that say so, and the build file's
# choice of minizip's Windows file layer, are changed to take MinGW as
# Windows.
build_xlsxwriter() {
  local src
  src=$(srcdir libxlsxwriter)
  step libxlsxwriter "take MinGW as Windows" sed -i '/^#ifdef __MINGW32__$/,/^#endif$/d' \
    "$src/src/packager.c" "$src/src/utility.c"
  step libxlsxwriter "take MinGW as Windows" perl -0pi -e \
    's/if\(MSVC\)(\s+list\(APPEND LXW_SOURCES third_party\/minizip\/iowin32\.c\))/if(WIN32)$1/ or die' \
    "$src/CMakeLists.txt"
  if grep -q __MINGW32__ "$src/src/packager.c" "$src/src/utility.c"; then
    say "libxlsxwriter: take MinGW as Windows failed (the sources changed)"
    exit 1
  fi
  # Its own MD5 names its functions as OpenSSL's does, and the test
  # programs link both: here they get names of their own.
  cmake_dep libxlsxwriter "$src" -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF \
    -DZLIB_INCLUDE_DIR="$dest/include" -DZLIB_LIBRARY="$dest/lib/libz.a" \
    -DCMAKE_C_FLAGS="-DMD5_Init=lxw_MD5_Init -DMD5_Update=lxw_MD5_Update -DMD5_Final=lxw_MD5_Final"
}

# OpenSSL for the simulator's https listener only: it goes to a folder of
# its own, where the programs, which use Windows' own TLS, never find it.
# Static libraries, so that the simulator still needs no DLL beside it.
build_openssl() {
  local src t=$SECONDS
  src=$(srcdir openssl)
  mkdir -p "$work/build/openssl"
  cd "$work/build/openssl"
  step openssl "Configure" perl "$src/Configure" mingw64 no-shared no-module no-tests \
    --prefix="$prefix/openssl" --libdir=lib CC="${cross[0]}" AR="${cross[2]}" \
    RANLIB=x86_64-w64-mingw32-ranlib RC=x86_64-w64-mingw32-windres
  step openssl "make build_libs" make -j "$jobs" build_libs
  step openssl "make install_dev" make install_dev DESTDIR="$stage"
  cd "$work"
  done_in openssl "$t"
}

# curl's configuration tests run one at a time and OpenSSL's build is the
# longest, so each has a lane of its own beside the others.
t=$SECONDS
build_curl &
curl_lane=$!
build_openssl &
openssl_lane=$!
trap 'kill "$curl_lane" "$openssl_lane" 2>/dev/null || true; wait || true; rm -rf "$work"' EXIT
build_googletest
build_pugixml
build_sqlite3
build_boost
install_zlib
build_xlsxwriter
wait "$curl_lane"
wait "$openssl_lane"
done_in "the libraries" "$t"

# cpp-httplib: its single header, and a pkg-config file for it.
httplib=$(srcdir cpp-httplib)
step cpp-httplib "install header" cp "$httplib/httplib.h" "$dest/include/"
httplib_version=$(sed -n 's/^#define CPPHTTPLIB_VERSION "\(.*\)"/\1/p' "$httplib/httplib.h")
cat >"$dest/lib/pkgconfig/cpp-httplib.pc" <<PC
prefix=$prefix
includedir=\${prefix}/include

Name: cpp-httplib
Description: A C++ HTTP server and client library (single header)
Version: $httplib_version
Libs: -lws2_32
Cflags: -I\${includedir}
PC

for p in "${sources[@]}"; do
  [ -f "$work/fetched-$p" ] || continue
  manifest_text=$(printf '%s\n' "$manifest_text" | sed "s|^source $p .*|source $p $(cat "$work/fetched-$p")|")
done
printf '%s\n' "$manifest_text" >"$dest/versions"
if ! mv -T "$dest" "$prefix" 2>/dev/null; then
  # Another run finished the same folder first: it is as good as this one.
  [ -d "$prefix" ] || { say "cache: could not move the libraries into $prefix"; exit 1; }
fi
say "Windows libraries ready in $prefix"
echo "$prefix"
