#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the benchmarks and the
# fuzzers need, when they are missing. Safe to run again.
#
# Usage: bash scripts/install-deps.sh           everything (scripts/test.sh)
#        bash scripts/install-deps.sh --build   only what configuring and
#                                               building the tree needs
#                                               (scripts/demo.sh)
set -euo pipefail
case "${1:-}" in
  "") everything=1 ;;
  --build) everything=0 ;;
  *) echo "usage: bash scripts/install-deps.sh [--build]" >&2; exit 2 ;;
esac

# The build: the compiler and build tools, and every package the configure
# step finds (tests and benchmarks are part of the default build tree; spdlog
# and Boost are the benchmarks' peers, so the tree is the same whichever
# script made it).
packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev
          nlohmann-json3-dev libsimdjson-dev libspdlog-dev libboost-dev)
if [ "$everything" = 1 ]; then
  # Only running the tests needs these: the fuzzers' compiler, the style
  # checks, valgrind, the column store of the row tests, the terminal of the
  # live view's test (tmux), the debugger whose backtraces of a core dump the
  # crash report is checked against (gdb), the reference statistics that the comparison's
  # p-values are checked against (with Debian's own /usr/bin/python3), and
  # the headless browser of the HTML page tests with node and npm where the
  # machine has none (its own Node.js installation stays as it is), and
  # clang-tidy-19 for the report tool's include check (misc-include-cleaner,
  # which clang-tidy 14 lacks).
  packages+=(clang clang-format clang-tidy clang-tidy-19 libclang-rt-14-dev valgrind clickhouse-server clickhouse-client
             chromium tmux gdb python3-scipy python3-statsmodels)
  command -v node > /dev/null 2>&1 || packages+=(nodejs)
  command -v npm > /dev/null 2>&1 || packages+=(npm)
fi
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
#   tools/trace-engine-check  the browsers' developer tools' trace engine (timeline flows)
#   tests/node-browser      playwright-core, which drives Chromium (HTML page tests);
#                           pinned to a release that runs on Debian 12's node 18
# Without them those tests say they are skipped; the rest of the suite does
# not need them.
[ "$everything" = 1 ] || exit 0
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
install_node_folder tools/trace-engine-check
install_node_folder tests/node-browser
