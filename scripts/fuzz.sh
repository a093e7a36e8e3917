#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan, and runs each one
# for a bounded time on a copy of its seed corpus: fuzz/<Name>Fuzzer.cpp has
# its seeds in fuzz/corpus/<Name>/ (the report reader's also in
# tests/report_fixtures/).
#
# Usage: bash scripts/fuzz.sh [seconds-per-target] [Name...]
#   bash scripts/fuzz.sh                 every target for 30 s
#   bash scripts/fuzz.sh 600 Topics      one target for ten minutes
# Environment: ZELMAT_JOBS (build jobs, default: all processors),
# ZELMAT_FUZZ_ARGS (extra libFuzzer options, e.g. "-rss_limit_mb=4096").
#
# The working corpus grows in build/fuzz/corpus/<Name>/ and is kept between
# runs; the output of each run is in build/fuzz/logs/<Name>Fuzzer.log. A
# crashing input is saved as build/fuzz/artifacts/<Name>Fuzzer-crash-<hash>
# and the script stops with the target's report. Replay one with
#   build/fuzz/fuzz/<Name>Fuzzer build/fuzz/artifacts/<Name>Fuzzer-crash-<hash>
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
shopt -s nullglob
if [ $# -gt 0 ]; then
  names=()
  for name in "$@"; do names+=("${name%Fuzzer}"); done
else
  names=()
  for source in fuzz/*Fuzzer.cpp; do names+=("$(basename "$source" Fuzzer.cpp)"); done
fi
if [ ${#names[@]} -eq 0 ]; then
  echo "no fuzz targets"
  exit 0
fi
bash scripts/install-deps.sh
# Release optimisation with debug information: the sanitizers' reports keep
# their lines, and the targets run many more inputs than at -O0.
cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZELMAT_SANITIZE=ON -DZELMAT_BUILD_FUZZERS=ON -DZELMAT_BUILD_TESTS=OFF -DZELMAT_BUILD_DEMO=OFF \
  -DZELMAT_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/fuzz -j "${ZELMAT_JOBS:-$(nproc)}" --target zelmat-fuzzers
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
mkdir -p build/fuzz/artifacts build/fuzz/logs
for name in "${names[@]}"; do
  target=${name}Fuzzer
  corpus=build/fuzz/corpus/$name
  log=build/fuzz/logs/$target.log
  mkdir -p "$corpus"
  if [ -d "fuzz/corpus/$name" ]; then cp -n fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true; fi
  # The report tool's test fixtures are seeds of its reader too; they are
  # kept once, in tests/report_fixtures/.
  if [ "$name" = ReportReader ]; then cp -n tests/report_fixtures/* "$corpus"/ 2>/dev/null || true; fi
  echo "--- $target for ${seconds}s"
  # Options of one target: the report's reader must stay in bounded memory
  # whatever its input, so its limit is well below libFuzzer's default.
  target_args=""
  case "$name" in
    ReportReader) target_args="-rss_limit_mb=1024 -max_len=65536" ;;
  esac
  # -len_control=0: inputs of any length from the start; the targets read a
  # bounded program from them, and short runs would otherwise never reach
  # programs long enough to matter.
  # shellcheck disable=SC2086 # ZELMAT_FUZZ_ARGS and target_args are lists of options
  if ! build/fuzz/fuzz/"$target" -max_total_time="$seconds" -timeout=10 -len_control=0 -print_final_stats=1 \
         -artifact_prefix="build/fuzz/artifacts/$target-" $target_args ${ZELMAT_FUZZ_ARGS:-} "$corpus" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "$target FAILED (full output: $log)"
    exit 1
  fi
  grep -E '^Done ' "$log" | tr '\n' ' ' || true
  echo
done
echo "all fuzz targets ran clean"
