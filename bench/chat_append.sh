#!/usr/bin/env bash
# Main-thread cost of one new turn on a 2,000-turn chat page against a full
# re-render, in Debian's Chromium (needs `scripts/setup.sh --browser`).
#   bench/chat_append.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ "$build" = /* ]] || build="$here/$build"
unset TMUX
VORDA_RC_BIN="$build/vorda-rc" VORDA_SOURCE_DIR="$here" exec node "$here/bench/chat_append.mjs"
