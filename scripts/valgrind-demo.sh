#!/usr/bin/env bash
# Runs the demo program under valgrind's memcheck: any memory error, and any
# block left "definitely lost" at exit, fails the run.
#
# Usage: bash scripts/valgrind-demo.sh [demo arguments...]
#   without arguments the demo runs twice: as it is (tracker on the accurate
#   topic, everything on standard output), and on the immediate topic with
#   its JSON records and its timeline in files and every trace channel
#   switched on, written to a trace file;
#   with arguments it runs once, with them.
# The demo is built in build/valgrind (optimised, with debug information, no
# sanitizers: valgrind and the sanitizers do not mix). Each run's report is in
# build/valgrind/memcheck-<n>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/valgrind -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELMAT_SANITIZE=OFF \
  -DZELMAT_BUILD_TESTS=OFF -DZELMAT_BUILD_BENCHMARKS=OFF -DZELMAT_BUILD_FUZZERS=OFF -DZELMAT_BUILD_DEMO=ON >/dev/null
cmake --build build/valgrind -j "${ZELMAT_JOBS:-$(nproc)}" --target zelmat-demo

demo=build/valgrind/demo/zelmat-demo
runs=0
# memcheck LABEL COMMAND...
memcheck() {
  local label=$1
  shift
  runs=$((runs + 1))
  local log=build/valgrind/memcheck-$runs.log
  echo "--- memcheck: $label (report: $log)"
  if ! valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
         --track-origins=yes --error-exitcode=99 --log-file="$log" "$@" >/dev/null; then
    cat "$log"
    echo "memcheck FAILED: $label"
    exit 1
  fi
  grep -E 'ERROR SUMMARY|definitely lost' "$log" | sed 's/^==[0-9]*== */    /'
}

if [ $# -gt 0 ]; then
  memcheck "zelmat-demo $*" "$demo" "$@"
else
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  memcheck "zelmat-demo" "$demo"
  ZELMatTrace=ALL ZELMatTrace_out=$scratch/trace.log \
    memcheck "zelmat-demo --topic=immediate --json=FILE --trace-events=FILE, every trace channel on, into a file" \
    "$demo" --topic=immediate --json="$scratch/records.jsonl" --trace-events="$scratch/timeline.json"
fi
echo "memcheck clean"
