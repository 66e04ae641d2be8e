#!/usr/bin/env bash
# Search index: build speed, query latency and upkeep, each against ripgrep.
#   bench/search_index.sh [BUILD_DIR] [SIZE_MIB]   (defaults: build, 1024)
# Needs rg (Debian's ripgrep, installed by scripts/setup.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ "$build" = /* ]] || build="$here/$build"
exec python3 "$here/bench/search_index.py" "$build/vorda-rc" "${2:-1024}"
