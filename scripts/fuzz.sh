#!/usr/bin/env bash
# Builds the libFuzzer targets under tests/fuzz with clang and runs each one
# for the given number of seconds (default 25) on a scratch copy of its seed
# corpus; new inputs never land in the source tree. Prints one line per
# target and exits non-zero when any target found a crash, a hang or a
# sanitizer report (the input is kept under build-fuzz/findings/).
# Never reads standard input.
#
#   scripts/fuzz.sh [seconds] [target...]
# FUZZ_BUILD_DIR picks another build directory (default build-fuzz).
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
exec </dev/null

seconds=${1:-25}
shift $(( $# > 0 ? 1 : 0 ))
case "$seconds" in
  ''|*[!0-9]*) echo "fuzz.sh: seconds must be a whole number, got '$seconds'" >&2; exit 2 ;;
esac

for tool in clang clang++ cmake ninja; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "fuzz.sh: '$tool' is missing (Debian packages: clang libclang-rt-14-dev cmake ninja-build)" >&2
    exit 1
  fi
done
# libFuzzer's runtime ships separately from the compiler on Debian.
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer - -o /dev/null >/dev/null 2>&1; then
  echo "fuzz.sh: clang++ cannot link -fsanitize=fuzzer: libFuzzer is missing (Debian package libclang-rt-14-dev)" >&2
  exit 1
fi

build=${FUZZ_BUILD_DIR:-$here/build-fuzz}
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Cached objects are keyed on paths relative to the clone (see build.sh).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
export CCACHE_NOHASHDIR=1
if ! CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORDA_FUZZ=ON -DVORDA_TESTS=OFF -DVORDA_WERROR=ON \
    "${launcher[@]}" >"$build.configure.log" 2>&1; then
  cat "$build.configure.log" >&2
  echo "fuzz.sh: configure failed" >&2
  exit 1
fi
rm -f "$build.configure.log"
if ! ninja -C "$build" -j "${FUZZ_JOBS:-2}" vorda_fuzz_targets; then
  echo "fuzz.sh: build failed" >&2
  exit 1
fi

if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for source in "$here"/tests/fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The targets write the files they parse; memory-backed storage keeps that
# from dominating the run.
scratch=$work
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm
findings=$build/findings
mkdir -p "$findings"

failed=0
results=()
for target in "${targets[@]}"; do
  binary=$build/$target
  seeds=$here/tests/fuzz/corpus/$target
  if [ ! -x "$binary" ] || [ ! -d "$seeds" ]; then
    results+=("$target: MISSING (no binary or no corpus at tests/fuzz/corpus/$target)")
    failed=1
    continue
  fi
  corpus=$work/$target
  mkdir -p "$corpus"
  cp "$seeds"/* "$corpus"/
  log=$build/$target.log
  # The HTTP target waits on sockets, so its inputs get longer to run.
  timeout=5
  [ "$target" = http_request_fuzz ] && timeout=25
  TMPDIR=$scratch ASAN_OPTIONS=detect_leaks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$binary" "$corpus" -max_total_time="$seconds" -timeout="$timeout" \
      -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 \
      -artifact_prefix="$findings/$target-" >"$log" 2>&1
  status=$?
  stats=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE|INITED)' "$log" | tail -n 1)
  execs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log" | tail -n 1)
  speed=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+).*/\1/p' "$log" | tail -n 1)
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$stats")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$stats")
  if [ "$status" -eq 0 ]; then
    results+=("$target: ok  execs=${execs:-?} exec/s=${speed:-?} cov=${cov:-?} ft=${ft:-?}")
  else
    failed=1
    artifact=$(sed -nE 's/.*Test unit written to (.*)$/\1/p' "$log" | tail -n 1)
    results+=("$target: FAILED (exit $status) input=${artifact:-none} log=$log")
    grep -E 'ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error|fuzz property violated' "$log" | head -n 3 | sed 's/^/    /' >&2
  fi
done

echo
for line in "${results[@]}"; do echo "$line"; done
exit "$failed"
