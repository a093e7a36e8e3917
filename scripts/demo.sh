#!/usr/bin/env bash
# Builds the library and runs the demo program. Extra arguments go to the demo.
# Usage: bash scripts/demo.sh [--help]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --build
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target zelmat-demo
exec build/release/demo/zelmat-demo "$@"
