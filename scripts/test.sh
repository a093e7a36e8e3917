#!/usr/bin/env bash
# Builds and runs the whole test suite twice: an optimised build, then a build
# with AddressSanitizer and UndefinedBehaviorSanitizer (halting on the first
# report). Both must pass. Then the tests of threads (executables named
# *ThreadsTest) once more under ThreadSanitizer, which must report nothing.
# The sources must also pass the style checks (scripts/check-style.sh), and
# the README's commands after the demo must run as written
# (tests/readme/after-a-run.sh), and the docs' picture script too
# (scripts/page-screenshot.sh).
# Usage: bash scripts/test.sh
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
run_suite build/release -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

echo "=== the README's commands, typed as written after the demo ==="
# The log of the run is kept; only a failure shows it whole.
bash tests/readme/after-a-run.sh > build/release/after-a-run.txt 2>&1 || {
  cat build/release/after-a-run.txt
  exit 1
}
tail -n 1 build/release/after-a-run.txt

echo "=== the docs' picture, made as docs/timeline.md says (into the build folder) ==="
bash scripts/page-screenshot.sh build/release build/release/linked-run.png > build/release/page-screenshot.txt 2>&1 || {
  cat build/release/page-screenshot.txt
  exit 1
}
tail -n 1 build/release/page-screenshot.txt

echo "=== style: clang-format and clang-tidy ==="
bash scripts/check-style.sh build/release

echo "=== benchmarks, one short pass each (figures are not judged here) ==="
build/release/benchmarks/zelmat-benchmarks --benchmark_min_time=0.001 > build/release/benchmarks-smoke.txt
tail -n 30 build/release/benchmarks-smoke.txt

echo "=== sanitizer build (ASan + UBSan) ==="
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
run_suite build/asan -DCMAKE_BUILD_TYPE=Debug -DZELMAT_SANITIZE=ON -DZELMAT_BUILD_BENCHMARKS=OFF

echo "=== ThreadSanitizer build, the tests of threads ==="
unset ASAN_OPTIONS UBSAN_OPTIONS
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
cmake -S . -B build/tsan -G Ninja -DZELMAT_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELMAT_TSAN=ON \
  -DZELMAT_BUILD_BENCHMARKS=OFF -DZELMAT_BUILD_DEMO=OFF
# Only the thread test executables (and what they depend on) are built.
mapfile -t thread_tests < <(ninja -C build/tsan -t targets all | sed -n 's/^\([A-Z][A-Za-z0-9_]*ThreadsTest\): phony$/\1/p' | sort -u)
if [ ${#thread_tests[@]} -eq 0 ]; then
  echo "no *ThreadsTest executable found" >&2
  exit 1
fi
cmake --build build/tsan -j "$jobs" --target "${thread_tests[@]}"
# Their tests carry "Threads" in their names; the placeholders of the
# executables not built here stay out.
ctest --test-dir build/tsan -j "$jobs" -R Threads -E '_NOT_BUILT$' --no-tests=error --output-on-failure
unset TSAN_OPTIONS

if [ -x scripts/fuzz.sh ] && [ "${ZELMAT_SKIP_FUZZ:-0}" != 1 ]; then
  echo "=== fuzzers (bounded) ==="
  bash scripts/fuzz.sh 30
fi
