#!/usr/bin/env bash
# Makes the Windows installer and the portable zip from a built windows
# preset: `cmake --install` into a folder (the zip's layout, every file the
# install rules name), then NSIS over exactly those files.
#   scripts/windows/installer.sh [BUILD]     (default build-windows)
# gives BUILD/fenlio-VERSION-setup.exe and BUILD/fenlio-VERSION-win64.zip,
# VERSION being the project's (CMake's project version), and prints their paths.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$(cd "${1:-build-windows}" && pwd)
say() { echo "installer.sh: $*" >&2; }
fail() { say "$*"; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "$build/CMakeCache.txt names no project version (configure the windows preset first)"
name=fenlio-$version-win64
setup=$build/fenlio-$version-setup.exe
zip=$build/$name.zip

work=$build/installer
rm -rf "$work"
mkdir -p "$work"
stage=$work/$name
cmake --install "$build" --prefix "$stage" --strip >"$work/install.log" ||
  fail "cmake --install into $stage failed (log: $work/install.log)"
for f in fenlio-cli.exe fenlio-sim.exe deploy.ini LICENSE.txt README.md sim/items; do
  [ -e "$stage/$f" ] || fail "the install rules put no $f into $stage"
done

# NSIS text: a "$" stands for itself doubled; a '"' cannot be in a name.
nsis_text() { printf '%s' "${1//\$/\$\$}"; }
windows_name() { local p=${1//\//\\}; nsis_text "$p"; }
if find "$stage" -name '*"*' | grep -q .; then fail "a staged file name holds a '\"'"; fi

# The files, folder by folder, without deploy.ini (the installer puts it in
# %ProgramData%\Fenlio); the uninstaller's list removes the same, folders
# deepest first and only when empty.
files=$work/files.nsh
unfiles=$work/unfiles.nsh
: >"$files"
: >"$unfiles"
(cd "$stage" && find . -type d | sed 's|^\./\?||' | LC_ALL=C sort) | while IFS= read -r dir; do
  echo "SetOutPath \"\$INSTDIR${dir:+\\}$(windows_name "$dir")\"" >>"$files"
  (cd "$stage/${dir:-.}" && find . -maxdepth 1 -type f | sed 's|^\./||' | LC_ALL=C sort) | while IFS= read -r f; do
    [ -z "$dir" ] && [ "$f" = deploy.ini ] && continue
    echo "File \"$(nsis_text "$stage/${dir:+$dir/}$f")\"" >>"$files"
    echo "Delete \"\$INSTDIR\\$(windows_name "${dir:+$dir/}$f")\"" >>"$unfiles"
  done
done
(cd "$stage" && find . -mindepth 1 -type d | sed 's|^\./||' | LC_ALL=C sort -r) | while IFS= read -r dir; do
  echo "RMDir \"\$INSTDIR\\$(windows_name "$dir")\"" >>"$unfiles"
done
echo 'SetOutPath "$INSTDIR"' >>"$files"

# The window's Start-menu entry only when the window is built.
window=()
if [ -f "$stage/fenlio.exe" ]; then window=(-DWITH_WINDOW); else say "no fenlio.exe in the build: the installer has no \"Fenlio\" entry"; fi
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" -DFILES="$files" -DUNFILES="$unfiles" \
  -DOUTFILE="$setup.tmp" "${window[@]}" "$root/packaging/windows/fenlio.nsi" >"$work/makensis.log" 2>&1 ||
  fail "makensis failed: $(tail -n 5 "$work/makensis.log")"
mv -f "$setup.tmp" "$setup"

# The portable zip: the same files in one folder (deploy.ini beside the
# programs makes a folder the user can write a portable one).
rm -f "$zip.tmp"
(cd "$work" && zip -q -r -X "$zip.tmp" "$name") || fail "zip of $stage failed"
mv -f "$zip.tmp" "$zip"

say "made $setup ($(du -h "$setup" | cut -f1)) and $zip ($(du -h "$zip" | cut -f1))"
echo "$setup"
echo "$zip"
