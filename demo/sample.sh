#!/usr/bin/env bash
# Writes the sample of the demo's output that docs/demo.md shows, from a real
# run: the part of docs/demo.md between the "demo sample" markers.
#
#   bash demo/sample.sh build/release/demo/zelmat-demo             # prints it
#   bash demo/sample.sh --update build/release/demo/zelmat-demo    # rewrites docs/demo.md
#
# The run is `ZELMatTrace=ALL zelmat-demo --json=run.jsonl` in a scratch
# folder; the sample keeps the first statistic, the reports around the
# section headings and the path services' results, with "..." where lines
# are left out, and the first records of run.jsonl. DemoTest checks that
# docs/demo.md agrees with this script's output apart from times and dates.
set -euo pipefail

update=0
if [ "${1:-}" = "--update" ]; then
  update=1
  shift
fi
if [ $# -ne 1 ]; then
  echo "usage: bash demo/sample.sh [--update] ZELMAT_DEMO" >&2
  exit 2
fi
demo=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
doc="$root/docs/demo.md"
begin='<!-- demo sample: begin (written by demo/sample.sh) -->'
end='<!-- demo sample: end -->'

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && env -u ZELMatTrace_lvl -u ZELMatTrace_out ZELMatTrace=ALL "$demo" --json=run.jsonl) > "$scratch/out.txt"

# A statistic block runs from its "Recurrence depth: " line to the empty
# line after it.
excerpt() {
  awk '
    state == "head" {
      print
      if ($0 ~ /^    Closing frame phase:/) closing = 1
      else if (closing && $0 == "") { print "..."; state = "apply" }
      next
    }
    state == "apply" {
      if ($0 ~ /^Recurrence depth: /) block = ""
      if ($0 ~ /^== /) { printf "%s", block; print; state = "pathHead"; next }
      block = block $0 "\n"
      next
    }
    state == "pathHead" { print; if ($0 ~ /^Unified paths/) state = "paths"; next }
    state == "paths" {
      if ($0 ~ /^  (a face|a feature|an instance): /) print
      if ($0 ~ /^  an instance: /) { print "..."; state = "rank" }
      next
    }
    state == "rank" {
      if ($0 ~ /^(Ranked against|The instance.s path is)/) print
      if ($0 ~ /^The instance.s path is/) { print "..."; state = "dump" }
      next
    }
    state == "dump" {
      if ($0 ~ /^The face.s path turned back/) dumping = 1
      if (dumping) print
      if (dumping && $0 ~ /^- Target/) { print "..."; state = "end" }
      next
    }
    state == "end" {
      if ($0 ~ /^Recurrence depth: /) block = ""
      if ($0 ~ /^Done\./) { printf "%s", block; print; exit }
      block = block $0 "\n"
    }
    BEGIN { state = "head" }
  ' "$scratch/out.txt"
}

sample() {
  echo "$begin"
  echo '```sh'
  echo 'ZELMatTrace=ALL build/release/demo/zelmat-demo --json=run.jsonl'
  echo '```'
  echo
  echo '```text'
  excerpt
  echo '```'
  echo
  echo 'and `run.jsonl` begins'
  echo
  echo '```text'
  head -n 6 "$scratch/run.jsonl"
  echo '```'
  echo "$end"
}

if [ "$update" = 0 ]; then
  sample
  exit 0
fi
sample > "$scratch/sample.md"
awk -v begin="$begin" -v end="$end" -v sample="$scratch/sample.md" '
  $0 == begin { while ((getline line < sample) > 0) print line; skipping = 1; next }
  $0 == end { skipping = 0; next }
  !skipping { print }
' "$doc" > "$scratch/demo.md"
grep -qF "$begin" "$doc" || { echo "demo/sample.sh: no sample markers in $doc" >&2; exit 1; }
cp "$scratch/demo.md" "$doc"
