#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the benchmarks and the
# fuzzers need, when they are missing. Safe to run again.
set -euo pipefail
packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
          nlohmann-json3-dev libsimdjson-dev libspdlog-dev libboost-dev valgrind)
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

# The timeline tests import files with a real viewer's importer: the
# speedscope npm package, pinned in tools/speedscope-check/package-lock.json
# and installed into that folder only. Without node the tests say they are
# skipped.
if ! command -v npm >/dev/null 2>&1; then
  echo "Installing: npm"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  { $SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq npm; } ||
    echo "install-deps: npm could not be installed; the speedscope import tests will be skipped"
fi
speedscope_dir="$(cd "$(dirname "$0")/.." && pwd)/tools/speedscope-check"
if command -v npm >/dev/null 2>&1 && [ ! -f "$speedscope_dir/node_modules/speedscope/package.json" ]; then
  echo "Installing: speedscope (npm, into tools/speedscope-check)"
  (cd "$speedscope_dir" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error) ||
    echo "install-deps: speedscope could not be installed; the speedscope import tests will be skipped"
fi
