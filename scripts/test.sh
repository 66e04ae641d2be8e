#!/usr/bin/env bash
# Sets up, builds and runs the tests in one AddressSanitizer + UBSan tree
# (build-asan, Debug): the unit tests first, then the integration tests,
# then the browser tests, so that the quickest failures show first. Only
# the multi-process stress tests wait for the Release stage of --all.
#
#   scripts/test.sh [--all] [STAGE...]
#
# --all adds the ThreadSanitizer run (scripts/tsan.sh), the optimised Release
# build (build) with its unit tests and the stress tests (with every test
# when the integration and browser stages do not also run), and every fuzz
# target for 20 s (scripts/fuzz.sh). CI runs --all. Every build here treats
# warnings as errors. Naming stages runs only those, in the order above:
# unit, integration, browser, tsan, release, fuzz. VORDA_TEST_FILTER narrows
# the ctest stages to the tests whose names match that regular expression.
#
# Every stage prints its time; the run ends with one "N passed, N failed"
# line and fails if any test, build or stage failed.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

all=0
stages=()
for arg in "$@"; do
  case "$arg" in
    --all) all=1 ;;
    unit|integration|browser|tsan|release|fuzz) stages+=("$arg") ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "test.sh: unknown argument '$arg'" >&2; exit 2 ;;
  esac
done
if [ "${#stages[@]}" -eq 0 ]; then
  stages=(unit integration browser)
  [ "$all" = 1 ] && stages+=(tsan release fuzz)
fi
wants() {
  local s
  for s in "${stages[@]}"; do [ "$s" = "$1" ] && return 0; done
  return 1
}

# Object files are cached by content relative to the clone, so a fresh
# clone in another directory, or a worktree, hits the same cache entries.
export CCACHE_BASEDIR="$here"
export CCACHE_NOHASHDIR=1
# Precompiled headers: ccache may reuse objects built with one.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"

. "$here/scripts/ctest_totals.sh"
log_dir=$(mktemp -d)
trap 'rm -rf "$log_dir"' EXIT
run_start=$SECONDS

# stage NAME COMMAND...: runs one stage and prints how long it took.
stage() {
  local name=$1 start=$SECONDS status
  shift
  echo
  echo "=== ${name}"
  "$@"
  status=$?
  echo "=== ${name}: $((SECONDS - start)) s$([ "$status" -ne 0 ] && echo ", failed")"
  return "$status"
}

setup_args=()
if wants browser || wants release; then setup_args+=(--browser); fi
if ! stage setup "$here/scripts/setup.sh" "${setup_args[@]}"; then
  echo "setup failed"; echo "0 passed, 1 failed"; exit 1
fi

common=(-DVORDA_WERROR=ON -DVORDA_BROWSER_TESTS=ON)
if command -v ccache >/dev/null 2>&1; then
  common+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
ctest_filter=()
[ -n "${VORDA_TEST_FILTER:-}" ] && ctest_filter=(-R "$VORDA_TEST_FILTER")

# ctest_stage NAME DIR ARGS...: runs ctest in DIR and adds its summary to the
# totals.
ctest_stage() {
  local name=$1 dir=$2
  shift 2
  (cd "$dir" && ctest --output-on-failure "${ctest_filter[@]}" "$@") 2>&1 |
    tee "$log_dir/$name.txt"
  # A filter that leaves a stage empty is not a failure.
  if grep -q '^No tests were found' "$log_dir/$name.txt"; then return 0; fi
  local before=$failed
  count "$log_dir/$name.txt"
  [ "$failed" -eq "$before" ]
}

if wants unit || wants integration || wants browser; then
  if ! stage "build (AddressSanitizer + UBSan, Debug)" "$here/scripts/build.sh" build-asan \
      "${common[@]}" -DVORDA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug; then
    echo "sanitizer build failed"; failed=$((failed + 1))
  else
    export ASAN_OPTIONS=detect_leaks=1
    export UBSAN_OPTIONS=print_stacktrace=1
    # Tests that bound the daemon's memory allow for the sanitizer's shadow.
    export VORDA_SANITIZER=address
    # The multi-process stress tests (label `stress`) run in the Release
    # stage of --all: they fork writers that meet only through the state
    # file's lock and renames, which the sanitizers do not watch, and under
    # them they take minutes.
    wants unit && stage unit ctest_stage unit build-asan -L unit -LE stress -j2
    wants integration && stage integration ctest_stage integration build-asan \
      -L integration -j2 --timeout 900
    wants browser && stage browser ctest_stage browser build-asan -L browser --timeout 900
    unset ASAN_OPTIONS UBSAN_OPTIONS VORDA_SANITIZER
  fi
fi

# The worker pool, I/O thread, accept loop and watchdog under
# ThreadSanitizer: unit tests and the daemon's concurrency tests.
if wants tsan; then
  tsan_stage() { "$here/scripts/tsan.sh" 2>&1 | tee "$log_dir/tsan.txt"; }
  stage tsan tsan_stage
  count_plain "$log_dir/tsan.txt"
fi

# Release, so that the optimiser's own warnings are seen and fail the build,
# and the executable users run is the one tested.
if wants release; then
  if ! stage "build (Release)" "$here/scripts/build.sh" build "${common[@]}" \
      -DCMAKE_BUILD_TYPE=Release; then
    echo "Release build failed"; failed=$((failed + 1))
  else
    # The integration and browser tests ran against the sanitised build
    # already; here the unit tests run again optimised, with the
    # multi-process stress tests. Named alone, the stage runs every test.
    release_tests=()
    if wants integration && wants browser; then release_tests=(-L unit); fi
    stage release ctest_stage release build "${release_tests[@]}" -j2 --timeout 900
  fi
fi

# Every parser that takes outside bytes, briefly under libFuzzer (clang, so
# this is also the clang build with warnings as errors).
if wants fuzz; then
  if stage fuzz bash "$here/scripts/fuzz.sh" 20; then
    passed=$((passed + 1))
  else
    echo "fuzzing failed or found a fault"; failed=$((failed + 1))
  fi
fi

echo
echo "=== total: $((SECONDS - run_start)) s"
echo "${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
