#!/usr/bin/env python3
"""Pollers for bench/changes_poll.sh: N threads each GET one URL every
INTERVAL seconds for SECONDS, sending back the last ETag as a page does.
Prints one JSON line: counts by status and the request latencies."""
import http.client
import json
import sys
import threading
import time

port, path, pollers, seconds, interval = (int(sys.argv[1]), sys.argv[2], int(sys.argv[3]),
                                          float(sys.argv[4]), float(sys.argv[5]))
lock = threading.Lock()
statuses = {}
latencies = []


def poller(offset):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    etag = None
    # Spread the pollers over the interval, as pages opened at different
    # moments are.
    time.sleep(offset)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        started = time.monotonic()
        headers = {"If-None-Match": etag} if etag else {}
        try:
            conn.request("GET", path, headers=headers)
            r = conn.getresponse()
            r.read()
            status = r.status
            etag = r.getheader("ETag") or etag
        except OSError:
            status = "error"
            conn.close()
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        took = time.monotonic() - started
        with lock:
            statuses[str(status)] = statuses.get(str(status), 0) + 1
            latencies.append(took)
        time.sleep(max(0.0, interval - took))
    conn.close()


threads = [threading.Thread(target=poller, args=(interval * i / pollers,)) for i in range(pollers)]
for t in threads:
    t.start()
for t in threads:
    t.join()
latencies.sort()
print(json.dumps({
    "statuses": statuses,
    "polls": len(latencies),
    "p50_ms": round(latencies[len(latencies) // 2] * 1000, 1) if latencies else None,
    "p99_ms": round(latencies[int(len(latencies) * 0.99)] * 1000, 1) if latencies else None,
}))
