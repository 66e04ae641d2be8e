#!/usr/bin/env bash
# CPU per request and requests per second of the daemon's inline static
# answers against nginx serving the same /vorda.css bytes as a file, both on
# 127.0.0.1, measured with wrk in the same run at 8 and 32 connections.
#
#   bench/static_vs_nginx.sh [path/to/vorda-rc]     (a Release build)
#
# CPU per request is the server's utime+stime (from /proc/<pid>/stat, nginx's
# master and workers together) over the run, divided by the requests wrk
# completed. Goal: the daemon at most 1.1x nginx's CPU per request.
#
# Environment: DURATION (seconds per run, default 10), THREADS (wrk
# threads, default 2), ROUNDS (default 3: daemon and nginx runs alternate,
# and the median of the per-round ratios counts, since a shared machine
# drifts between runs), NGINX_WORKERS (default 1: one process, like the
# daemon's one I/O thread), ACCEPT_ENCODING (sent by wrk; default none, so
# both send the plain bytes).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-${VORDA_RC_BIN:-$here/build/vorda-rc}}
duration=${DURATION:-10}
threads=${THREADS:-2}
rounds=${ROUNDS:-3}
nginx_workers=${NGINX_WORKERS:-1}
accept_encoding=${ACCEPT_ENCODING:-}

for tool in wrk nginx curl python3; do
  command -v "$tool" >/dev/null || { echo "$0 needs $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "no executable at $bin (build first or pass its path)" >&2; exit 1; }

work=$(mktemp -d /tmp/vorda-bench-static.XXXXXX)
daemon_pid=""
nginx_pid=""
cleanup() {
  set +e
  [ -n "$daemon_pid" ] && kill "$daemon_pid" 2>/dev/null && wait "$daemon_pid" 2>/dev/null
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  TMUX_TMPDIR=$work/tmux tmux kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

wait_for() {
  for _ in $(seq 1 100); do
    curl -fsS -o /dev/null "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing answered at $1" >&2
  return 1
}

# Clock ticks of user and system time of a process and its threads.
ticks_of() {
  awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0
}
# The same for nginx: its master and every worker.
nginx_ticks() {
  local total=0 pid
  for pid in $nginx_pid $(pgrep -P "$nginx_pid" 2>/dev/null); do
    total=$((total + $(ticks_of "$pid")))
  done
  echo "$total"
}
daemon_ticks() { ticks_of "$daemon_pid"; }

# The daemon, with a private HOME and tmux socket directory; its watchdog
# ticks are rare enough not to show in a 10 s run.
mkdir -p "$work/home" "$work/tmux" "$work/www" "$work/nginx"
daemon_port=$(free_port)
env -u TMUX -u VSCODE_PROXY_URI HOME="$work/home" TMUX_TMPDIR="$work/tmux" \
  "$bin" start --port "$daemon_port" >"$work/daemon.out" 2>/dev/null &
daemon_pid=$!
wait_for "http://127.0.0.1:$daemon_port/vorda.css"

curl -fsS -o "$work/www/vorda.css" "http://127.0.0.1:$daemon_port/vorda.css"
chmod -R a+rX "$work/www"
chmod a+x "$work"
nginx_port=$(free_port)
user_line=""
[ "$(id -u)" = 0 ] && user_line="user nobody nogroup;"
cat >"$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes $nginx_workers;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  types { text/css css; }
  etag on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    charset utf-8;
    charset_types text/css;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
wait_for "http://127.0.0.1:$nginx_port/vorda.css"

cmp -s <(curl -fsS "http://127.0.0.1:$daemon_port/vorda.css") \
       <(curl -fsS "http://127.0.0.1:$nginx_port/vorda.css") ||
  { echo "nginx and the daemon serve different bytes" >&2; exit 1; }

wrk_args=()
[ -n "$accept_encoding" ] && wrk_args=(-H "Accept-Encoding: $accept_encoding")

# One run: prints "requests ticks".
measure() {
  local url=$1 connections=$2 ticks_fn=$3 before after requests
  before=$($ticks_fn)
  requests=$(wrk -t"$threads" -c"$connections" -d"${duration}s" "${wrk_args[@]}" "$url" |
    awk '/requests in/ {print $1} /Non-2xx/ {print "non-2xx answers: " $0 > "/dev/stderr"}')
  after=$($ticks_fn)
  echo "$requests $((after - before))"
}

echo "wrk -t$threads -d${duration}s, $(nproc) CPUs, nginx worker_processes $nginx_workers, $rounds rounds, load $(cut -d' ' -f1-3 /proc/loadavg)"
results=()
for connections in 8 32; do
  for round in $(seq 1 "$rounds"); do
    read -r dr dt < <(measure "http://127.0.0.1:$daemon_port/vorda.css" "$connections" daemon_ticks)
    read -r nr nt < <(measure "http://127.0.0.1:$nginx_port/vorda.css" "$connections" nginx_ticks)
    results+=("$connections $round $dr $dt $nr $nt")
  done
done

python3 - "$duration" "$(getconf CLK_TCK)" "${results[@]}" <<'PY'
import statistics, sys
duration = float(sys.argv[1])
tck = float(sys.argv[2])
rows = [list(map(float, r.split())) for r in sys.argv[3:]]
print(f"{'conns':>5} {'round':>5} {'daemon req/s':>13} {'nginx req/s':>12} {'daemon us/req':>14} {'nginx us/req':>13} {'cpu ratio':>10} {'rps ratio':>10}")
verdicts = []
for conns in sorted({int(r[0]) for r in rows}):
    cpu_ratios, rps_ratios = [], []
    for c, rnd, dr, dt, nr, nt in (r for r in rows if int(r[0]) == conns):
        d_us = dt / tck / dr * 1e6 if dr else float('nan')
        n_us = nt / tck / nr * 1e6 if nr else float('nan')
        cpu_ratios.append(d_us / n_us if n_us else float('nan'))
        rps_ratios.append(dr / nr if nr else float('nan'))
        print(f"{conns:5d} {int(rnd):5d} {dr / duration:13.0f} {nr / duration:12.0f} {d_us:14.2f} {n_us:13.2f} {cpu_ratios[-1]:10.2f} {rps_ratios[-1]:10.2f}")
    cpu = statistics.median(cpu_ratios)
    rps = statistics.median(rps_ratios)
    verdicts.append(cpu <= 1.1)
    print(f"  {conns} connections, median: CPU per request {cpu:.2f}x nginx (goal <= 1.10: {'met' if cpu <= 1.1 else 'NOT met'}), requests/s {rps:.2f}x nginx")
print("CPU per request is server time only (wrk runs on the same cores); a busy machine adds noise to both sides alike.")
PY
