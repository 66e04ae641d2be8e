#!/usr/bin/env bash
# Longest main-thread task of a 2,000-turn chat page's first render against
# drawing the whole conversation in one task, in Debian's Chromium (needs
# `scripts/setup.sh --browser`).
#   bench/chat_first_render.sh [BUILD_DIR]
exec "$(dirname "$0")/lib/run_browser_bench.sh" chat_first_render.mjs "$@"
