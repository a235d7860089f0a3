#!/usr/bin/env bash
# Builds the benchmarks (Release, build-bench/) and runs them one after another.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
jobs=${FENLIO_JOBS:-2}
status=0

# The generation run: 1000 items, first with a fixed latency on every gateway
# call and picture, then through the simulator's round-trip relay at 20, 50
# and 100 ms over http and https (FENLIO_RUN_BENCH_RTTS changes the list).
cmake --build build-bench --target fenlio_run_bench -j"$jobs"
build-bench/bin/fenlio_run_bench --items 1000 --latency-ms "${FENLIO_RUN_BENCH_LATENCY_MS:-50}" || status=1
for rtt in ${FENLIO_RUN_BENCH_RTTS:-20 50 100}; do
  build-bench/bin/fenlio_run_bench --items 1000 --rtt-ms "$rtt" || status=1
  build-bench/bin/fenlio_run_bench --items 1000 --rtt-ms "$rtt" --https || status=1
done

# The listing collector: a 100-page shop crawl with a fixed latency per page
# and through the relay, extraction on 1 MB pages of each layout beside
# grep -P, a hostile 5 MB page.
cmake --build build-bench --target fenlio_crawl_bench -j"$jobs"
build-bench/bin/fenlio_crawl_bench --latency-ms="${FENLIO_CRAWL_BENCH_LATENCY_MS:-100}" || status=1

# The record of what was copied at a million items.
cmake --build build-bench --target fenlio_store_bench -j"$jobs"
build-bench/bin/fenlio_store_bench || status=1

exit $status
