#!/usr/bin/env bash
# The watch run where nothing is new, through fenlio-sim's round-trip relay:
# SHOPS shops (FENLIO_WATCH_BENCH_SHOPS, default "100 500") of one listing
# page each, all listing the same catalogue items. A first run copies those
# items once; the run measured then finds nothing new in any shop. Its time
# is set beside two limits made from what the relay saw for the shops (a new
# connection costs one round trip, each request on it one more; the bytes'
# own time through the relay is left out): every shop read one after
# another, and five shops read at once.
# Usage: bench/watch_bench.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build-bench}
rtt=${FENLIO_WATCH_BENCH_RTT_MS:-100}
port=${FENLIO_WATCH_BENCH_PORT:-8971}
work=$(mktemp -d)
sim=
trap '[ -n "$sim" ] && kill "$sim" 2>/dev/null; rm -rf "$work"' EXIT
at=".fenlio.localhost:$port"
printf '[services]\r\ncredential_base=http://cred%s/zorv_api\r\ngateway=http://gw%s\r\nitem_host=item%s\r\nmall_item_host=detail%s\r\nhelp_page=http://help%s/help.htm\r\nfailed_help_page=http://help%s/failed.htm\r\n[credentials]\r\nkey_rotation=3\r\nsecret_rotation=11\r\n' \
  "$at" "$at" "$at" "$at" "$at" "$at" >"$work/deploy.ini"
cli() { "$build/bin/fenlio-cli" --deploy "$work/deploy.ini" --options "$work/options.ini" --store "$db" "$@"; }
start_sim() {
  "$build/bin/fenlio-sim" --port "$port" --no-tls --rtt-ms "$rtt" >"$work/sim.log" 2>&1 &
  sim=$!
  sleep 0.5
}
stop_sim() {
  kill -TERM "$sim"
  wait "$sim" || true
  sim=
}

for shops in ${FENLIO_WATCH_BENCH_SHOPS:-100 500}; do
  db="$work/shops$shops.db"
  for i in $(seq 1 "$shops"); do cli watch add "http://shop1-t1-n$i$at/" >/dev/null; done
  start_sim
  cli watch run --out-dir "$work/out" >/dev/null 2>&1 || true
  stop_sim
  start_sim
  begin=$(date +%s.%N)
  cli watch run --out-dir "$work/out" >"$work/out.txt" 2>"$work/err.txt" || true
  end=$(date +%s.%N)
  stop_sim
  connections=$(sed -n 's/.*relay http: \([0-9]*\) connections.*/\1/p' "$work/sim.log")
  requests=$(sed -n 's/.*connections, \([0-9]*\) requests.*/\1/p' "$work/sim.log")
  calls=$(grep -c "开始下载 第" "$work/err.txt" || true)
  nothing=$(grep -c "没有新宝贝" "$work/out.txt" || true)
  # One connection and its request are the credential document's.
  serial=$(echo "($connections - 1 + $requests - 1) * $rtt / 1000" | bc -l)
  took=$(echo "$end - $begin" | bc -l)
  printf 'watch run, nothing new, %d shops, relay %d ms: %.2f s; gateway calls %d; shops with nothing new %d; connections %d, requests %d\n' \
    "$shops" "$rtt" "$took" "$calls" "$nothing" "$connections" "$requests"
  printf '  limits: one shop after another %.2f s (%.2f x), five at once %.2f s (%.2f x)\n' \
    "$serial" "$(echo "$took / $serial" | bc -l)" "$(echo "$serial / 5" | bc -l)" "$(echo "$took / ($serial / 5)" | bc -l)"
done
