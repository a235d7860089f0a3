#!/usr/bin/env bash
# Builds the Debian package from the normal build (build/) and checks it with
# lintian:
#   scripts/package.sh            -> build/fenlio_<version>_amd64.deb
#   scripts/package.sh --check    the same, then installs it with apt-get, runs
#                                 the programs from /usr/bin and removes it again
# The normal build is RelWithDebInfo (-O2, NDEBUG); CPack strips the programs,
# so the package holds what a separate Release build would, without a second
# build of everything.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: scripts/package.sh [--check]" >&2; exit 2 ;;
esac

scripts/install-deps.sh
scripts/build.sh default
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)
deb="$root/build/fenlio_${version}_amd64.deb"
rm -f "$deb"
(cd build && cpack -G DEB >/dev/null)
[ -f "$deb" ] || { echo "package: cpack did not write $deb" >&2; exit 1; }
echo "package: $deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
# Errors fail; the warnings are listed.
lintian --fail-on error --tag-display-limit 0 "$deb"
echo "package: lintian found no errors"
[ "$check" -eq 1 ] || exit 0

# --- Install, use from /usr/bin, remove. ---
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
apt_opts=(-y -q --no-install-recommends -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)
# installed, config-files (removed, /etc/fenlio kept) or not-installed.
before=$(dpkg-query -W -f='${db:Status-Status}' fenlio 2>/dev/null || true)
[ -n "$before" ] || before=not-installed

tmp=$(mktemp -d)
pids=()
finish() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then echo "package: process $pid did not end" >&2; status=1; fi
  done
  case "$before" in
    installed) ;;  # it was there before: leave it installed
    config-files) "${sudo_cmd[@]}" apt-get remove "${apt_opts[@]}" fenlio >/dev/null || status=1 ;;
    *) "${sudo_cmd[@]}" apt-get purge "${apt_opts[@]}" fenlio >/dev/null || status=1 ;;
  esac
  rm -rf "$tmp"
  exit "$status"
}
trap finish EXIT
fail() { echo "package: $*" >&2; exit 1; }

"${sudo_cmd[@]}" apt-get install "${apt_opts[@]}" "$deb" >/dev/null
for f in /usr/bin/fenlio /usr/bin/fenlio-cli /usr/bin/fenlio-sim /etc/fenlio/deploy.ini \
         /usr/share/applications/fenlio.desktop /usr/share/icons/hicolor/48x48/apps/fenlio.png \
         /usr/share/doc/fenlio/copyright /usr/share/fenlio/sim/items; do
  [ -e "$f" ] || fail "$f is not installed"
done
[ ! -e /usr/bin/deploy.ini ] || fail "/usr/bin/deploy.ini exists: the installed programs would act as a build folder"

# A user of our own: nothing of the real user's is read or written.
mkdir -p "$tmp/home" "$tmp/config/fenlio" "$tmp/work"
cd "$tmp/work"
# env execs the program, so $! of a started one is the program itself.
as_user=(env -u FENLIO_DEPLOY HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data")
run() { "${as_user[@]}" "$@"; }

[ "$(run /usr/bin/fenlio-cli --version)" = "Fenlio $version" ] || fail "fenlio-cli --version is not \"Fenlio $version\""
[ "$(run /usr/bin/fenlio --version)" = "Fenlio $version" ] || fail "fenlio --version is not \"Fenlio $version\""
help=$(run /usr/bin/fenlio-cli --help) || fail "fenlio-cli --help failed"
grep -q "/etc/fenlio/deploy.ini" <<< "$help" || fail "fenlio-cli --help does not name /etc/fenlio/deploy.ini"

# The installed simulator, on a free port, with its installed data.
"${as_user[@]}" /usr/bin/fenlio-sim --port 0 > "$tmp/sim.log" 2>&1 &
pids+=($!)
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/sim.log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "fenlio-sim did not start: $(cat "$tmp/sim.log")"
sed "s/:8931/:$port/g" /etc/fenlio/deploy.ini > "$tmp/config/fenlio/deploy.ini"

# deploy.ini from the user's configuration folder, then from FENLIO_DEPLOY.
run /usr/bin/fenlio-cli check-services || fail "check-services with ~/.config/fenlio/deploy.ini failed"
mv "$tmp/config/fenlio/deploy.ini" "$tmp/deploy-env.ini"
run env FENLIO_DEPLOY="$tmp/deploy-env.ini" /usr/bin/fenlio-cli check-services ||
  fail "check-services with FENLIO_DEPLOY failed"

# The window, under a virtual display, until it shows.
cp "$tmp/deploy-env.ini" "$tmp/config/fenlio/deploy.ini"
exec 3> "$tmp/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 > "$tmp/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
display=""
for _ in $(seq 1 100); do
  display=$(head -n1 "$tmp/display" 2>/dev/null || true)
  [ -n "$display" ] && break
  sleep 0.1
done
[ -n "$display" ] || fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"
"${as_user[@]}" DISPLAY=":$display" QT_QPA_PLATFORM=xcb /usr/bin/fenlio > "$tmp/fenlio.log" 2>&1 &
pids+=($!)
shown=0
for _ in $(seq 1 300); do
  if DISPLAY=":$display" xwininfo -name "Fenlio V$version" 2>/dev/null | grep -q "IsViewable"; then
    shown=1
    break
  fi
  sleep 0.1
done
[ "$shown" -eq 1 ] || fail "the window \"Fenlio V$version\" did not show: $(cat "$tmp/fenlio.log")"
echo "package: the window \"Fenlio V$version\" shows on display :$display"

# An installed program keeps its files in the user's folders, never in /usr/bin.
[ ! -e /usr/bin/options ] || fail "/usr/bin/options was written"
echo "package: installed, used from /usr/bin and checked"
