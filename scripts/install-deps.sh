#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the benchmarks and the
# fuzzers need, when they are missing. Safe to run again.
set -euo pipefail
packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
          nlohmann-json3-dev libsimdjson-dev libspdlog-dev libboost-dev valgrind)
# Headless browser tests of zelmat-report's HTML page; node and npm only where
# the machine has none (its own Node.js installation stays as it is).
packages+=(chromium)
command -v node > /dev/null 2>&1 || packages+=(nodejs npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

# The browser tests drive Chromium through playwright-core, installed from npm
# into tests/node-browser/ at the versions of its package-lock.json. Without it
# those tests say they are skipped; the rest of the suite does not need it.
node_dir="$(cd "$(dirname "$0")/.." && pwd)/tests/node-browser"
if [ ! -f "$node_dir/node_modules/.package-lock.json" ] || [ "$node_dir/package-lock.json" -nt "$node_dir/node_modules/.package-lock.json" ]; then
  if command -v npm > /dev/null 2>&1; then
    (cd "$node_dir" && npm ci --no-audit --no-fund --loglevel=error) ||
      echo "install-deps: npm ci in tests/node-browser failed; the browser tests will be skipped" >&2
  else
    echo "install-deps: no npm; the browser tests will be skipped" >&2
  fi
fi
