#!/usr/bin/env bash
# The Windows installer and zip as a seller meets them, under wine in a
# fresh prefix of their own (and a home folder of their own, which wine
# links Documents to): a silent install into Program Files, the installed
# fenlio-cli.exe against the installed simulator through the installed
# deploy.ini, the window when the build has one, an upgrade and an uninstall
# refused while a program of the folder runs (the files stay as they were),
# a second install over the first (a changed deploy.ini and the users' files
# stay), an upgrade that no longer ships a folder (it goes, a user's file
# in the program's folder stays), an install folder that cannot be written,
# a silent uninstall (the program goes, the users' files stay), and the zip unpacked into a folder whose path holds Chinese
# characters and blanks, run from there as a portable folder.
#   scripts/windows/install-test.sh [BUILD]   (after scripts/windows/installer.sh)
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build-windows}" && pwd)
start=$SECONDS
say() { echo "install-test: $* (at $((SECONDS - start)) s)" >&2; }
fail() { echo "install-test: $*" >&2; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
setup=$build/fenlio-$version-setup.exe
zip=$build/fenlio-$version-win64.zip
[ -f "$setup" ] && [ -f "$zip" ] || fail "no $setup or $zip (scripts/windows/installer.sh makes them)"

# The window, when the build has one, on a display of its own from the
# prefix's start (wine's desktop takes its driver then).
window=0
if unzip -Z1 "$zip" | grep -q '^[^/]*/fenlio\.exe$'; then
  window=1
  if [ -z "${FENLIO_INSTALL_TEST_XVFB:-}" ]; then
    exec env FENLIO_INSTALL_TEST_XVFB=1 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$self" "$build"
  fi
fi

tmp=$(mktemp -d "$build/install-test.XXXXXX")
export WINEPREFIX=$tmp/wine WINEDEBUG=-all HOME=$tmp/home LC_ALL=C.UTF-8
unset WAYLAND_DISPLAY FENLIO_DEPLOY FENLIO_STORE
[ "$window" -eq 1 ] || unset DISPLAY
mkdir -p "$HOME"
pids=()
finish() {
  local status=$?
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  if [ "$status" -eq 0 ]; then rm -rf "$tmp"; else echo "install-test: left $tmp for a look" >&2; fi
}
trap finish EXIT

wine wineboot --init >/dev/null 2>&1 || fail "making the wine prefix $WINEPREFIX failed"
wineserver -p 2>/dev/null || true
say "a fresh wine prefix"
# A folder wine names, as Windows names it and as a Linux path.
winfolder() { wine cmd /c "echo %$1%" | tr -d '\r'; }
folder() { realpath -m "$(winepath -u "$(winfolder "$1")" 2>/dev/null)"; }
appdata=$(folder APPDATA)
localappdata=$(folder LOCALAPPDATA)
documents=$(folder USERPROFILE)/Documents
wdocuments="$(winfolder USERPROFILE)\Documents"
c=$(realpath "$WINEPREFIX/drive_c")
inst="$c/Program Files/Fenlio"
machine="$c/ProgramData/Fenlio"
menu="$c/ProgramData/Microsoft/Windows/Start Menu/Programs"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Fenlio'

# The users' files: what the program made and what a user put there.
users_files() {
  (cd "$c" && find "${appdata#"$c"/}/Fenlio" "${localappdata#"$c"/}/Fenlio" "${documents#"$c"/}/Fenlio" -type f \
    -exec sha256sum {} + 2>/dev/null | LC_ALL=C sort -k2) || true
}
# Starts the simulator given, on the port given or a free one, with the
# options given after; sets $port.
start_sim() {
  local log=$tmp/sim-$RANDOM.log
  wine "$1" --port "${2:-0}" "${@:3}" >"$log" 2>&1 &
  sim=$!
  pids+=($sim)
  port=""
  for _ in $(seq 1 200); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log")
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  fail "$1 did not start: $(cat "$log")"
}
# A program that runs holds its file: the simulator ends before its file is
# replaced or removed, as a seller closes it first.
stop_sim() {
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
}
cli() { wine "$inst/fenlio-cli.exe" "$@"; }
# The installer by a command line as typed: wine would put a /D= holding a
# blank in quotes, which NSIS does not read (/D= is taken as it stands).
wsetup=$(winepath -w "$setup")
setup_line() { wine cmd /c "$wsetup $*"; }
# The uninstaller as it runs itself, from a copy with _?= naming the folder
# (given last, without quotes), but waited for, so that its status is seen.
uninstall_line() {
  mkdir -p "$tmp/un"
  cp "$inst/uninstall.exe" "$tmp/un/uninstall.exe"
  wine cmd /c "$(winepath -w "$tmp/un/uninstall.exe") /S _?=C:\Program Files\Fenlio"
}
# Every file in the program's folder, with its contents' hash.
program_files() { (cd "$inst" && find . -type f -exec sha256sum {} + | LC_ALL=C sort -k2); }
# An upgrade and an uninstall while $1 (a program of the folder) runs: each
# says so and ends with status 3, the folder as it was.
refused_while() {
  local before status
  before=$(program_files)
  status=0
  setup_line '/S /D=C:\Program Files\Fenlio' || status=$?
  [ "$status" -eq 3 ] || fail "an upgrade while $1 runs ended with status $status, not 3"
  [ "$(program_files)" = "$before" ] || fail "the upgrade refused while $1 runs changed $inst"
  status=0
  uninstall_line || status=$?
  [ "$status" -eq 3 ] || fail "an uninstall while $1 runs ended with status $status, not 3"
  [ "$(program_files)" = "$before" ] || fail "the uninstall refused while $1 runs changed $inst"
}

# ---- install ----
wine "$setup" /S || fail "the silent install failed (status $?)"
for f in fenlio-cli.exe fenlio-sim.exe uninstall.exe LICENSE.txt README.md sim/items/1000001.xml; do
  [ -e "$inst/$f" ] || fail "the install put no $f into $inst"
done
[ ! -e "$inst/deploy.ini" ] || fail "$inst/deploy.ini: the installed program would keep its files beside itself"
cmp -s deploy/deploy.ini "$machine/deploy.ini" || fail "$machine/deploy.ini is not the shipped deploy.ini"
[ -f "$menu/Fenlio 模拟服务.lnk" ] || fail "no Start-menu entry \"Fenlio 模拟服务\""
wine reg query "$uninstall_key" /v UninstallString >/dev/null 2>&1 || fail "no uninstall entry in the registry"
say "installed into $inst"

# The seller sets the services in the installed deploy.ini (here: the
# installed simulator's port) and uses the installed programs.
start_sim "$inst/fenlio-sim.exe"
sed -i "s/:8931/:$port/g" "$machine/deploy.ini"
cli check-services >"$tmp/check.log" 2>&1 || fail "the installed fenlio-cli.exe check-services failed: $(cat "$tmp/check.log")"
mkdir -p "$documents/Fenlio" "$appdata/Fenlio/options"
printf '[SAVE]\r\npath=C:\\a\\b.csv\r\n' >"$appdata/Fenlio/options/options.ini"
cli collect --mode shop "http://shop1.fenlio.localhost:$port/" --list "$wdocuments\\Fenlio\\items.txt" \
  >"$tmp/collect.log" 2>&1 || fail "the installed fenlio-cli.exe collect failed: $(cat "$tmp/collect.log")"
cli export-xls "$wdocuments\\Fenlio\\items.txt" >"$tmp/xls.log" 2>&1 ||
  fail "the installed fenlio-cli.exe export-xls failed: $(cat "$tmp/xls.log")"
[ -f "$localappdata/Fenlio/temp.xlsx" ] || fail "export-xls left no temp.xlsx in %LOCALAPPDATA%\\Fenlio"
for f in options fenlio.db temp.xlsx; do
  [ ! -e "$inst/$f" ] || fail "$inst/$f was written: the installed program took its folder for a portable one"
done
say "check-services, collect and export-xls from the installed programs"

if [ "$window" -eq 1 ]; then
  [ -f "$menu/Fenlio.lnk" ] || fail "no Start-menu entry \"Fenlio\""
  wine "$inst/fenlio.exe" >"$tmp/fenlio.log" 2>&1 &
  window=$!
  pids+=($window)
  shown=0
  for _ in $(seq 1 600); do
    if xwininfo -name "Fenlio V$version" 2>/dev/null | grep -q IsViewable; then
      shown=1
      break
    fi
    sleep 0.1
  done
  [ "$shown" -eq 1 ] || fail "the installed window \"Fenlio V$version\" did not show: $(cat "$tmp/fenlio.log")"
  say "the installed window \"Fenlio V$version\" shows"
  # The window alone of the folder's programs runs.
  stop_sim
  refused_while "the window"
  kill -0 "$window" 2>/dev/null || fail "the window ended while the upgrade and the uninstall were tried"
  kill "$window" 2>/dev/null || true
  wait "$window" 2>/dev/null || true
  start_sim "$inst/fenlio-sim.exe" "$port"
  say "an upgrade and an uninstall while the window runs: refused (status 3), the folder as it was"
else
  say "no fenlio.exe in this build: the window's start and its Start-menu entry are not checked"
fi

# ---- while a long command runs ----
# fenlio-cli.exe waiting for a simulator (the build's, not the folder's)
# that holds every request; then, once it ended, the upgrade goes through.
stop_sim
start_sim "$build/bin/fenlio-sim.exe" "$port" --fault hang
cli check-services >"$tmp/hang.log" 2>&1 &
long=$!
pids+=($long)
sleep 1
kill -0 "$long" 2>/dev/null || fail "fenlio-cli.exe check-services against a simulator that holds its requests ended: $(cat "$tmp/hang.log")"
refused_while "fenlio-cli.exe"
kill -0 "$long" 2>/dev/null || fail "fenlio-cli.exe ended while the upgrade and the uninstall were tried: $(cat "$tmp/hang.log")"
kill "$long" 2>/dev/null || true
wait "$long" 2>/dev/null || true
stop_sim
say "an upgrade and an uninstall while fenlio-cli.exe runs: refused (status 3), the folder as it was"

# ---- the installer again, over the first ----
before=$(users_files)
[ -n "$before" ] || fail "no users' files to keep"
changed=$(cat "$machine/deploy.ini")
stop_sim
setup_line '/S /D=C:\Program Files\Fenlio' || fail "the second install failed (status $?)"
[ "$(cat "$machine/deploy.ini")" = "$changed" ] || fail "the second install replaced the changed $machine/deploy.ini"
[ "$(users_files)" = "$before" ] || fail "the second install changed the users' files"
start_sim "$inst/fenlio-sim.exe" "$port"
cli check-services >"$tmp/check.log" 2>&1 || fail "check-services after the second install failed: $(cat "$tmp/check.log")"
say "installed again: the changed deploy.ini and the users' files stay"

# ---- an upgrade that no longer ships sim\tls ----
# Its files go, and the folder with them; files a user put in the program's
# folder stay, as do the users' own and the changed deploy.ini.
installer_log=$tmp/later.log
scripts/windows/installer.sh --without sim/tls --into "$tmp/later" --quick "$build" >"$installer_log" 2>&1 ||
  fail "making the installer without sim/tls failed: $(cat "$installer_log")"
printf 'my notes\r\n' >"$inst/notes.txt"
printf 'my shop\r\n' >"$inst/sim/my-shop.txt"
grep -q 'sim\\tls\\ca.pem' <(iconv -f UTF-16 -t UTF-8 "$inst/installed-files.txt") ||
  fail "$inst/installed-files.txt does not list sim\\tls\\ca.pem"
[ -f "$inst/sim/tls/ca.pem" ] || fail "the first install put no sim/tls/ca.pem"
before=$(users_files)
# (By name: the programs of each installer are stripped anew, with a new
# time stamp.)
program_names() { (cd "$inst" && find . -type f | LC_ALL=C sort); }
kept=$(program_names | grep -v '^\./sim/tls/')
stop_sim
wine cmd /c "$(winepath -w "$tmp/later/fenlio-$version-setup.exe") /S /D=C:\Program Files\Fenlio" ||
  fail "the upgrade without sim/tls failed (status $?)"
[ ! -e "$inst/sim/tls" ] || fail "the upgrade without sim/tls left $(cd "$inst/sim/tls" && find . | head)"
[ "$(program_names)" = "$kept" ] ||
  fail "the upgrade without sim/tls removed or added other files: $(diff <(echo "$kept") <(program_names))"
[ "$(cat "$inst/notes.txt" "$inst/sim/my-shop.txt")" = $'my notes\r\nmy shop\r' ] ||
  fail "the upgrade without sim/tls changed a user's file in $inst"
! iconv -f UTF-16 -t UTF-8 "$inst/installed-files.txt" | grep -q 'sim\\tls' ||
  fail "$inst/installed-files.txt still lists sim\\tls"
[ "$(cat "$machine/deploy.ini")" = "$changed" ] || fail "the upgrade without sim/tls replaced the changed $machine/deploy.ini"
[ "$(users_files)" = "$before" ] || fail "the upgrade without sim/tls changed the users' files"
# That version has no certificate for the simulator's https listener.
start_sim "$inst/fenlio-sim.exe" "$port" --no-tls
cli check-services >"$tmp/check.log" 2>&1 || fail "check-services after the upgrade without sim/tls failed: $(cat "$tmp/check.log")"
say "an upgrade without sim\\tls removed it; a user's files in the folder and the changed deploy.ini stay"

# ---- an install folder that cannot be written ----
# A drive nothing can be written to, as a CD's: R: on /proc, which refuses
# new files even to root. (A path under a file NSIS itself takes for no
# path at all, and installs into the folder it knows instead.)
ln -sfn /proc "$WINEPREFIX/dosdevices/r:"
status=0
setup_line '/S /D=R:\只读 盘\Fenlio' || status=$?
[ "$status" -eq 2 ] || fail "an install into a folder that cannot be written ended with status $status, not 2"
[ "$(wine reg query 'HKLM\Software\Fenlio' /v InstallDir | tr -d '\r' | awk '/InstallDir/ { $1 = $2 = ""; print substr($0, 3) }')" = 'C:\Program Files\Fenlio' ] ||
  fail "the refused install changed the install folder in the registry"
say "an install folder that cannot be written is refused (status 2)"

# ---- uninstall ----
before=$(users_files)
stop_sim
wine "$inst/uninstall.exe" /S || fail "the silent uninstall failed (status $?)"
# The uninstaller runs on as a copy of itself in %TEMP% (NSIS names it
# Au_.exe or Un_A.exe), so wait for that copy to end.
for _ in $(seq 1 300); do
  [ -e "$inst/uninstall.exe" ] || pgrep -f 'Au_\.exe|Un_[A-Z]\.exe' >/dev/null || break
  sleep 0.1
done
left=$(cd "$inst" && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')
[ "$left" = "./notes.txt ./sim ./sim/my-shop.txt " ] || fail "the uninstall left in $inst, besides the user's files: $left"
[ "$(cat "$inst/notes.txt")" = $'my notes\r' ] || fail "the uninstall changed the user's $inst/notes.txt"
[ ! -e "$menu/Fenlio 模拟服务.lnk" ] && [ ! -e "$menu/Fenlio.lnk" ] || fail "the uninstall left a Start-menu entry"
! wine reg query "$uninstall_key" >/dev/null 2>&1 || fail "the uninstall left its registry entry"
[ "$(users_files)" = "$before" ] || fail "the uninstall touched the users' files"
[ "$(cat "$machine/deploy.ini")" = "$changed" ] || fail "the uninstall removed the changed $machine/deploy.ini"
say "uninstalled: the program files went, the users' files and the changed deploy.ini stay"

# ---- the zip, unpacked where a path holds Chinese characters and blanks ----
unzip -q "$zip" -d "$c/绿色 软件" || fail "unzip of $zip failed"
portable="$c/绿色 软件/fenlio-$version-win64"
wportable='C:\绿色 软件\fenlio-'"$version"'-win64'
start_sim "$portable/fenlio-sim.exe"
sed -i "s/:8931/:$port/g" "$portable/deploy.ini"
wine "$portable/fenlio-cli.exe" check-services >"$tmp/check.log" 2>&1 ||
  fail "check-services from the unpacked zip failed: $(cat "$tmp/check.log")"
wine "$portable/fenlio-cli.exe" collect --mode shop "http://shop1.fenlio.localhost:$port/" --list "$wportable\\items.txt" \
  >"$tmp/collect.log" 2>&1 || fail "collect from the unpacked zip failed: $(cat "$tmp/collect.log")"
wine "$portable/fenlio-cli.exe" export-xls "$wportable\\items.txt" >"$tmp/xls.log" 2>&1 ||
  fail "export-xls from the unpacked zip failed: $(cat "$tmp/xls.log")"
for f in items.txt temp.xlsx; do [ -s "$portable/$f" ] || fail "the portable folder holds no $f"; done
say "the zip's fenlio-cli.exe works from $wportable, its files beside it"
