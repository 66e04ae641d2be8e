#!/usr/bin/env bash
# Changes poll: 20 pollers on GET /api/changes of one session whose working
# directory is a repository of 10,000 files, for 20 s. Counts the git runs
# the daemon makes (a counting `git` first on its PATH), checks that an
# unchanged poll is a 304, and sets the daemon's CPU (its own plus its git
# children's) against running `git status` once per poll, measured in the
# same run.   bench/changes_poll.sh [BUILD_DIR] [SECONDS] [POLLERS] [INTERVAL]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ "$build" = /* ]] || build="$here/$build"
secs=${2:-20}
pollers=${3:-20}
interval=${4:-1}
files=10000
real_git=$(command -v git)

root=$(mktemp -d)
daemon_pid=""
cleanup() {
  [[ -n "$daemon_pid" ]] && kill "$daemon_pid" 2>/dev/null && wait "$daemon_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# utime+stime of a process itself, and of its reaped children, in clock ticks.
cpu_self() { awk '{print $14 + $15}' "/proc/$1/stat"; }
cpu_children() { awk '{print $16 + $17}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

export HOME="$root/home" TMUX_TMPDIR="$root/tmux" GIT_CONFIG_NOSYSTEM=1
export GIT_AUTHOR_NAME=bench GIT_AUTHOR_EMAIL=bench@example.invalid
export GIT_COMMITTER_NAME=bench GIT_COMMITTER_EMAIL=bench@example.invalid
unset TMUX
mkdir -p "$HOME" "$TMUX_TMPDIR" "$root/bin"

# The repository: 10,000 files in 100 directories, 30 of them then edited,
# one deleted and 5 new files left untracked.
repo="$root/repo"
python3 - "$repo" "$files" <<'PY'
import os, sys
repo, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(repo, f"dir{i % 100:03d}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"file{i:05d}.txt"), "w") as f:
        f.write("".join(f"line {j} of file {i}\n" for j in range(20)))
PY
git -C "$repo" init -q -b main
git -C "$repo" add -A
git -C "$repo" commit -q -m "10,000 files"
for i in $(seq 0 29); do
  printf 'edited line\n' >>"$repo/dir$(printf %03d $((i % 100)))/file$(printf %05d "$i").txt"
done
rm "$repo/dir099/file09999.txt"
for i in $(seq 1 5); do printf 'new %s\n' "$i" >"$repo/untracked-$i.txt"; done
git -C "$repo" status >/dev/null  # refresh the index's stat data once, as a user's git would

# The counting git: one line per run, then the real one.
cat >"$root/bin/git" <<SH
#!/bin/sh
echo "\$(date +%s.%N) \$*" >>"$root/git-runs.log"
exec "$real_git" "\$@"
SH
chmod +x "$root/bin/git"
: >"$root/git-runs.log"

now=$(date -u +%Y-%m-%dT%H:%M:%SZ)
mkdir -p "$HOME/.vorda-rc"
cat >"$HOME/.vorda-rc/state.json" <<JSON
{"sessions": [{"tmux_name": "vorda-bench", "label": "bench", "label_slug": "bench",
  "created_at": "$now", "last_activity": "$now", "keepalive": false, "rc_url": null,
  "last_pane_size": 0, "mode": "chat", "transcript_uuid": null, "pre_spawn_jsonls": null,
  "cwd": "$repo"}], "qx_squad_disabled_at": null, "threads_cse": {}}
JSON

port=$(free_port)
PATH="$root/bin:$PATH" VORDA_RC_WATCHDOG_INTERVAL_SECS=3600 \
  "$build/vorda-rc" start --port "$port" >"$root/daemon.log" 2>&1 &
daemon_pid=$!
for _ in $(seq 100); do curl -fs "http://127.0.0.1:$port/vorda.css" >/dev/null && break; sleep 0.1; done
url_path="/api/changes?tmux_name=vorda-bench"
url="http://127.0.0.1:$port$url_path"

# An unchanged poll is a 304.
tag=$(curl -fsS -D - -o "$root/first.json" "$url" | awk 'tolower($1)=="etag:" {print $2}' | tr -d '\r')
second=$(curl -sS -o /dev/null -w '%{http_code}' -H "If-None-Match: $tag" "$url")
echo "answer: $(python3 -c 'import json,sys; j=json.load(open(sys.argv[1])); print(j["totals"])' "$root/first.json"), ETag $tag"
echo "unchanged poll with If-None-Match: HTTP $second"
[[ "$second" == 304 ]] || { echo "FAIL: expected 304"; exit 1; }
sleep 2.1  # let the first look at the tree age out, so the poll starts cold

: >"$root/git-runs.log"
self0=$(cpu_self "$daemon_pid"); kids0=$(cpu_children "$daemon_pid")
start=$(date +%s.%N)
result=$(python3 "$here/bench/changes_poll.py" "$port" "$url_path" "$pollers" "$secs" "$interval")
elapsed=$(python3 -c "import time; print(time.time() - $start)")
self1=$(cpu_self "$daemon_pid"); kids1=$(cpu_children "$daemon_pid")
echo "pollers: $pollers x every ${interval}s for ${secs}s: $result"

python3 - "$root/git-runs.log" "$elapsed" <<'PY'
import sys
runs = [l.split(" ", 1) for l in open(sys.argv[1]) if l.strip()]
elapsed = float(sys.argv[2])
status = sorted(float(t) for t, args in runs if " status " in f" {args} ")
gaps = [b - a for a, b in zip(status, status[1:])]
print(f"git processes: {len(runs)} ({len(status)} looks at the tree, each a status"
      f" and a diff --numstat) in {elapsed:.1f}s")
print(f"looks per 2 s: {2 * len(status) / elapsed:.2f} (limit 1.00);"
      f" smallest gap between looks: {min(gaps):.2f}s" if gaps else "fewer than two looks")
# The wrapper stamps a run when git starts, a moment after the daemon
# decided to run it; on a loaded machine that moment varies by a few
# hundred milliseconds, so a gap is allowed 0.3 s of it.
if gaps and min(gaps) < 1.7:
    print("FAIL: two looks at the tree less than 2 s apart")
    sys.exit(1)
PY

polls=$(python3 -c "import json,sys; print(json.loads(sys.argv[1])['polls'])" "$result")
# The baseline: what polling without the cache would cost, `git status`
# once per poll. A sample of 40 runs, scaled to the number of polls.
sample=40
base_cpu=$(python3 - "$real_git" "$repo" "$sample" <<'PY'
import resource, subprocess, sys
git, repo, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
for _ in range(n):
    subprocess.run([git, "-C", repo, "status", "--porcelain=v2", "--branch", "-z",
                    "--untracked-files=all"], stdout=subprocess.DEVNULL, check=True,
                   env={"GIT_OPTIONAL_LOCKS": "0", "PATH": "/usr/bin:/bin", "HOME": "/nonexistent"})
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(r.ru_utime + r.ru_stime)
PY
)
python3 - "$self0" "$self1" "$kids0" "$kids1" "$hz" "$polls" "$sample" "$base_cpu" <<'PY'
import sys
self0, self1, kids0, kids1, hz, polls, sample = map(int, sys.argv[1:8])
base_sample = float(sys.argv[8])
daemon = (self1 - self0) / hz
git = (kids1 - kids0) / hz
base = base_sample / sample * polls
print(f"daemon CPU: {daemon:.2f}s itself + {git:.2f}s in its git children = {daemon + git:.2f}s for {polls} polls")
print(f"baseline, git status once per poll: {base_sample / sample * 1000:.1f} ms each,"
      f" {base:.2f}s for {polls} polls (from {sample} runs)")
print(f"ratio daemon/baseline CPU: {(daemon + git) / base:.3f}" if base > 0 else "baseline too small to measure")
PY
grep -c '^\[req\] GET /api/changes' "$root/daemon.log" | sed 's/^/requests logged by the daemon: /'
