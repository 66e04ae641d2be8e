#!/usr/bin/env bash
# Runs a browser benchmark (a script under bench/) against a build, in
# Debian's Chromium (needs `scripts/setup.sh --browser`).
#   bench/lib/run_browser_bench.sh SCRIPT.mjs [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
script=$1
build=${2:-build}
[[ "$build" = /* ]] || build="$here/$build"
unset TMUX
VORDA_RC_BIN="$build/vorda-rc" VORDA_SOURCE_DIR="$here" exec node "$here/bench/$script"
