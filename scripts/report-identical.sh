#!/usr/bin/env bash
# Runs two builds of zelmat-report on the same inputs, view by view, and
# compares their standard output, standard error, written pages and exit
# status byte for byte. Use it before and after a change to the tool that
# should not change what a user sees.
#
#   bash scripts/report-identical.sh OLD_REPORT NEW_REPORT MAKE_RUN DEMO [FRAMES]
#
# The inputs: the demo's records on both topics (records alone, and mixed
# with the readable report on standard output, read with --ignore-text), the
# report fixtures of the tests, and a generated run of FRAMES frames
# (default 1000000) from MAKE_RUN. Every view is run: the table (plain,
# --wide, --percentiles), --folded, --html, --rows (json and csv, --run),
# --compare (table, --json, --html, --alpha, --threshold, --to), the help,
# and bad command lines (each command's refusals among them). --follow is
# compared only by its refusals: its tables carry the time. Prints one line per difference and a summary;
# exits 1 when anything differs. Changed on purpose, listed apart and not
# counted: the comparison's outputs and the help of a good command line (the
# gate's own-work tests, correction and summary, runs cut short); standard
# error where a run of the same message is now cut to a count (only lines left
# out, and the count added); pages that differ only in their style and
# script (the page's assets, not the run's data); and, when the old build is
# one that gave the page's figures from the kept stacks only, the data of
# pages that left stacks or code points out (they gain the run's "roots").
# Pages are also compared by their data alone, which must be the same but
# for that. Rows as CSV gain a last column, linked_id, null in a run
# without task links: they are compared without it.
set -uo pipefail

