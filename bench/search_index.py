#!/usr/bin/env python3
"""Search index benchmark: build, query latency and incremental upkeep.

  bench/search_index.py VORDA_RC_BIN [SIZE_MIB]   (default 1024)

Writes SIZE_MIB of transcripts in gen_transcripts.py's shapes (8 MiB each:
real, small, wide, skipped in turn) under a temporary HOME, then prints:

  build    `vorda-rc search` building the index from nothing, in MB/s,
           against one `rg` scan of the same files (goal: < 3 rg scans)
  query    GET /api/search on the daemon, p50/p99 for 1-, 2- and 3-word
           queries, against one `rg` scan for the same words (goal: p99
           <= 50 ms and >= 100x faster than rg)
  upkeep   20 transcripts each appended a record a second for 60 s; the
           CPU share of the daemon's indexing thread (goal: < 5 % of a core)
"""
import importlib.util
import json
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1024 * 1024
FILE_MIB = 8
QUERY_WORDS = ["build", "failed", "linker", "symbol", "module", "transcript",
               "reader", "cache", "thread", "daemon", "main", "find"]


def load_generator():
    generator_module = importlib.util.spec_from_file_location("gen_transcripts",
                                                  os.path.join(HERE, "gen_transcripts.py"))
    gen = importlib.util.module_from_spec(generator_module)
    generator_module.loader.exec_module(gen)
    return gen


def generate(projects, total_mib):
    gen = load_generator()
    shapes = [gen.real, gen.small, gen.wide, gen.skipped]
    files = []
    for n in range(max(1, total_mib // FILE_MIB)):
        path = os.path.join(projects, f"00000000-0000-4000-8000-{n:012d}.jsonl")
        gen.write(path, FILE_MIB * MIB, shapes[n % len(shapes)])
        files.append(path)
    return files


def rg_seconds(words, projects):
    args = ["rg", "-c", "--no-messages"]
    for w in words:
        args += ["-e", w]
    start = time.perf_counter()
    subprocess.run(args + [projects], stdout=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start


def thread_cpu_seconds(pid, name):
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                if f.read().strip() != name:
                    continue
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except FileNotFoundError:
            pass
    return total / os.sysconf("SC_CLK_TCK")


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    total_mib = int(sys.argv[2]) if len(sys.argv) > 2 else 1024
    root = tempfile.mkdtemp(prefix="vorda-search-bench-")
    home = os.path.join(root, "home")
    projects = os.path.join(home, ".claude", "projects", "-home-vorda-project")
    os.makedirs(projects)
    os.makedirs(os.path.join(root, "tmux"), mode=0o700)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("VORDA_") and k not in ("TMUX", "TMUX_PANE")}
    env.update(HOME=home, TMUX_TMPDIR=os.path.join(root, "tmux"), NO_COLOR="1")
    daemon = None
    try:
        print(f"generating {total_mib} MiB of transcripts ...", flush=True)
        files = generate(projects, total_mib)
        size = sum(os.path.getsize(f) for f in files)
        mb = size / 1e6
        # Both read from the page cache: rg once beforehand to warm it.
        rg_seconds(["zzzz"], projects)
        rg_scan = rg_seconds(["zzzz"], projects)
        start = time.perf_counter()
        subprocess.run([binary, "search", "zzzz"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        build = time.perf_counter() - start
        db = os.path.join(home, ".vorda-rc", "search.db")
        print(f"== build over {mb:.0f} MB in {len(files)} files")
        print(f"index build   {build:8.2f} s  {mb / build:8.1f} MB/s   "
              f"(index file {os.path.getsize(db) / 1e6:.0f} MB)")
        print(f"rg scan       {rg_scan:8.2f} s  {mb / rg_scan:8.1f} MB/s")
        print(f"build / rg    {build / rg_scan:8.1f} scans   (goal < 3)")

        daemon = subprocess.Popen([binary, "start", "--port", "0"], env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        port = None
        deadline = time.time() + 30
        while port is None and time.time() < deadline:
            line = daemon.stdout.readline()
            for word in line.replace("/", " ").replace(":", " ").split():
                if word.isdigit() and 1000 < int(word) < 65536 and "127.0.0.1" in line:
                    port = int(word)
        if port is None:
            raise SystemExit("daemon did not start")
        base = f"http://127.0.0.1:{port}"

        def query(words):
            url = f"{base}/api/search?q={urllib.parse.quote(' '.join(words))}&limit=20"
            t = time.perf_counter()
            with urllib.request.urlopen(url) as r:
                body = json.loads(r.read())
            return time.perf_counter() - t, len(body["hits"])

        query(["build"])
        rng = random.Random(3)
        print("== query latency (GET /api/search, limit 20, 100 queries each) vs one rg scan")
        for n in (1, 2, 3):
            times = []
            hits = 0
            for _ in range(100):
                t, h = query(rng.sample(QUERY_WORDS, n))
                times.append(t)
                hits += h
            rg = rg_seconds(rng.sample(QUERY_WORDS, n), projects)
            p50, p99 = percentile(times, 50) * 1000, percentile(times, 99) * 1000
            print(f"{n}-word   p50 {p50:7.2f} ms   p99 {p99:7.2f} ms   rg {rg * 1000:8.1f} ms   "
                  f"rg/p99 {rg * 1000 / p99:7.1f}x   ({hits / 100:.0f} hits per query)")

        print("== upkeep: 20 transcripts each appended a record a second, 60 s measured")
        gen = load_generator()
        live = files[:20]
        n = 0

        def append_round():
            nonlocal n
            for path in live:
                with open(path, "a") as f:
                    f.write(json.dumps(gen.user_text(10 ** 6 + n)) + "\n")
                n += 1

        # One interval first: the first pass over a live file after the
        # daemon started reads it whole to number its turns.
        for _ in range(17):
            append_round()
            time.sleep(1)
        cpu0, wall0 = thread_cpu_seconds(daemon.pid, "vorda-rc-search"), time.time()
        for _ in range(60):
            append_round()
            time.sleep(1)
        cpu1, wall1 = thread_cpu_seconds(daemon.pid, "vorda-rc-search"), time.time()
        share = (cpu1 - cpu0) / (wall1 - wall0) * 100
        print(f"indexing thread CPU {cpu1 - cpu0:.2f} s over {wall1 - wall0:.0f} s: "
              f"{share:.2f} % of a core   (goal < 5 %)")
        t, h = query(["build"])
        print(f"(a query after the appends: {t * 1000:.1f} ms, {h} hits)")
    finally:
        if daemon is not None:
            daemon.send_signal(signal.SIGTERM)
            daemon.wait(timeout=30)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
