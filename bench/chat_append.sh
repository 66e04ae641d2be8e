#!/usr/bin/env bash
# Main-thread cost of one new turn on a 2,000-turn chat page against a full
# re-render, in Debian's Chromium (needs `scripts/setup.sh --browser`).
#   bench/chat_append.sh [BUILD_DIR]
exec "$(dirname "$0")/lib/run_browser_bench.sh" chat_append.mjs "$@"
