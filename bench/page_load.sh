#!/usr/bin/env bash
# Page bytes on the wire (cold and reload), the first turn of a 2,000-turn
# chat against nginx serving the same turns as static HTML, and idle
# requests and main-thread time per minute, in Debian's Chromium (needs
# `scripts/setup.sh --browser`, and nginx).
#   bench/page_load.sh [BUILD_DIR]
exec "$(dirname "$0")/lib/run_browser_bench.sh" page_load.mjs "$@"
