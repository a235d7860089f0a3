#!/usr/bin/env bash
# Makes the Windows installer and the portable zip from a built windows
# preset: `cmake --install` into a folder (the zip's layout, every file the
# install rules name), then NSIS over exactly those files.
#   scripts/windows/installer.sh [--without PATH --into DIR [--quick]] [BUILD]
# gives BUILD/fenlio-VERSION-setup.exe and BUILD/fenlio-VERSION-win64.zip,
# VERSION being the project's (CMake's project version), and prints their paths.
# --without leaves a file or folder of the install out, as a later version
# that no longer ships it; --into puts that installer and zip in DIR, away
# from the build's (install-test.sh tries an upgrade with them); --quick
# makes only the installer, compressed with zlib (seconds, not a minute).
set -euo pipefail
say() { echo "installer.sh: $*" >&2; }
fail() { say "$*"; exit 1; }
without=
into=
quick=
while [ $# -gt 0 ]; do
  case $1 in
    --without) without=${2:?}; shift 2 ;;
    --into) into=${2:?}; shift 2 ;;
    --quick) quick=1; shift ;;
    *) break ;;
  esac
done
cd "$(dirname "$0")/../.."
root=$PWD
build=$(cd "${1:-build-windows}" && pwd)
if [ -n "$into" ]; then
  mkdir -p "$into"
  into=$(cd "$into" && pwd)
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "$build/CMakeCache.txt names no project version (configure the windows preset first)"
name=fenlio-$version-win64
out=${into:-$build}
setup=$out/fenlio-$version-setup.exe
zip=$out/$name.zip

work=$out/installer
rm -rf "$work"
mkdir -p "$work"
stage=$work/$name
cmake --install "$build" --prefix "$stage" --strip >"$work/install.log" ||
  fail "cmake --install into $stage failed (log: $work/install.log)"
for f in fenlio-cli.exe fenlio-sim.exe deploy.ini LICENSE.txt README.md sim/items; do
  [ -e "$stage/$f" ] || fail "the install rules put no $f into $stage"
done
if [ -n "$without" ]; then
  [ -e "$stage/$without" ] || fail "--without $without: no such file or folder in $stage"
  rm -rf "${stage:?}/$without"
fi

# NSIS text: a "$" stands for itself doubled; a '"' cannot be in a name.
nsis_text() { printf '%s' "${1//\$/\$\$}"; }
windows_name() { local p=${1//\//\\}; nsis_text "$p"; }
if find "$stage" -name '*"*' | grep -q .; then fail "a staged file name holds a '\"'"; fi
# The list of the installed files is an INI file's keys as well.
if find "$stage" -name '*=*' -o -name ';*' -o -name '[[]*' | grep -q .; then
  fail "a staged file name holds a '=' or begins with ';' or '['"
fi

# The files, folder by folder, without deploy.ini (the installer puts it in
# %ProgramData%\Fenlio); the uninstaller's list removes the same, folders
# deepest first and only when empty. The same names, relative to the
# program's folder, one a line, go into the folder as installed-files.txt
# (what the next version's installer removes when it no longer ships it),
# and as the keys of files.ini, which that installer looks names up in; both
# UTF-16 with a byte-order mark, as Windows reads them.
files=$work/files.nsh
unfiles=$work/unfiles.nsh
names=$work/names.txt
: >"$files"
: >"$unfiles"
: >"$names"
(cd "$stage" && find . -type d | sed 's|^\./\?||' | LC_ALL=C sort) | while IFS= read -r dir; do
  echo "SetOutPath \"\$INSTDIR${dir:+\\}$(windows_name "$dir")\"" >>"$files"
  (cd "$stage/${dir:-.}" && find . -maxdepth 1 -type f | sed 's|^\./||' | LC_ALL=C sort) | while IFS= read -r f; do
    [ -z "$dir" ] && [ "$f" = deploy.ini ] && continue
    echo "File \"$(nsis_text "$stage/${dir:+$dir/}$f")\"" >>"$files"
    echo "Delete \"\$INSTDIR\\$(windows_name "${dir:+$dir/}$f")\"" >>"$unfiles"
    p=${dir:+$dir/}$f
    printf '%s\r\n' "${p//\//\\}" >>"$names"
  done
done
utf16() { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE; }
utf16 <"$names" >"$work/installed-files.txt" || fail "iconv of $names failed"
{ printf '[files]\r\n'; sed 's/\r$/=1\r/' "$names"; } | utf16 >"$work/files.ini" || fail "iconv of $names failed"
(cd "$stage" && find . -mindepth 1 -type d | sed 's|^\./||' | LC_ALL=C sort -r) | while IFS= read -r dir; do
  echo "RMDir \"\$INSTDIR\\$(windows_name "$dir")\"" >>"$unfiles"
done
echo 'SetOutPath "$INSTDIR"' >>"$files"

# The window's Start-menu entry only when the window is built.
options=()
[ -z "$quick" ] || options=(-X"SetCompressor /FINAL zlib")
if [ -f "$stage/fenlio.exe" ]; then options+=(-DWITH_WINDOW); else say "no fenlio.exe in the build: the installer has no \"Fenlio\" entry"; fi
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" -DFILES="$files" -DUNFILES="$unfiles" \
  -DFILELIST="$work/installed-files.txt" -DFILESET="$work/files.ini" -DOUTFILE="$setup.tmp" "${options[@]}" "$root/packaging/windows/fenlio.nsi" >"$work/makensis.log" 2>&1 ||
  fail "makensis failed: $(tail -n 5 "$work/makensis.log")"
mv -f "$setup.tmp" "$setup"
if [ -n "$quick" ]; then
  say "made $setup ($(du -h "$setup" | cut -f1))"
  echo "$setup"
  exit 0
fi

# The portable zip: the same files in one folder (deploy.ini beside the
# programs makes a folder the user can write a portable one).
rm -f "$zip.tmp"
(cd "$work" && zip -q -r -X "$zip.tmp" "$name") || fail "zip of $stage failed"
mv -f "$zip.tmp" "$zip"

say "made $setup ($(du -h "$setup" | cut -f1)) and $zip ($(du -h "$zip" | cut -f1))"
echo "$setup"
echo "$zip"
