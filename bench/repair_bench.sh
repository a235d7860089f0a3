#!/usr/bin/env bash
# Repair of failed pictures through fenlio-sim's round-trip relay: a package
# of ITEMS items (FENLIO_REPAIR_BENCH_ITEMS, default 25) of four pictures
# each, on three picture hosts, every picture failing in the run (its first
# answer is empty) and coming on its next answer. `fenlio-cli repair` fetches
# them again (no gateway call); then curl fetches the same addresses once
# more, 18 at once (a run's six to a host), with no item work at all. Both
# through the relay at R ms (FENLIO_REPAIR_BENCH_RTT_MS, default 100); it
# prints both wall times and their ratio.
# Usage: bench/repair_bench.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build-bench}
rtt=${FENLIO_REPAIR_BENCH_RTT_MS:-100}
items=${FENLIO_REPAIR_BENCH_ITEMS:-25}
port=${FENLIO_REPAIR_BENCH_PORT:-8973}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
sim=
trap '[ -n "$sim" ] && kill "$sim" 2>/dev/null; rm -rf "$work"' EXIT
at=".fenlio.localhost:$port"
# The simulator's deployment, at this port.
sed "s/:8931/:$port/g" "$source_dir/deploy/deploy.ini" >"$work/deploy.ini"
: >"$work/options.ini"
cli() { "$build/bin/fenlio-cli" --deploy "$work/deploy.ini" --options "$work/options.ini" --store "$work/fenlio.db" "$@"; }

# The catalogue, and the items made from one whose three pictures fail once:
# all four pictures fail once, spread over img01 to img03.
cp -r "$source_dir/sim/data" "$work/data"
template="$source_dir/sim/data/items/1000204.xml"
: >"$work/items.txt"
for n in $(seq 1 "$items"); do
  id=$((1000500 + n))
  sed -e "s#1000204#$id#g" \
    -e "s#img01\.{{SIM}}/seq/eo/$id/b.png#img02.{{SIM}}/seq/eo/$id/b.png#" \
    -e "s#img01\.{{SIM}}/seq/eo/$id/red.jpg#img03.{{SIM}}/seq/eo/$id/red.jpg#" \
    -e "s#img01\.{{SIM}}/bao/uploaded/i4/$id/navy.gif#img0$((n % 3 + 1)).{{SIM}}/seq/eo/$id/navy.gif#" \
    "$template" >"$work/data/items/$id.xml"
  printf 'item%d||%d||35.00||http://item%s/item.htm?id=%d\r\n' "$n" "$id" "$at" "$id" >>"$work/items.txt"
done

"$build/bin/fenlio-sim" --port "$port" --no-tls --data "$work/data" --rtt-ms "$rtt" >"$work/sim.log" 2>&1 &
sim=$!
sleep 0.5
cli generate --list "$work/items.txt" --out "$work/p.csv" >"$work/generate.txt" 2>&1 || true
report="$work/p-报告.csv"
grep "图片失败" "$report" | awk -F, '{print $NF}' | tr -d '\r"' >"$work/urls.txt" || true
failed=$(wc -l <"$work/urls.txt")

begin=$(date +%s.%N)
cli repair "$work/p.csv" >"$work/repair.txt" 2>&1 || true
end=$(date +%s.%N)
repair=$(echo "$end - $begin" | bc -l)
said=$(grep -o -m 1 "重新下载图片：.*" "$work/repair.txt" || echo "no closing line: $(tail -n 1 "$work/repair.txt")")

args=()
while read -r url; do args+=(-o /dev/null "$url"); done <"$work/urls.txt"
begin=$(date +%s.%N)
curl --silent --no-progress-meter --fail --parallel --parallel-max 18 "${args[@]}" 2>"$work/curl.txt" ||
  echo "curl failed: $(head -n 1 "$work/curl.txt")"
end=$(date +%s.%N)
together=$(echo "$end - $begin" | bc -l)

printf 'repair of %d failed pictures (%d items), relay %d ms: %s\n' "$failed" "$items" "$rtt" "$said"
printf '  repair %.2f s; the same pictures fetched together (curl, 18 at once) %.2f s; ratio %.2f\n' \
  "$repair" "$together" "$(echo "$repair / $together" | bc -l)"
