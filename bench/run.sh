#!/usr/bin/env bash
# Builds the benchmarks (Release, build-bench/) and runs them one after another.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
jobs=${FENLIO_JOBS:-2}
status=0

# The generation run: 1000 items (FENLIO_RUN_BENCH_ITEMS), first with a fixed
# latency on every gateway call and picture, then through the simulator's
# round-trip relay at 20, 50 and 100 ms (FENLIO_RUN_BENCH_RTTS) over http and
# https, with and without description pictures. Each relayed run also runs
# FENLIO_RUN_BENCH_COMPARE items (default 100) with the pictures fetched one
# at a time, as before, and prints how the two compare.
cmake --build build-bench --target fenlio_run_bench -j"$jobs"
items=${FENLIO_RUN_BENCH_ITEMS:-1000}
compare=${FENLIO_RUN_BENCH_COMPARE:-100}
build-bench/bin/fenlio_run_bench --items "$items" --latency-ms "${FENLIO_RUN_BENCH_LATENCY_MS:-50}" || status=1
for rtt in ${FENLIO_RUN_BENCH_RTTS:-20 50 100}; do
  for scheme in "" --https; do
    for desc in "" --no-desc; do
      # shellcheck disable=SC2086
      build-bench/bin/fenlio_run_bench --items "$items" --rtt-ms "$rtt" $scheme $desc --compare "$compare" || status=1
    done
  done
done

# The paced run: a known allowance of FENLIO_RUN_BENCH_PER_MINUTE calls (default
# 60) per credential a 6-s "minute", the simulator holding the gateway to it,
# 300 items through the relay at 50 ms: its time against calls / rate, and
# the limited answers it met (none, when it keeps to the allowance).
build-bench/bin/fenlio_run_bench --items 300 --rtt-ms 50 --no-desc --per-minute "${FENLIO_RUN_BENCH_PER_MINUTE:-60}" \
  --minute-seconds 6 || status=1
# Held: every credential banned until a 30-s "day" turns; the CPU a wait costs.
build-bench/bin/fenlio_run_bench --items 4 --rtt-ms 50 --no-desc --held-day 30 || status=1

# The listing collector: a 100-page shop crawl with a fixed latency per page
# and through the relay, extraction on 1 MB pages of each layout beside
# grep -P, a hostile 5 MB page.
cmake --build build-bench --target fenlio_crawl_bench -j"$jobs"
build-bench/bin/fenlio_crawl_bench --latency-ms="${FENLIO_CRAWL_BENCH_LATENCY_MS:-100}" || status=1

# The record of what was copied at a million items.
cmake --build build-bench --target fenlio_store_bench -j"$jobs"
build-bench/bin/fenlio_store_bench || status=1

# The watch run where nothing is new, then with new items in every tenth
# shop, 100 and 500 shops through the relay at 100 ms
# (FENLIO_WATCH_BENCH_SHOPS, FENLIO_WATCH_BENCH_RTT_MS).
cmake --build build-bench --target fenlio-cli fenlio-sim -j"$jobs"
bench/watch_bench.sh build-bench || status=1

# The spreadsheet copy of a 100,000-row list (FENLIO_XLSX_BENCH_ROWS).
cmake --build build-bench --target fenlio_xlsx_bench -j"$jobs"
build-bench/bin/fenlio_xlsx_bench --rows "${FENLIO_XLSX_BENCH_ROWS:-100000}" || status=1

# The run's journal: finishing an item, the earlier text format beside SQLite.
cmake --build build-bench --target fenlio_journal_bench -j"$jobs"
build-bench/bin/fenlio_journal_bench || status=1

# Repair of 100 failed pictures through the relay at 100 ms beside fetching
# them together (FENLIO_REPAIR_BENCH_RTT_MS, FENLIO_REPAIR_BENCH_ITEMS).
bench/repair_bench.sh build-bench || status=1

exit $status
