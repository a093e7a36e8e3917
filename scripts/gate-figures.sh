#!/usr/bin/env bash
# The regression gate's error rates, measured: how often zelmat-report
# --compare fails a comparison of a program with itself (A/A: the same
# program measured again), and how often it catches a real slowdown.
#
#   bash scripts/gate-figures.sh [BUILD_DIR] [SEEDS]
#
# 1. Generated runs of 100,000 frames over 200 code points (about 100 of
#    them tested), one program (--seed 1) measured SEEDS times (--timing-seed
#    1..SEEDS, default 20): every pair is an A/A comparison.
# 2. The same program with the own work of one code point grown by 20 %
#    (--slow K), K each of the code points with 1,000 frames or more, against
#    each measurement: caught when that code point, and only it, is slower.
# 3. Ten runs of the demo, split 5 against 5 in every one of the 252 ways:
#    pooled A/A comparisons with five runs a side.
# Each part is also run with --correction none, the test of each code point
# on its own. Prints one line per figure.
set -uo pipefail
build=$(realpath "${1:-build/release}")
seeds=${2:-20}
report="$build/tools/zelmat-report/zelmat-report"
makerun="$build/tools/zelmat-make-run/zelmat-make-run"
demo="$build/demo/zelmat-demo"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for t in $(seq 1 "$seeds"); do
  "$makerun" --frames 100000 --code-points 200 --seed 1 --timing-seed "$t" --out "$scratch/run$t.jsonl"
done

# A/A over every pair: how many exit with 3.
for correction in holm none; do
  pairs=0 failed=0
  for a in $(seq 1 "$seeds"); do
    for b in $(seq $((a + 1)) "$seeds"); do
      "$report" --compare --correction "$correction" "$scratch/run$a.jsonl" "$scratch/run$b.jsonl" > /dev/null
      [ $? -eq 3 ] && failed=$((failed + 1))
      pairs=$((pairs + 1))
    done
  done
  tested=$("$report" --compare --json "$scratch/run1.jsonl" "$scratch/run2.jsonl" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["tested"])')
  echo "generated A/A, correction $correction: $failed of $pairs comparisons exit 3 ($tested code points tested)"
done

# The code points with 1,000 frames or more, by their number K.
mapfile -t hot < <("$report" --compare --json "$scratch/run1.jsonl" "$scratch/run2.jsonl" | python3 -c '
import json, re, sys
for row in json.load(sys.stdin)["code_points"]:
    if row["base"]["timed"] >= 1000:
        print(re.search(r"Step([0-9]+)::", row["function_name"]).group(1))')
caught=0 named=0 trials=0 smallest=""
for k in "${hot[@]}"; do
  for t in $(seq 1 "$seeds"); do
    "$makerun" --frames 100000 --code-points 200 --seed 1 --timing-seed $((t + 1000)) --slow "$k" --slow-percent 20 \
      --out "$scratch/slow.jsonl"
    "$report" --compare --json "$scratch/run$t.jsonl" "$scratch/slow.jsonl" > "$scratch/slow.json"
    [ $? -eq 3 ] && caught=$((caught + 1))
    result=$(python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
slower = [r for r in d["code_points"] if r["verdict"] == "slower"]
target = [r for r in slower if r["function_name"].endswith("::Step" + sys.argv[2] + "::run")]
print(1 if len(slower) == 1 and target else 0, target[0]["self"]["p_adjusted"] if target else 1)' "$scratch/slow.json" "$k")
    named=$((named + ${result%% *}))
    trials=$((trials + 1))
  done
done
echo "generated, one of ${#hot[@]} code points with 1,000 frames or more 20 % slower in its own work:" \
  "$caught of $trials comparisons exit 3, $named name it alone"

# Ten demo runs, every 5-against-5 split.
for r in $(seq 0 9); do
  (cd "$scratch" && env -u ZELMatTrace_lvl -u ZELMatTrace_out "$demo" --json="demo$r.jsonl" > /dev/null)
done
for correction in holm none; do
  splits=0 failed=0
  while read -r -a base; do
    next=()
    for r in $(seq 0 9); do [[ " ${base[*]} " == *" $r "* ]] || next+=("$scratch/demo$r.jsonl"); done
    files=()
    for r in "${base[@]}"; do files+=("$scratch/demo$r.jsonl"); done
    "$report" --compare --allow-missing --correction "$correction" "${files[@]}" --to "${next[@]}" > /dev/null
    [ $? -eq 3 ] && failed=$((failed + 1))
    splits=$((splits + 1))
  done < <(python3 -c 'import itertools; [print(*c) for c in itertools.combinations(range(10), 5)]')
  echo "demo A/A, 5 runs against 5, correction $correction: $failed of $splits splits exit 3"
done
