#!/usr/bin/env bash
# Sets up, builds and runs every test: unit tests under AddressSanitizer and
# UBSan; unit, integration and browser tests against an optimised Release
# build. Every build here treats warnings as errors. Ends with one
# "N passed, N failed" line.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
"$here/scripts/setup.sh" --browser || { echo "setup failed"; echo "0 passed, 1 failed"; exit 1; }

. "$here/scripts/ctest_totals.sh"
log_dir=$(mktemp -d)
trap 'rm -rf "$log_dir"' EXIT

common=(-DVORDA_WERROR=ON)
if command -v ccache >/dev/null 2>&1; then
  common+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

if ! "$here/scripts/build.sh" build-asan "${common[@]}" -DVORDA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug; then
  echo "sanitizer build failed"; failed=$((failed + 1))
else
  # The multi-process state stress test runs in the normal build only: under
  # the sanitizers it takes minutes and reaches no code the others miss.
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest -L unit -E StateStressTest --output-on-failure -j2) 2>&1 | tee "$log_dir/asan.txt"
  count "$log_dir/asan.txt"
fi

# The worker pool, I/O thread, accept loop and watchdog under
# ThreadSanitizer: unit tests and the daemon's concurrency tests.
"$here/scripts/tsan.sh" 2>&1 | tee "$log_dir/tsan.txt"
count_plain "$log_dir/tsan.txt"

# Release, so that the optimiser's own warnings are seen and fail the build.
if ! "$here/scripts/build.sh" build "${common[@]}" -DCMAKE_BUILD_TYPE=Release -DVORDA_BROWSER_TESTS=ON; then
  echo "build failed"; failed=$((failed + 1))
else
  (cd build && ctest --output-on-failure -j2 --timeout 900) 2>&1 | tee "$log_dir/main.txt"
  count "$log_dir/main.txt"
fi

# Every parser that takes outside bytes, briefly under libFuzzer (clang, so
# this is also the clang build with warnings as errors).
if bash "$here/scripts/fuzz.sh" 20; then
  passed=$((passed + 1))
else
  echo "fuzzing failed or found a fault"; failed=$((failed + 1))
fi

echo
echo "${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
