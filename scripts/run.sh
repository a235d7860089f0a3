#!/usr/bin/env bash
# Installs what is missing, builds, starts the local simulator and runs the
# main job against it: collect a shop into an item list, then generate its
# data package. With a display (or --gui), the desktop program starts too.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh
scripts/build.sh default

bin="$root/build/bin"
port=8931
out="$root/out/demo"
mkdir -p "$out"

sim_pid=""
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true; }
if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  "$bin/fenlio-sim" --port "$port" > "$out/sim.log" 2>&1 &
  sim_pid=$!
  trap cleanup EXIT
  for _ in $(seq 1 50); do
    grep -q "listening" "$out/sim.log" 2>/dev/null && break
    sleep 0.1
  done
fi
echo "run: simulator on 127.0.0.1:$port (deploy.ini beside the programs points there)"

list="$out/items.txt"
package="$out/package.csv"
# The demo starts over each time: its own list, package, pictures and journal.
rm -rf "$list" "$package" "${package%.csv}" "$package.journal"
"$bin/fenlio-cli" check-services
"$bin/fenlio-cli" collect --mode shop "http://shop1.fenlio.localhost:$port/" --list "$list"
set +e
"$bin/fenlio-cli" generate --list "$list" --out "$package"
status=$?
set -e
echo
if [ "$status" -eq 0 ] || [ "$status" -eq 3 ]; then
  echo "run: package written to $package (exit status $status)"
  echo "run: pictures in ${package%.csv}/"
  echo "run: rows that failed are left in $list"
else
  echo "run: no package written (exit status $status); see the lines above"
fi

if [ "${1:-}" = "--gui" ] || [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run: starting the desktop program"
  "$bin/fenlio"
else
  echo "run: no display; start the desktop program with: $bin/fenlio (or scripts/run.sh --gui under a display)"
fi
