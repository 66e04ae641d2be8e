#!/usr/bin/env bash
# Builds bench/parse_bench against a configured and built project tree:
#   bench/build_bench.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ "$build" = /* ]] || build="$here/$build"
ninja -C "$build" vorda_core >/dev/null
c++ -std=c++20 -O2 -DNDEBUG -I"$here/src" "$here/bench/parse_bench.cpp" \
  "$build/libvorda_core.a" -lsimdjson -lfmt -lre2 -lqrcodegencpp -lcrypto -pthread \
  -o "$build/parse_bench"
echo "$build/parse_bench"
