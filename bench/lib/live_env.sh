# Set-up shared by the live-tail benchmarks; sourced after `here` and
# `build` are set. Gives an isolated HOME and tmux server under a temporary
# root that is removed on exit (with the daemon in `daemon_pid`, if any),
# the generated bench transcripts in `data`, `projects` (the transcripts
# directory the daemon reads) and `start_daemon`.
data=${BENCH_DATA:-/tmp/vorda-bench}
[[ -f "$data/.complete" ]] || { python3 "$here/bench/gen_transcripts.py" "$data" 1 8 32 >/dev/null; touch "$data/.complete"; }

root=$(mktemp -d)
daemon_pid=""
cleanup() {
  [[ -n "$daemon_pid" ]] && kill "$daemon_pid" 2>/dev/null && wait "$daemon_pid" 2>/dev/null || true
  tmux kill-server 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
# Starts the daemon on a port it binds itself (sets `port` and `daemon_pid`,
# the port read from its listening line) and waits until it answers; its
# output goes to $root/daemon.log.
start_daemon() {
  "$build/vorda-rc" start --port 0 >"$root/daemon.log" 2>&1 &
  daemon_pid=$!
  local _
  port=""
  for _ in $(seq 100); do
    [[ -z "$port" ]] && port=$(sed -nE 's|.*daemon listening on http://[^ ]+:([0-9]+)$|\1|p' "$root/daemon.log")
    [[ -n "$port" ]] && curl -fs "http://127.0.0.1:$port/vorda.css" >/dev/null && return 0
    sleep 0.1
  done
  echo "the daemon did not answer; its log:" >&2
  cat "$root/daemon.log" >&2
  return 1
}

export HOME="$root/home" TMUX_TMPDIR="$root/tmux"
unset TMUX
projects="$HOME/.claude/projects/-home-vorda-project"
mkdir -p "$projects" "$TMUX_TMPDIR"

# Whole lines of the 32 MiB bench transcript into $1, leaving room under
# the size cap for the records a run appends.
cut_32mib() {
  python3 - "$data/small-32.jsonl" "$1" <<'PY'
import sys
limit = 32 * 1024 * 1024 - 256 * 1024
src = open(sys.argv[1], 'rb').read()
cut = src.rfind(b'\n', 0, limit) + 1
open(sys.argv[2], 'wb').write(src[:cut])
PY
}

# CPU the daemon's threads have used so far, in nanoseconds.
cpu_ns() {
  local total=0 t
  for t in /proc/"$daemon_pid"/task/*/schedstat; do
    read -r run _ <"$t" && total=$((total + run))
  done
  echo "$total"
}
