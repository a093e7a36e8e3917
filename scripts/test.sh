#!/usr/bin/env bash
# Builds and runs the whole test suite twice: an optimised build, then a build
# with AddressSanitizer and UndefinedBehaviorSanitizer (halting on the first
# report). Both must pass. Usage: bash scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DZELMAT_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}

echo "=== optimised build ==="
run_suite build/release -DCMAKE_BUILD_TYPE=Release

echo "=== benchmarks, one short pass each (figures are not judged here) ==="
build/release/benchmarks/zelmat-benchmarks --benchmark_min_time=0.001 > build/release/benchmarks-smoke.txt
tail -n 30 build/release/benchmarks-smoke.txt

echo "=== sanitizer build (ASan + UBSan) ==="
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
run_suite build/asan -DCMAKE_BUILD_TYPE=Debug -DZELMAT_SANITIZE=ON -DZELMAT_BUILD_BENCHMARKS=OFF

if [ -x scripts/fuzz.sh ] && [ "${ZELMAT_SKIP_FUZZ:-0}" != 1 ]; then
  echo "=== fuzzers (bounded) ==="
  bash scripts/fuzz.sh 30
fi
