#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build,
# the Windows build with its tests under wine, the Debian package made from
# the normal build (installed, used and removed again), the
# address/undefined-behaviour sanitizer build, the thread-sanitizer build of
# the concurrent tests, and the fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh

export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1
jobs=$(nproc)
failed=0

stage() { echo; echo "=== $* (at ${SECONDS}s) ==="; }

stage "normal build"
scripts/build.sh default
(cd build && ctest -j "$jobs" --timeout 300) || failed=1

stage "Windows build under wine"
scripts/windows.sh || failed=1

stage "Debian package (lintian, install, run from /usr/bin, remove)"
scripts/package.sh --check || failed=1

stage "address and undefined-behaviour sanitizers"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
scripts/build.sh asan
(cd build-asan && ctest -j "$jobs" --timeout 600) || failed=1

stage "thread sanitizer (concurrent tests)"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitizer/tsan.supp"
scripts/build.sh tsan
(cd build-tsan && ctest -j "$jobs" -L concurrency --timeout 600) || failed=1

stage "fuzz targets"
cmake --preset fuzz >/dev/null
cmake --build build-fuzz --target fuzzers -j "$jobs"
scripts/run-fuzzers.sh build-fuzz 30 || failed=1

echo
echo "scripts/test.sh: finished in ${SECONDS}s"
if [ "$failed" -ne 0 ]; then
  echo "scripts/test.sh: some stages failed"
  exit 1
fi
echo "scripts/test.sh: every stage passed"
