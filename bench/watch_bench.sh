#!/usr/bin/env bash
# The watch run where nothing is new, through fenlio-sim's round-trip relay:
# SHOPS shops (FENLIO_WATCH_BENCH_SHOPS, default "100 500") of one listing
# page each, all listing the same catalogue items. A first run copies those
# items once; the run measured then finds nothing new in any shop. Its time
# is set beside two limits made from what the relay saw for the shops (a new
# connection costs one round trip, each request on it one more; the bytes'
# own time through the relay is left out): every shop read one after
# another, and five shops read at once.
#
# Then the same number of shops with new items in some of them: one shop in
# FENLIO_WATCH_BENCH_NEW_EVERY (default 10) is a big shop of
# FENLIO_WATCH_BENCH_NEW_ITEMS items of its own (default 20, one picture
# each), among shops whose items were copied before, in each arrangement of
# FENLIO_WATCH_BENCH_ARRANGE (default "spread together last"): spread (every
# tenth shop), together (one block in the middle of the list) and last (one
# block at its end). Its limit is the larger of the reading five shops at
# once (as above, for as many shops) and the gateway's floor for the new
# items (one call each, five at once); it is also set beside the two one
# after the other, and beside what the list's order allows: no new item is
# asked for before its shop is read, so the shops before the first big one
# read five at once, then the new items' floor.
# Usage: bench/watch_bench.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build-bench}
rtt=${FENLIO_WATCH_BENCH_RTT_MS:-100}
port=${FENLIO_WATCH_BENCH_PORT:-8971}
work=$(mktemp -d)
sim=
trap '[ -n "$sim" ] && kill "$sim" 2>/dev/null; [ -n "${FENLIO_WATCH_BENCH_KEEP:-}" ] || rm -rf "$work"' EXIT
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

# The measured watch run, with the simulator started afresh for it: its
# seconds, and what the relay and the log saw.
measure() {
  start_sim
  local begin end
  begin=$(date +%s.%N)
  cli watch run --out-dir "$work/out" >"$work/out.txt" 2>"$work/err.txt" || true
  end=$(date +%s.%N)
  stop_sim
  took=$(echo "$end - $begin" | bc -l)
  connections=$(sed -n 's/.*relay http: \([0-9]*\) connections.*/\1/p' "$work/sim.log")
  requests=$(sed -n 's/.*connections, \([0-9]*\) requests.*/\1/p' "$work/sim.log")
  calls=$(grep -c "线程：[0-9]*  开始下载 第" "$work/err.txt" || true)
  nothing=$(grep -c "没有新宝贝" "$work/out.txt" || true)
}
copy_once() {
  start_sim
  cli watch run --out-dir "$work/out" >/dev/null 2>&1 || true
  stop_sim
}
every=${FENLIO_WATCH_BENCH_NEW_EVERY:-10}
fresh=${FENLIO_WATCH_BENCH_NEW_ITEMS:-20}
# The watch list of the runs with new items, made one shop at a time.
add_plain() { plain=$((plain + 1)); cli watch add "http://shop1-t1-n$plain$at/" >/dev/null; }
add_big() { cli watch add "http://shopbig-n$fresh-f$((($1 - 1) * fresh + 1))$at/" >/dev/null; }
next_second() {
  local second
  second=$(date +%s)
  while [ "$(date +%s)" = "$second" ]; do sleep 0.05; done
}
# Where the big shops stand in the watch list, as ranges of places.
big_places() {
  cli watch list | awk 'function flush() { if (first) out = out (out ? "," : "") (first == last ? first : first "-" last) }
    /shopbig/ { if (first && NR == last + 1) { last = NR; next } flush(); first = last = NR }
    END { flush(); print out }'
}

