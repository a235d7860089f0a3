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
failed=()

# fail STAGE [BUILD]: notes a stage that failed; with its build folder, the
# tests that failed there are named again at the end, where a log's tail is read.
fail() {
  failed+=("$1")
  local list=${2:+$2/Testing/Temporary/LastTestsFailed.log}
  if [ -n "$list" ] && [ -s "$list" ]; then
    failed+=("$(sed 's/^/    failed: /' "$list")")
  fi
}

stage() { echo; echo "=== $* (at ${SECONDS}s) ==="; }

stage "normal build"
scripts/build.sh default
(cd build && ctest -j "$jobs" --timeout 300) || fail "normal build: tests" build

stage "Windows build under wine"
scripts/windows.sh || fail "Windows build under wine" build-windows

stage "Debian package (lintian, install, run from /usr/bin, remove)"
scripts/package.sh --check || fail "Debian package"

stage "address and undefined-behaviour sanitizers"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
scripts/build.sh asan
(cd build-asan && ctest -j "$jobs" --timeout 600) || fail "sanitizers: tests" build-asan

stage "thread sanitizer (concurrent tests)"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitizer/tsan.supp"
scripts/build.sh tsan
(cd build-tsan && ctest -j "$jobs" -L concurrency --timeout 600) || fail "thread sanitizer: tests" build-tsan

stage "fuzz targets"
cmake --preset fuzz >/dev/null
cmake --build build-fuzz --target fuzzers -j "$jobs"
scripts/run-fuzzers.sh build-fuzz 30 || fail "fuzz targets"

echo
echo "scripts/test.sh: finished in ${SECONDS}s"
if [ ${#failed[@]} -ne 0 ]; then
  echo "scripts/test.sh: some stages failed:"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
echo "scripts/test.sh: every stage passed"
