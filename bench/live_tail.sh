#!/usr/bin/env bash
# Live tail: what a poll costs once a transcript is cached.
#   bench/live_tail.sh [BUILD_DIR] [REPEATS]
# 1. Append poll: one ~2 KB record appended to a cached transcript just
#    under 32 MiB, then GET; the daemon's CPU for that GET against a cold
#    parse of the same file (CPU from /proc/<pid>/task/*/schedstat).
# 2. Unchanged poll: bytes on the wire (headers and body) of a GET with
#    If-None-Match against the full answer.
# 3. Session lists: 16 concurrent GET /api/sessions with 100 tmux sessions;
#    tmux list-sessions calls counted by a logging tmux in front of the
#    real one.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ "$build" = /* ]] || build="$here/$build"
repeats=${2:-9}
source "$here/bench/lib/live_env.sh"
mkdir -p "$root/bin"
cut_32mib "$projects/bench.jsonl"

real_tmux=$(command -v tmux)
cat >"$root/bin/tmux" <<SH
#!/bin/sh
[ "\$1" = list-sessions ] && echo call >>"$root/list-calls"
exec "$real_tmux" "\$@"
SH
chmod +x "$root/bin/tmux"
export PATH="$root/bin:$PATH"

start_daemon
base="http://127.0.0.1:$port"
url="$base/api/conversation/bench"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

record() {  # one ~2 KB assistant record
  python3 -c 'import json,sys; print(json.dumps({"type":"assistant","message":{"id":"m%s"%sys.argv[1],"role":"assistant","content":[{"type":"text","text":"x"*2000}]}}))' "$1"
}

cold=()
for i in $(seq "$repeats"); do
  # A copy renamed over it is a new file: read whole.
  cp "$projects/bench.jsonl" "$projects/bench.tmp" && mv "$projects/bench.tmp" "$projects/bench.jsonl"
  before=$(cpu_ns); curl -fs "$url" -o /dev/null; after=$(cpu_ns)
  cold+=($(( (after - before) / 1000 )))
done
# The last cold reading is cached: each append is read on from its end.
append=()
for i in $(seq "$repeats"); do
  record "$i" >>"$projects/bench.jsonl"
  before=$(cpu_ns); curl -fs "$url" -o /dev/null; after=$(cpu_ns)
  append+=($(( (after - before) / 1000 )))
done
cold_us=$(printf '%s\n' "${cold[@]}" | median)
append_us=$(printf '%s\n' "${append[@]}" | median)
echo "append poll: GET after a 2 KB append ${append_us} us CPU; cold parse ${cold_us} us CPU; ratio $(awk -v a="$append_us" -v c="$cold_us" 'BEGIN{printf "%.2f%%", 100*a/c}')"
echo "  (file $(stat -c %s "$projects/bench.jsonl") bytes, medians of $repeats)"

full=$(curl -fs -o /dev/null -w '%{size_header} %{size_download}' "$url")
tag=$(curl -fs -D - -o /dev/null "$url" | tr -d '\r' | awk -F': ' 'tolower($1)=="etag"{print $2}')
not_modified=$(curl -s -o /dev/null -H "If-None-Match: $tag" -w '%{http_code} %{size_header} %{size_download}' "$url")
echo "unchanged poll: full answer $(awk '{print $1+$2}' <<<"$full") bytes; with If-None-Match: status $(cut -d' ' -f1 <<<"$not_modified"), $(awk '{print $2+$3}' <<<"$not_modified") bytes"

for i in $(seq 100); do tmux new-session -d -s "bench-$i" "sleep 600"; done
: >"$root/list-calls"
# Sixteen connections opened first, then sixteen requests sent together.
python3 - "$port" <<'PY'
import http.client, sys, threading
conns = [http.client.HTTPConnection("127.0.0.1", int(sys.argv[1])) for _ in range(16)]
for c in conns: c.connect()
go = threading.Barrier(16)
def ask(c):
    go.wait()
    c.request("GET", "/api/sessions")
    r = c.getresponse(); r.read(); assert r.status == 200
threads = [threading.Thread(target=ask, args=(c,)) for c in conns]
for t in threads: t.start()
for t in threads: t.join()
PY
echo "session lists: 16 concurrent GET /api/sessions with 100 sessions -> $(wc -l <"$root/list-calls") tmux list-sessions"
