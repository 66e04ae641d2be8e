#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh DIR [cmake options…]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}; shift || true
# ccache keys on paths relative to the clone, so another clone or worktree
# of the same sources reuses the cached objects.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
cmake -S "$here" -B "$here/$dir" -G Ninja "$@" >/dev/null
ninja -C "$here/$dir"
