#!/usr/bin/env bash
# Cached poll: wrk against GET /api/conversation/<uuid> of a cached 8 MiB
# transcript, and against nginx serving the same response bytes as a static
# file, in the same run.   bench/cached_poll.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ "$build" = /* ]] || build="$here/$build"
secs=${2:-10}
data=${BENCH_DATA:-/tmp/vorda-bench}
[[ -f "$data/.complete" ]] || { python3 "$here/bench/gen_transcripts.py" "$data" 1 8 32 >/dev/null; touch "$data/.complete"; }

root=$(mktemp -d)
daemon_pid=""
nginx_pid=""
cleanup() {
  [[ -n "$daemon_pid" ]] && kill "$daemon_pid" 2>/dev/null && wait "$daemon_pid" 2>/dev/null || true
  [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

export HOME="$root/home" TMUX_TMPDIR="$root/tmux"
unset TMUX
mkdir -p "$HOME/.claude/projects/-home-vorda-project" "$TMUX_TMPDIR"
cp "$data/small-8.jsonl" "$HOME/.claude/projects/-home-vorda-project/bench.jsonl"

port=$(free_port)
"$build/vorda-rc" start --port "$port" >"$root/daemon.log" 2>&1 &
daemon_pid=$!
for _ in $(seq 100); do curl -fs "http://127.0.0.1:$port/vorda.css" >/dev/null && break; sleep 0.1; done
url="http://127.0.0.1:$port/api/conversation/bench"
mkdir -p "$root/www"
curl -fs "$url" -o "$root/www/bench.json"   # fills the cache; the static copy
echo "response: $(stat -c %s "$root/www/bench.json") bytes"

nport=$(free_port)
cat >"$root/nginx.conf" <<CONF
user root root;
worker_processes auto;
daemon off;
pid $root/nginx.pid;
error_log $root/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $root/tmp;
  proxy_temp_path $root/tmp;
  fastcgi_temp_path $root/tmp;
  uwsgi_temp_path $root/tmp;
  scgi_temp_path $root/tmp;
  types { }
  default_type "application/json; charset=utf-8";
  server { listen 127.0.0.1:$nport; root $root/www; }
}
CONF
mkdir -p "$root/tmp"
nginx -c "$root/nginx.conf" -p "$root" &
nginx_pid=$!
for _ in $(seq 100); do curl -fs "http://127.0.0.1:$nport/bench.json" -o /dev/null && break; sleep 0.1; done
cmp <(curl -fs "http://127.0.0.1:$nport/bench.json") "$root/www/bench.json"

rps() { wrk -t2 -c8 -d"${secs}s" "$1" | awk '/Requests\/sec/ {print $2}'; }
daemon_rps=$(rps "$url")
nginx_rps=$(rps "http://127.0.0.1:$nport/bench.json")
echo "vorda-rc cached poll: $daemon_rps req/s"
echo "nginx static file:    $nginx_rps req/s"
python3 -c "print(f'ratio vorda-rc/nginx: {float($daemon_rps)/float($nginx_rps):.2f}')"
