#!/usr/bin/env bash
# Installs everything the project needs on a Debian machine (run as root).
# Idempotent; never reads standard input. Pass --browser to also install
# Chromium and the npm packages of the browser tests.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

want_browser=0
for arg in "$@"; do
  [ "$arg" = "--browser" ] && want_browser=1
done

packages=(
  build-essential g++ cmake ninja-build pkg-config git
  libboost-dev nlohmann-json3-dev libsimdjson-dev libcli11-dev libfmt-dev
  libre2-dev libssl-dev libqrcodegencpp-dev libhowardhinnant-date-dev
  libgtest-dev libgmock-dev
  tmux curl procps iproute2 python3
  wrk nginx zbar-tools imagemagick
)
if [ "$want_browser" = 1 ]; then
  packages+=(chromium fonts-dejavu-core fonts-liberation)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
if [ "${#missing[@]}" -gt 0 ]; then
  apt-get update -qq </dev/null
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

if [ "$want_browser" = 1 ]; then
  here=$(cd "$(dirname "$0")/.." && pwd)
  # Only the driver library: the browser is Debian's chromium, never a download.
  (cd "$here/tests/browser" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --no-audit --no-fund --silent </dev/null)
fi
