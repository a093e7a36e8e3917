#!/usr/bin/env bash
# Builds the library, the demo program and the report tool, runs the demo and
# shows the report tool's table of the run, then what to try next.
#
# Usage: bash scripts/demo.sh [DEMO OPTION]...   (bash scripts/demo.sh --help)
#
# The run's JSON records go to demo-run/run.jsonl and its timeline to
# demo-run/run.trace.json in the checkout, both overwritten by each run; the
# readable report and the trace lines (every channel, unless ZELMatTrace says
# otherwise) go to the screen. Extra arguments go to the demo: a --json=FILE or
# --trace-events=FILE of them writes there instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --build
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build/release -j "$(nproc)" --target zelmat-demo zelmat-report

demo=build/release/demo/zelmat-demo
report=build/release/tools/zelmat-report/zelmat-report
records="demo-run/run.jsonl"
for argument in "$@"; do
  case "$argument" in
    --help | -h) exec "$demo" --help ;;
    --json=*) records=${argument#--json=} ;;
  esac
done

mkdir -p demo-run
echo
ZELMatTrace=${ZELMatTrace-ALL} "$demo" --json=demo-run/run.jsonl --trace-events=demo-run/run.trace.json "$@"

echo
echo "== The run in a table: zelmat-report $records =="
echo
"$report" "$records"

# The commands (two spaces in) run as printed from the checkout's folder;
# tests/readme/after-a-run.sh runs them.
cat << EOF

next: from this folder,
  $report --html demo-run/run.html $records
      writes a page of the run (flame graph, table, timeline per thread) to open in a browser
  $report --folded $records
      prints the run's stacks for flame-graph tools
  $report --help
      explains every column and option
and README.md, "After a run", has more.
EOF
