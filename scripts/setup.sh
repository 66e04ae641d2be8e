#!/usr/bin/env bash
# Installs everything the project needs on a Debian 12 machine (run as root):
# the build, the tests, the fuzz targets and the benchmarks. Idempotent;
# never reads standard input. Pass --browser to also install Chromium and the
# npm packages of the browser tests.
#
# Node.js is Debian's own (18 on Debian 12; a newer one already on PATH is
# kept). The browser tests pin playwright-core 1.61.1, the newest release
# that still runs on Node 18, and it drives Debian's chromium.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

want_browser=0
for arg in "$@"; do
  [ "$arg" = "--browser" ] && want_browser=1
done

packages=(
  # build
  build-essential g++ cmake ninja-build pkg-config git ccache ca-certificates
  libboost-dev nlohmann-json3-dev libsimdjson-dev libcli11-dev libfmt-dev
  libre2-dev libssl-dev zlib1g-dev libqrcodegencpp-dev libhowardhinnant-date-dev
  libgtest-dev libgmock-dev
  # the search index: SQLite with FTS5
  libsqlite3-dev
  # Markdown in the pages: marked and DOMPurify, embedded at build time;
  # syntax highlighting: highlight.js, likewise
  libjs-marked node-dompurify libjs-highlight.js
  # second compiler, libFuzzer and its sanitizers
  clang libclang-rt-14-dev
  # what the program and its tests run: tmux, curl, ps/kill, ip (network
  # namespaces), script (a terminal for a command), python3 (stand-ins)
  tmux curl procps iproute2 util-linux bsdutils python3
  # QR checks: an SVG renderer and a decoder
  librsvg2-bin zbar-tools
  # benchmarks
  wrk nginx ripgrep
)
if [ "$want_browser" = 1 ]; then
  packages+=(chromium fonts-dejavu-core fonts-liberation)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs)
fi
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi
if [ "${#missing[@]}" -gt 0 ]; then
  apt-get update -qq </dev/null
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

if [ "$want_browser" = 1 ]; then
  here=$(cd "$(dirname "$0")/.." && pwd)
  # Only the driver library, exactly as locked: the browser is Debian's
  # chromium, never a download.
  (cd "$here/tests/browser" &&
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --silent </dev/null)
fi
