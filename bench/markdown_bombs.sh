#!/usr/bin/env bash
# Markdown built to stall a page (emphasis and backslash runs, lists and
# quotes 2,000 deep, texts just inside the limits) against an ordinary
# reply, rendered by the pages' own code in Debian's Chromium (needs
# `scripts/setup.sh --browser`). Needs no build.
#   bench/markdown_bombs.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
exec node "$here/bench/markdown_bombs.mjs" "$@"
