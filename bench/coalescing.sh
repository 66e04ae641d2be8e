#!/usr/bin/env bash
# 16 concurrent loads of one uncached 8 MiB transcript: how many parses, and
# the time against one cold load.   bench/coalescing.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin=$("$here/bench/build_bench.sh" "${1:-build}")
data=${BENCH_DATA:-/tmp/vorda-bench}
[[ -f "$data/.complete" ]] || { python3 "$here/bench/gen_transcripts.py" "$data" 1 8 32 >/dev/null; touch "$data/.complete"; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.claude/projects/-home-vorda-project"
cp "$data/small-8.jsonl" "$home/.claude/projects/-home-vorda-project/bench.jsonl"
"$bin" --coalesce "$home" bench
