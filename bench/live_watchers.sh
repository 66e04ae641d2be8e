#!/usr/bin/env bash
# Live watchers: 20 pages watching one live transcript.
#   bench/live_watchers.sh [BUILD_DIR] [SECONDS=60]
# Twenty watcher threads poll once per second, each on its own kept-alive
# connection: the conversation and the session's thread list. An appender
# adds one ~2 KB assistant record per second to a cached transcript just
# under 32 MiB. Two runs of SECONDS each, from the same file:
#   tagged  the conversation as ?since=<held>&rev=<rev> with If-None-Match
#           of the last tag, the thread list with If-None-Match;
#   full    plain GETs of both, as pages polled before.
# Each watcher's first fetch (the whole conversation) happens before the
# measured window: the figures are those of the steady state.
# Measured: the daemon's CPU share (its threads' run time from
# /proc/<pid>/task/*/schedstat over wall time, 100% = one core), the bytes
# of both answers of one poll (status line, headers and body), and the p99
# answer time of single requests. The full load may not be kept up with
# (fewer polls in the window); CPU per poll compares the runs regardless.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ "$build" = /* ]] || build="$here/$build"
seconds=${2:-60}
source "$here/bench/lib/live_env.sh"
mkdir -p "$HOME/.vorda-rc"
cut_32mib "$root/base.jsonl"
# One chat session bound to the transcript.
cat >"$HOME/.vorda-rc/state.json" <<'JSON'
{"sessions":[{"tmux_name":"bench-watch","label":"watch","label_slug":"watch",
"created_at":"2026-04-27T10:00:00Z","last_activity":"2026-04-27T10:00:00Z",
"keepalive":false,"rc_url":null,"last_pane_size":0,"mode":"interactive",
"transcript_uuid":"bench","pre_spawn_jsonls":null}],
"qx_squad_disabled_at":null,"threads_cse":{"bench":"cse_bench"}}
JSON

start_daemon

python3 - "$port" "$daemon_pid" "$seconds" "$root/base.jsonl" "$projects/bench.jsonl" <<'PY'
import glob, http.client, json, os, shutil, sys, threading, time

port, pid, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
base_file, live_file = sys.argv[4], sys.argv[5]
WATCHERS = 20
CONVERSATION = "/api/conversation/bench"
THREADS = "/api/conversation/threads?tmux_name=bench-watch"


def cpu_ns():
    total = 0
    for path in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            total += int(open(path).read().split()[0])
        except (OSError, ValueError, IndexError):
            pass  # a thread that ended between the glob and the read
    return total


class Watcher:
    """One page: a kept-alive connection, the turns it holds and its tags."""

    def __init__(self, tagged):
        self.tagged = tagged
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        self.held, self.rev, self.tag, self.threads_tag = 0, None, None, None
        self.latencies, self.poll_bytes, self.errors, self.reconnects = [], [], 0, 0

    def get(self, target, tag):
        headers = {"If-None-Match": tag} if tag else {}
        start = time.perf_counter()
        try:
            self.conn.request("GET", target, headers=headers)
            r = self.conn.getresponse()
        except (http.client.RemoteDisconnected, ConnectionError):
            # The daemon closed the kept-alive connection (idle too long
            # during the warm-up): ask again on a new one, as browsers do.
            self.reconnects += 1
            self.conn.close()
            start = time.perf_counter()
            self.conn.request("GET", target, headers=headers)
            r = self.conn.getresponse()
        body = r.read()
        elapsed = time.perf_counter() - start
        # What came over the wire: status line, header lines, blank line, body.
        head = len(f"HTTP/1.1 {r.status} {r.reason}\r\n") + 2
        head += sum(len(k) + len(v) + 4 for k, v in r.getheaders())
        if r.status not in (200, 304):
            self.errors += 1
        return r, body, elapsed, head + len(body)

    def poll(self, measured):
        if self.tagged:
            target = f"{CONVERSATION}?since={self.held}"
            if self.rev:
                target += f"&rev={self.rev}"
            r, body, t1, b1 = self.get(target, self.tag)
            if r.status == 200:
                delta = json.loads(body)
                self.held = delta["start"] + len(delta["turns"])
                self.rev = delta["rev"]
                self.tag = r.getheader("ETag")
            r, _, t2, b2 = self.get(THREADS, self.threads_tag)
            if r.status == 200:
                self.threads_tag = r.getheader("ETag")
        else:
            _, _, t1, b1 = self.get(CONVERSATION, None)
            _, _, t2, b2 = self.get(THREADS, None)
        if measured:
            self.latencies += [t1, t2]
            self.poll_bytes.append(b1 + b2)