if [ $# -lt 4 ]; then
  echo "usage: bash scripts/report-identical.sh OLD_REPORT NEW_REPORT MAKE_RUN DEMO [FRAMES]" >&2
  exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
makerun=$(realpath "$3")
demo=$(realpath "$4")
frames=${5:-1000000}
root=$(cd "$(dirname "$0")/.." && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
in="$scratch/in"
mkdir -p "$in"

# Inputs, named by what they hold.
for topic in accurate immediate; do
  (cd "$in" && env -u ZELMatTrace_lvl -u ZELMatTrace_out "$demo" --topic=$topic --json=demo-$topic.jsonl > /dev/null)
  (cd "$in" && env -u ZELMatTrace_lvl -u ZELMatTrace_out "$demo" --topic=$topic > demo-$topic-stdout.txt)
done
cp "$root"/tests/report_fixtures/* "$in"/ 2>/dev/null
"$makerun" --frames "$frames" --code-points 200 --max-depth 16 --seed 7 --out "$in/big.jsonl"
"$makerun" --frames "$frames" --code-points 200 --max-depth 16 --seed 8 --out "$in/big2.jsonl"

cases=()
add() { cases+=("$*"); }
for run in demo-accurate.jsonl demo-immediate.jsonl big.jsonl; do
  add "$run"
  add --wide "$run"
  add --percentiles "$run"
  add --folded "$run"
  add --html @PAGE@ "$run"
  add --rows "$run"
  add --rows=csv "$run"
  add --rows --run nightly "$run"
done
for run in demo-accurate-stdout.txt demo-immediate-stdout.txt; do
  add --ignore-text "$run"
  add --ignore-text --folded "$run"
  add --ignore-text --rows "$run"
  add --ignore-text --html @PAGE@ "$run"
  add "$run"
done
for fixture in "$root"/tests/report_fixtures/*; do
  name=$(basename "$fixture")
  add "$name"
  add --folded "$name"
  add --rows "$name"
  add --ignore-text "$name"
done
add demo-accurate.jsonl demo-immediate.jsonl
add --folded demo-accurate.jsonl demo-immediate.jsonl
add --compare demo-accurate.jsonl demo-immediate.jsonl
add --compare --json demo-accurate.jsonl demo-immediate.jsonl
add --compare --alpha 0.5 --threshold 1 demo-accurate.jsonl demo-immediate.jsonl
add --compare --html @PAGE@ demo-accurate.jsonl demo-immediate.jsonl
add --compare --ignore-text demo-accurate-stdout.txt demo-immediate-stdout.txt
add --compare demo-accurate.jsonl demo-immediate.jsonl --to big.jsonl big2.jsonl
add --compare big.jsonl big2.jsonl
add --compare --json big.jsonl big2.jsonl
add --compare --html @PAGE@ big.jsonl big2.jsonl
add --help
add --compare --help
add --bogus
add --html
add --compare one.jsonl
add --compare --alpha 2 a b
add --folded --percentiles big.jsonl
add --run x a b
add --rows=xml big.jsonl
add missing-file.jsonl
for bad in "--compare=x a b" "--help=x" "-h=x" "--folded=1 big.jsonl" "--compare --json=1 a b" "--compare --to a --to b" \
  "--compare --alpha" "--compare --html= a b" "--folded --compare a b" "--html --compare a b" "-- --compare" \
  "--compare - -" "--compare a" "--rows --run" "--run x big.jsonl" "--compare --threshold -1 a b" \
  "--compare a b --help" "--compare --wide a b" "--to a b" "--alpha 1 a" "--compare --alpha=0.5 --threshold=2 --json demo-accurate.jsonl demo-immediate.jsonl" \
  "--rows=csv --html x.html big.jsonl" "--percentiles --html x.html big.jsonl" "--compare -- --json demo-accurate.jsonl" \
  "--compare demo-accurate.jsonl --to" "--compare --html a.html --html b.html a b" "--html a.html --html b.html a" \
  "--follow a b" "--follow -" "--follow --html x.html a" "--follow --wide a" "--follow --run x a" "--from-end a" \
  "--interval 2 a" "--until-idle 1 --rows a" "--rows --html x.html --folded a" "--folded --percentiles --html x.html a" \
  "--html x.html --folded a" "--run x --rows a b" "--rows --percentiles a" "--follow --interval 0 a" \
  "--compare --follow a b" "--rows=json --run" "--folded --compare --alpha 0.1 a b"; do
  add $bad
done

# A page without its style and its script: its markup and the run's data.
page_without_assets() {
  awk '/^<style>$/ { skip = 1; next } /^<\/style>$/ { skip = 0; next }
       /^<script>$/ { skip = 1; next } skip && /^<\/script>$/ { skip = 0; next }
       !skip { print }' "$1" |
    # The run's root figures, written only by a page that left something out.
    sed -e 's/,"roots":{"calls":[0-9]*,"codePoints":[0-9]*,"total":[0-9]*}//'
}

differ=0
count=0
expected=0
for c in "${cases[@]}"; do
  count=$((count + 1))
  for side in old new; do
    bin=${!side}
    mkdir -p "$scratch/$side"
    # shellcheck disable=SC2086
    args=${c//@PAGE@/$scratch/$side/page.html}
    rm -f "$scratch/$side/page.html"
    (cd "$in" && $bin $args > "$scratch/$side/out" 2> "$scratch/$side/err" < /dev/null)
    echo $? > "$scratch/$side/status"
    # The page names the files it read; a page is compared whole.
    [ -f "$scratch/$side/page.html" ] || : > "$scratch/$side/page.html"
  done
  on_purpose=0
  if [[ " $c " == *" --compare "* || " $c " == *" --help "* ]] && [ "$(cat "$scratch/old/status")" != 2 ]; then
    on_purpose=1
  fi
  for part in out err status page.html; do
    if ! cmp -s "$scratch/old/$part" "$scratch/new/$part"; then
      cut_messages=0
      if [ "$part" = err ] &&
        ! diff "$scratch/old/err" <(grep -v ': the same message for [0-9]* more lines, from line ' "$scratch/new/err") |
        grep -q '^>'; then
        cut_messages=1
      fi
      assets=0
      if [ "$part" = page.html ] && cmp -s <(page_without_assets "$scratch/old/page.html") \
        <(page_without_assets "$scratch/new/page.html"); then
        assets=1
      fi
      linked_column=0
      if [ "$part" = out ] && [[ " $c " == *" --rows=csv "* ]] && cmp -s "$scratch/old/out" \
        <(sed -e '1s/,linked_id$//' -e '2,$s/,\\N$//' "$scratch/new/out"); then
        linked_column=1
      fi
      if [ "$on_purpose" -eq 1 ] || [ "$cut_messages" -eq 1 ] || [ "$assets" -eq 1 ] || [ "$linked_column" -eq 1 ]; then
        echo "changed on purpose: zelmat-report $c ($part)"
        expected=$((expected + 1))
      else
        echo "differs: zelmat-report $c ($part)"
        differ=$((differ + 1))
      fi
    fi
  done
done
echo "$count cases, $differ differences, $expected changed on purpose"
[ "$differ" -eq 0 ]
