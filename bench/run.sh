#!/usr/bin/env bash
# Builds the benchmarks (Release, build-bench/) and runs them one after another.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
jobs=${FENLIO_JOBS:-2}
status=0

# The generation run: 1000 items, a fixed latency on every gateway call and picture.
cmake --build build-bench --target fenlio_run_bench -j"$jobs"
build-bench/bin/fenlio_run_bench --items 1000 --latency-ms "${FENLIO_RUN_BENCH_LATENCY_MS:-50}" || status=1

exit $status
