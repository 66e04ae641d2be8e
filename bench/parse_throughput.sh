#!/usr/bin/env bash
# Parse throughput and peak memory of the transcript reader.
#   bench/parse_throughput.sh [BUILD_DIR]
# Generates the transcripts (five shapes; 1, 8 and 32 MiB) once under
# $BENCH_DATA (default /tmp/vorda-bench), then prints, per file, the reader's
# time against the floor, the simdjson reference and an nlohmann tree per
# line, what counting token usage adds to the reader (with and without, same
# run), and the peak RSS of parsing each 32 MiB file in its own process.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin=$("$here/bench/build_bench.sh" "${1:-build}")
data=${BENCH_DATA:-/tmp/vorda-bench}
if [[ ! -f "$data/.complete" || ! -f "$data/real-32.jsonl" ]]; then
  python3 "$here/bench/gen_transcripts.py" "$data" 1 8 32 >/dev/null
  touch "$data/.complete"
fi
echo "== throughput (best of 12–20 runs, reference and reader alternating; ratios from the same run)"
"$bin" "$data"/small-1.jsonl "$data"/wide-1.jsonl "$data"/skipped-1.jsonl "$data"/real-1.jsonl \
       "$data"/small-8.jsonl "$data"/wide-8.jsonl "$data"/skipped-8.jsonl "$data"/real-8.jsonl \
       "$data"/small-32.jsonl "$data"/wide-32.jsonl "$data"/oneline-32.jsonl "$data"/skipped-32.jsonl \
       "$data"/real-32.jsonl
echo "== peak memory while parsing (each in a fresh process)"
for f in "$data"/*-32.jsonl; do "$bin" --rss "$f"; done