def run(tagged):
    # The same file for both runs: a copy renamed in is a new file, read
    # whole once before the window opens.
    shutil.copyfile(base_file, live_file + ".tmp")
    os.rename(live_file + ".tmp", live_file)
    watchers = [Watcher(tagged) for _ in range(WATCHERS)]
    for w in watchers:
        w.poll(measured=False)
    stop = threading.Event()
    t0 = time.monotonic() + 0.5

    def appender():
        n, next_at = 0, t0
        fd = os.open(live_file, os.O_WRONLY | os.O_APPEND)
        try:
            while not stop.is_set():
                time.sleep(max(0.0, next_at - time.monotonic()))
                n += 1
                os.write(fd, record(n))  # one write: readers never see half a line
                next_at += 1.0
        finally:
            os.close(fd)

    def watch(i, w):
        next_at = t0 + i / WATCHERS  # pages are not in step with each other
        while not stop.is_set():
            time.sleep(max(0.0, next_at - time.monotonic()))
            if stop.is_set():
                break
            w.poll(measured=True)
            next_at += 1.0

    threads = [threading.Thread(target=appender)]
    threads += [threading.Thread(target=watch, args=(i, w)) for i, w in enumerate(watchers)]
    time.sleep(max(0.0, t0 - time.monotonic()))
    cpu0, wall0 = cpu_ns(), time.monotonic()
    for t in threads:
        t.start()
    time.sleep(seconds)
    stop.set()
    for t in threads:
        t.join()
    cpu1, wall1 = cpu_ns(), time.monotonic()
    latencies = sorted(x for w in watchers for x in w.latencies)
    polls = [b for w in watchers for b in w.poll_bytes]
    return {
        "cpu": 100.0 * (cpu1 - cpu0) / ((wall1 - wall0) * 1e9),
        # The full load is not always kept up with; per poll compares the
        # work of one poll whatever the rate.
        "cpu_poll": (cpu1 - cpu0) / 1e6 / max(1, len(polls)),
        "bytes": sum(polls) / max(1, len(polls)),
        "p99": 1000 * latencies[min(len(latencies) - 1, int(0.99 * len(latencies)))] if latencies else float("nan"),
        "polls": len(polls),
        "errors": sum(w.errors for w in watchers),
        "reconnects": sum(w.reconnects for w in watchers),
    }


def record(n):
    """A ~2 KB assistant reply as the assistant CLI writes it, one line."""
    text = ("Done: the reader now resumes from the last whole line, and the "
            "cache keeps the offsets of every turn. ") * 18
    rec = {"parentUuid": f"w-{n - 1}", "isSidechain": False, "userType": "external",
           "cwd": "/home/vorda/project", "sessionId": "bench-session", "version": "2.1.0",
           "gitBranch": "main", "type": "assistant", "uuid": f"w-{n}",
           "timestamp": time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime()),
           "requestId": f"req_{n:024d}",
           "message": {"id": f"msg_watch_{n:020d}", "type": "message", "role": "assistant",
                       "model": "claude-opus-4", "content": [{"type": "text", "text": text[:1500]}],
                       "stop_reason": "end_turn", "stop_sequence": None,
                       "usage": {"input_tokens": 4, "cache_creation_input_tokens": 312,
                                 "cache_read_input_tokens": 48211, "output_tokens": 402}}}
    return (json.dumps(rec, separators=(",", ":")) + "\n").encode()


results = {"tagged": run(True), "full": run(False)}
t, f = results["tagged"], results["full"]
print(f"live watchers: {WATCHERS} watchers polling once a second, one ~{len(record(1))}-byte "
      f"record appended per second, {seconds:g} s per run, "
      f"file {os.path.getsize(base_file)} bytes at the start")
print(f"{'':24}{'tagged+delta':>16}{'full':>16}{'tagged/full':>14}")
rows = [("daemon CPU share %", "cpu", "{:.2f}"), ("daemon CPU ms per poll", "cpu_poll", "{:.2f}"), ("bytes per poll", "bytes", "{:.0f}"),
        ("p99 answer ms", "p99", "{:.2f}"), ("polls measured", "polls", "{:d}"),
        ("failed answers", "errors", "{:d}"), ("reconnections", "reconnects", "{:d}")]
for label, key, fmt in rows:
    ratio = f"{100 * t[key] / f[key]:.3f}%" if key in ("cpu", "cpu_poll", "bytes", "p99") and f[key] else ""
    print(f"{label:24}{fmt.format(t[key]):>16}{fmt.format(f[key]):>16}{ratio:>14}")
PY
