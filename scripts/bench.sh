#!/usr/bin/env bash
# Builds the benchmark suite optimised and runs it; the table of ratios
# against peers and floors comes last. Extra arguments go to Google Benchmark.
# Usage: bash scripts/bench.sh [--benchmark_filter=Trace]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target zelmat-benchmarks
exec build/release/benchmarks/zelmat-benchmarks "$@"
