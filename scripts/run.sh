#!/usr/bin/env bash
# Sets up, builds, and starts the daemon in the foreground (Ctrl-C stops it).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh" build -DVORDA_TESTS=OFF
exec "$here/build/vorda-rc" start "$@"
