#!/usr/bin/env bash
# Builds the ThreadSanitizer tree (build-tsan) and runs, under it, every unit
# test and the integration tests that drive a running daemon's threads at
# once: the worker pool, I/O thread and accept loop (daemon_http,
# daemon_lifecycle), the turn cache and its coalescing (conversation), the
# pending-input table and transcript claims (chat_input, chat_threads), and
# watchdog ticks against handlers and the CLI on the state lock (watchdog).
# Any sanitizer report fails the run, also one from a process whose exit
# status no test looks at. Ends with one "N passed, N failed" line.
set -uo pipefail
exec </dev/null
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build_dir=build-tsan

# The multi-process stress tests (label `stress`) only fork writers; they
# reach no shared in-process structure and take minutes under the sanitizer.
integration_files='daemon_http|daemon_lifecycle|conversation|chat_input|chat_threads|watchdog'

log_dir=$(mktemp -d)
trap 'rm -rf "$log_dir"' EXIT
. "$here/scripts/ctest_totals.sh"
finish() {
  echo
  echo "${passed} passed, ${failed} failed"
  [ "$failed" -eq 0 ]
  exit
}

# libtsan keeps its shadow memory at fixed addresses, which kernels with
# more than 28 bits of mmap randomisation may hand out to the program: it
# then dies at start-up with "unexpected memory mapping". Such kernels get
# randomisation turned off for this run's processes only (inherited by
# every child), not for the machine.
run=()
rnd_bits=$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)
if [ "$rnd_bits" -gt 28 ]; then
  run=(setarch "$(uname -m)" -R)
  if ! "${run[@]}" true; then
    echo "mmap randomisation is ${rnd_bits} bits and setarch -R is not permitted here;"
    echo "ThreadSanitizer needs 'sysctl vm.mmap_rnd_bits=28' on this machine."
    failed=1
    finish
  fi
fi

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
# The build runs the unit test binary to list its tests, so it needs the
# same treatment as the tests.
if ! "${run[@]}" "$here/scripts/build.sh" "$build_dir" -DVORDA_TSAN=ON \
    -DCMAKE_BUILD_TYPE=Debug -DVORDA_WERROR=ON "${launcher[@]}"; then
  echo "ThreadSanitizer build failed"
  failed=1
  finish
fi

# A report stops the process that made it (exit status 66) and is written
# to a file of its own under $reports, which must stay empty. io_sync=0:
# by default the sanitizer treats any file or socket write followed by any
# read as an ordering between the two threads, which hid a table left
# unlocked in a trial run; nothing here orders threads through I/O alone.
reports="$log_dir/reports"
mkdir -p "$reports"
export TSAN_OPTIONS="io_sync=0:halt_on_error=1:second_deadlock_stack=1:exitcode=66:log_path=$reports/tsan"
# Fewer sessions per lane in the watchdog race: each CLI call starts a
# sanitised process, and a dozen per lane still overlaps several ticks.
export WATCHDOG_RACE_PER_LANE=12
# Tests that bound the daemon's memory allow for the sanitizer's shadow.
export VORDA_SANITIZER=thread

(cd "$build_dir" && "${run[@]}" ctest -L unit -LE stress \
  --output-on-failure -j2) 2>&1 | tee "$log_dir/unit.txt"
count "$log_dir/unit.txt"

(cd "$build_dir" && "${run[@]}" ctest -L integration \
  -R "^integration\\.(${integration_files})\$" \
  --output-on-failure -j2 --timeout 900) 2>&1 | tee "$log_dir/integration.txt"
count "$log_dir/integration.txt"

shopt -s nullglob
report_files=("$reports"/tsan*)
if [ "${#report_files[@]}" -gt 0 ]; then
  echo
  echo "ThreadSanitizer reports (${#report_files[@]}):"
  for f in "${report_files[@]}"; do
    echo "---- ${f##*/}"
    head -n 80 "$f"
  done
  failed=$((failed + ${#report_files[@]}))
fi
finish
