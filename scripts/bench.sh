#!/usr/bin/env bash
# Builds the benchmark suite optimised and runs it; the table of ratios
# against peers and floors comes last.
#
# Without arguments every benchmark runs 5 times, the repetitions of each
# group's benchmarks interleaved at random; the console shows the median,
# the fastest repetition and the spread, and the table of ratios compares
# the fastest repetition of each side: figures taken on a shared machine
# drift, the fastest run is the one least disturbed, and interleaving
# spreads the drift over both sides of every ratio. Arguments
# replace those defaults and go to Google Benchmark as they are:
#
#   bash scripts/bench.sh                                  # the recorded kind of run
#   bash scripts/bench.sh --benchmark_filter=Trace         # one run each, trace benchmarks only
#   bash scripts/bench.sh --benchmark_min_time=0.001       # a quick look (the table judges nothing)
#
# Where taskset is there, the suite runs pinned to one processor (the last
# one it may use), which keeps single-thread figures steady, and its group
# "threads" runs on up to eight others (ZELMAT_BENCH_THREAD_CPUS), one per
# thread of its widest benchmark, so that threads measure threads.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --build
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target zelmat-benchmarks
if [ $# -eq 0 ]; then
  set -- --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
         --benchmark_report_aggregates_only=true
fi
benchmarks=build/release/benchmarks/zelmat-benchmarks
allowed=$(taskset -pc $$ 2>/dev/null | sed 's/.*: //') || allowed=
if [ -z "$allowed" ]; then
  exec "$benchmarks" "$@"
fi
cpus=()
IFS=, read -ra ranges <<< "$allowed"
for range in "${ranges[@]}"; do
  for ((cpu = ${range%-*}; cpu <= ${range#*-}; cpu++)); do cpus+=("$cpu"); done
done
single=${cpus[-1]}
threads=("${cpus[@]:0:${#cpus[@]}-1}")
[ ${#threads[@]} -gt 0 ] || threads=("$single")
[ ${#threads[@]} -le 8 ] || threads=("${threads[@]: -8}")
ZELMAT_BENCH_THREAD_CPUS=$(IFS=,; echo "${threads[*]}")
export ZELMAT_BENCH_THREAD_CPUS
echo "single-thread groups on processor $single; group threads on processors $ZELMAT_BENCH_THREAD_CPUS"
exec taskset -c "$single" "$benchmarks" "$@"
