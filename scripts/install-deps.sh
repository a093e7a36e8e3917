#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the benchmarks and the
# fuzzers need, when they are missing. Safe to run again.
#   bash scripts/install-deps.sh           what the build and the demo need
#   bash scripts/install-deps.sh --tests   and what only the tests need
set -euo pipefail
packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
          nlohmann-json3-dev libsimdjson-dev libspdlog-dev libboost-dev valgrind
          clickhouse-server clickhouse-client)
# Headless browser tests of zelmat-report's HTML page; node and npm only where
# the machine has none (its own Node.js installation stays as it is).
packages+=(chromium)
command -v node > /dev/null 2>&1 || packages+=(nodejs)
# Test-only: the reference statistics that the comparison's p-values are
# checked against (Debian's own Python, /usr/bin/python3).
if [ "${1:-}" = "--tests" ]; then
  packages+=(python3-scipy python3-statsmodels)
fi
command -v npm > /dev/null 2>&1 || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  # clickhouse-server comes with a system service; the tests start servers of
  # their own, so the service must not start (nor fail the install where no
  # init system runs).
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d > /dev/null
    $SUDO chmod +x /usr/sbin/policy-rc.d
    trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

# Node packages of the tests that drive real clients, each pinned by the
# package-lock.json of its folder and installed into that folder only:
#   tools/speedscope-check  the speedscope viewer's importer (timeline tests)
#   tests/node-browser      playwright-core, which drives Chromium (HTML page tests)
# Without them those tests say they are skipped; the rest of the suite does
# not need them.
root="$(cd "$(dirname "$0")/.." && pwd)"
install_node_folder() {
  local dir="$root/$1"
  if [ -f "$dir/node_modules/.package-lock.json" ] && [ ! "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    return 0
  fi
  if ! command -v npm > /dev/null 2>&1; then
    echo "install-deps: no npm; the tests that need $1 will be skipped" >&2
    return 0
  fi
  echo "Installing: npm packages of $1"
  (cd "$dir" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error) ||
    echo "install-deps: npm ci in $1 failed; the tests that need it will be skipped" >&2
}
install_node_folder tools/speedscope-check
install_node_folder tests/node-browser