for shops in ${FENLIO_WATCH_BENCH_SHOPS:-100 500}; do
  db="$work/shops$shops.db"
  for i in $(seq 1 "$shops"); do cli watch add "http://shop1-t1-n$i$at/" >/dev/null; done
  copy_once
  measure
  # One connection and its request are the credential document's.
  serial=$(echo "($connections - 1 + $requests - 1) * $rtt / 1000" | bc -l)
  printf 'watch run, nothing new, %d shops, relay %d ms: %.2f s; gateway calls %d; shops with nothing new %d; connections %d, requests %d\n' \
    "$shops" "$rtt" "$took" "$calls" "$nothing" "$connections" "$requests"
  printf '  limits: one shop after another %.2f s (%.2f x), five at once %.2f s (%.2f x)\n' \
    "$serial" "$(echo "$took / $serial" | bc -l)" "$(echo "$serial / 5" | bc -l)" "$(echo "$took / ($serial / 5)" | bc -l)"

  # New items in one shop of $every. The shops without are copied once
  # first; then, for each arrangement, the watch list is made again from
  # that record with the big shops among them (a shop taken off the list
  # keeps what the record says was copied). The list is in the order shops
  # were added, to the second, and by address within a second (a big shop's
  # sorts after the others').
  base="$work/new$shops.db"
  db=$base
  big=$((shops / every))
  for i in $(seq 1 $((shops - big))); do cli watch add "http://shop1-t1-n$i$at/" >/dev/null; done
  copy_once
  for i in $(seq 1 $((shops - big))); do cli watch remove "http://shop1-t1-n$i$at/" >/dev/null; done
  for arrangement in ${FENLIO_WATCH_BENCH_ARRANGE:-spread together last}; do
    db="$work/new$shops-$arrangement.db"
    cp "$base" "$db"
    plain=0
    case $arrangement in
      spread)
        # Each group of $every in a second of its own, its big shop last.
        for i in $(seq 1 "$shops"); do
          if [ $((i % every)) -eq 0 ]; then add_big $((i / every)); next_second; else add_plain; fi
        done ;;
      together)
        for i in $(seq 1 $(((shops - big) / 2))); do add_plain; done
        for b in $(seq 1 "$big"); do add_big "$b"; done
        next_second
        while [ "$plain" -lt $((shops - big)) ]; do add_plain; done ;;
      last)
        for i in $(seq 1 $((shops - big))); do add_plain; done
        for b in $(seq 1 "$big"); do add_big "$b"; done ;;
      *) echo "watch_bench.sh: unknown arrangement $arrangement" >&2; exit 2 ;;
    esac
    places=$(big_places)
    rm -rf "$work/out"
    measure
    packages=$(find "$work/out" -maxdepth 1 -name '*.csv' ! -name '*-报告.csv' | wc -l)
    # The reading as in the run above (the same number of shops, a page each);
    # the copies at best: one gateway call per new item, five at once.
    read=$(echo "$serial / 5" | bc -l)
    floor=$(echo "$calls * $rtt / 1000 / 5" | bc -l)
    limit=$(echo "if ($read > $floor) $read else $floor" | bc -l)
    # Nor can a shop's items be asked for before it is read: the shops before
    # the first big one read five at once, then the new items' floor.
    first=${places%%[-,]*}
    ordered=$(echo "($first - 1) * $serial / $shops / 5 + $floor" | bc -l)
    printf 'watch run, new items in %d of %d shops (%d each, %s: places %s), relay %d ms: %.2f s; gateway calls %d; packages %d; shops with nothing new %d; connections %d, requests %d\n' \
      "$big" "$shops" "$fresh" "$arrangement" "$places" "$rtt" "$took" "$calls" "$packages" "$nothing" "$connections" "$requests"
    printf '  limits: five shops read at once %.2f s, the new items five calls at once %.2f s; the larger %.2f s (%.2f x), both one after the other %.2f s (%.2f x); the new items after the shops before them %.2f s (%.2f x)\n' \
      "$read" "$floor" "$limit" "$(echo "$took / $limit" | bc -l)" "$(echo "$read + $floor" | bc -l)" "$(echo "$took / ($read + $floor)" | bc -l)" \
      "$ordered" "$(echo "$took / $ordered" | bc -l)"
  done
done
