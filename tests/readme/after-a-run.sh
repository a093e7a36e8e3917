#!/usr/bin/env bash
# Runs what a newcomer types from the README, in the checkout: the demo
# command of "Set-up", the "next:" commands that the demo prints, and the
# shell block at the top of "After a run" (between its markers), each as
# written. Every command must exit 0, and the demo's screen must hold the
# readable report and the table of the run but no JSON record.
#
# Usage: bash tests/readme/after-a-run.sh    (scripts/test.sh runs it)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
begin='<!-- after a run: begin'
end='<!-- after a run: end -->'
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "after-a-run: $*" >&2
  exit 1
}

# The shell block between the markers, without its fences; exactly one.
awk -v begin="$begin" -v end="$end" '
  index($0, begin) == 1 { inside = 1; next }
  $0 == end { inside = 0; next }
  inside && /^```/ { fences++; next }
  inside { print }
  END { if (fences != 2) exit 1 }
' README.md > "$scratch/block.sh" || fail "README.md: no single shell block between '$begin' and '$end'"
[ -s "$scratch/block.sh" ] || fail "README.md: the block of \"After a run\" is empty"

echo "--- bash scripts/demo.sh"
bash scripts/demo.sh > "$scratch/demo.txt" 2>&1 || {
  cat "$scratch/demo.txt"
  fail "bash scripts/demo.sh failed"
}
cat "$scratch/demo.txt"
grep -q '^ZELMatFramePerformanceStatistic for frame ' "$scratch/demo.txt" || fail "the demo printed no readable report"
grep -q '^function  *location  *calls  *timed' "$scratch/demo.txt" || fail "the demo ended without the table of its run"
if grep -q '^{"type":' "$scratch/demo.txt"; then fail "JSON records on the demo's screen"; fi
[ -s demo-run/run.jsonl ] || fail "the demo wrote no demo-run/run.jsonl"

# The commands under "next:": lines indented by two spaces.
sed -n '/^next:/,$p' "$scratch/demo.txt" | sed -n 's/^  \([^ ]\)/\1/p' > "$scratch/next.sh"
[ -s "$scratch/next.sh" ] || fail "the demo printed no \"next:\" commands"
echo "--- the demo's \"next:\" commands"
bash -euo pipefail -x "$scratch/next.sh" > /dev/null || fail "a \"next:\" command of the demo failed"

echo "--- the block of \"After a run\" in README.md"
bash -euo pipefail -x "$scratch/block.sh" || fail "a command of README.md's \"After a run\" block failed"
echo "after-a-run: the README's commands ran as written"
