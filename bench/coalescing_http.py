#!/usr/bin/env python3
"""Coalescing through the running daemon: 16 concurrent GETs of one uncached
transcript against one cold GET, with the parses counted from the bytes the
daemon read (/proc/<pid>/io: one parse reads the file once).

    bench/coalescing_http.py [path/to/vorda-rc] [transcript.jsonl]

Each round touches the transcript (a new modification time makes the cached
entry stale), then times one GET; touches it again and times 16 GETs sent at
once from 16 threads of this process, each on its own connection. One
warm-up round, then the medians of five. A GET here includes writing the
whole answer to its client, so the 16-GET time also holds 16 copies of the
answer crossing the loopback: the same burst against the cached answer is
timed too, and the difference is what the shared parse added. The
in-process benchmark (bench/coalescing.sh) measures the coalescing alone.
"""
import http.client
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "build", "vorda-rc")
DATA = os.environ.get("BENCH_DATA", "/tmp/vorda-bench")
SOURCE = sys.argv[2] if len(sys.argv) > 2 else os.path.join(DATA, "small-8.jsonl")
UUID = "bench"
CONCURRENT = 16
WARM_UP = 1
ROUNDS = 5


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_bytes(pid):
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    raise RuntimeError("no rchar in /proc/<pid>/io")


def get(port, results, index, start):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    conn.connect()
    start.wait()
    conn.request("GET", f"/api/conversation/{UUID}")
    response = conn.getresponse()
    body = response.read()
    results[index] = (response.status, len(body))
    conn.close()


def timed_gets(port, n):
    results = [None] * n
    start = threading.Event()
    threads = [threading.Thread(target=get, args=(port, results, i, start)) for i in range(n)]
    for t in threads:
        t.start()
    time.sleep(0.05)  # every connection open and waiting
    t0 = time.perf_counter()
    start.set()
    for t in threads:
        t.join()
    elapsed = (time.perf_counter() - t0) * 1e3
    if any(r is None or r[0] != 200 for r in results):
        raise RuntimeError(f"a GET failed: {results}")
    return elapsed, results[0][1]


def main():
    if not os.path.exists(SOURCE):
        subprocess.run([sys.executable, os.path.join(HERE, "bench", "gen_transcripts.py"), DATA, "1", "8", "32"],
                       check=True, stdout=subprocess.DEVNULL)
    root = tempfile.mkdtemp(prefix="vorda-bench-coalesce.")
    daemon = None
    try:
        projects = os.path.join(root, "home", ".claude", "projects", "-home-vorda-project")
        os.makedirs(projects)
        os.makedirs(os.path.join(root, "tmux"))
        path = os.path.join(projects, f"{UUID}.jsonl")
        shutil.copyfile(SOURCE, path)
        size = os.path.getsize(path)
        port = free_port()
        env = {k: v for k, v in os.environ.items() if k not in ("TMUX", "VSCODE_PROXY_URI")}
        env.update(HOME=os.path.join(root, "home"), TMUX_TMPDIR=os.path.join(root, "tmux"))
        daemon = subprocess.Popen([BIN, "start", "--port", str(port)], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                break
            except OSError:
                time.sleep(0.05)

        cold_ms, all_ms, cached_ms, parses = [], [], [], []
        answer = 0
        for round_index in range(WARM_UP + ROUNDS):
            os.utime(path, ns=(time.time_ns(), time.time_ns()))
            cold, answer = timed_gets(port, 1)
            os.utime(path, ns=(time.time_ns(), time.time_ns()))
            before = read_bytes(daemon.pid)
            many, _ = timed_gets(port, CONCURRENT)
            after = read_bytes(daemon.pid)
            # The same burst once the answer is cached: what sending 16
            # answers costs without any parse.
            cached, _ = timed_gets(port, CONCURRENT)
            if round_index < WARM_UP:
                continue
            cold_ms.append(cold)
            all_ms.append(many)
            cached_ms.append(cached)
            parses.append(round((after - before) / size))

        cold, many = statistics.median(cold_ms), statistics.median(all_ms)
        print(f"transcript {size / 1048576:.1f} MiB, answer {answer / 1e6:.2f} MB, {ROUNDS} rounds after {WARM_UP} warm-up")
        print(f"parses per round of {CONCURRENT} concurrent GETs: {parses}")
        print(f"one cold GET:            median {cold:7.1f} ms   ({' '.join(f'{x:.1f}' for x in cold_ms)})")
        print(f"{CONCURRENT} concurrent GETs:     median {many:7.1f} ms   ({' '.join(f'{x:.1f}' for x in all_ms)})")
        cached = statistics.median(cached_ms)
        print(f"{CONCURRENT} GETs, already cached: median {cached:7.1f} ms   ({' '.join(f'{x:.1f}' for x in cached_ms)})")
        ratio = many / cold
        verdict = "met" if ratio <= 1.2 and all(p == 1 for p in parses) else "NOT met"
        print(f"ratio {CONCURRENT} GETs / one GET: {ratio:.2f} (goal: one parse and <= 1.2: {verdict})")
        print(f"the parse they shared: {many - cached:.1f} ms over sending the cached answers, "
              f"against {cold:.1f} ms for one cold GET")
    finally:
        if daemon is not None:
            daemon.terminate()
            daemon.wait()
        subprocess.run(["tmux", "kill-server"], env={**os.environ, "TMUX_TMPDIR": os.path.join(root, "tmux")},
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
