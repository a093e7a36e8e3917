#!/usr/bin/env bash
# Measures zelmat-report's HTML page at scale: for a generated run of FRAMES
# frames (default 1,000,000), the time and peak memory of writing the page,
# its size, and how long headless Chromium takes to open and draw it. Three
# runs: one from zelmat-make-run (no start times), one with start times on
# four threads, made by the small generator below, for the timeline, and one
# of 4 x FRAMES frames over FRAMES code points drawn evenly, for a table far
# beyond the page's bound on code points (2.3 GB at the default).
#
#   bash scripts/html-page-bench.sh [FRAMES]     # after a release build in build/release
#
# The figures go to standard output; BENCHMARKS.md keeps a recorded set.
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-1000000}
bin=build/release/tools
out=build/html-bench
mkdir -p "$out"
for tool in "$bin/zelmat-make-run/zelmat-make-run" "$bin/zelmat-report/zelmat-report"; do
  [ -x "$tool" ] || { echo "html-page-bench: $tool is missing; build build/release first" >&2; exit 1; }
done

# A run with start times: frames nested at random down to 16 levels, each
# root frame on one of four threads, every frame's content time its own work
# plus its children's whole time, records in the tracker's order.
make_timed_run() {
  python3 - "$1" "$2" <<'PY'
import random, sys
frames, path = int(sys.argv[1]), sys.argv[2]
rng = random.Random(7)
points, max_depth, threads = 200, 16, 4
described = set()
clock = [1_700_000_000_000_000 + 137 * t for t in range(threads)]
def duration(e):
    return '{"type":"mat::clock::TimerDuration","content":{"elapsedTime":%d,"cpuTime":%d}}' % (e, e)
with open(path, 'w') as out:
    w = out.write
    made = 0
    stack = []  # [id, code point, start, cursor, thread]
    while made < frames or stack:
        if stack and (made >= frames or len(stack) >= max_depth or rng.random() < 0.45):
            fid, cp, start, cursor, thread = stack.pop()
            cursor += rng.randint(1, 40)          # own work after the last child
            content = cursor - (start + 1)
            w('{"type":"ZELMatFramePerformanceStatistic","content":{"frame_id":%d,"call_number":1,'
              '"opening_phase":%s,"content_phase":%s,"closing_phase":%s,"start_time":%d,"thread":%d}}\n'
              % (fid, duration(1), duration(content), duration(1), start, thread))
            if stack:
                stack[-1][3] = cursor + 1
            else:
                clock[thread] = cursor + 1 + rng.randint(0, 20)
            continue
        cp = min(int(rng.paretovariate(1.2)) - 1, points - 1)
        if cp not in described:
            described.add(cp)
            w('{"type":"ZELMatCodePointDescriptor","content":{"id":%d,"function_name":"function_%d",'
              '"file_name":"src/module_%d.cpp","line_number":%d}}\n' % (cp, cp, cp % 17, 10 + cp))
        if stack:
            thread, start = stack[-1][4], stack[-1][3] + rng.randint(0, 30)
            mother = str(stack[-1][0])
        else:
            thread = made % threads
            start, mother = clock[thread], 'null'
        w('{"type":"FrameHierarchy","content":{"mother_id":%s,"child_id":%d}}\n' % (mother, made))
        w('{"type":"ZELMatFrameDescriptor","content":{"id":%d,"code_point_id":%d}}\n' % (made, cp))
        stack.append([made, cp, start, start + 1, thread])
        made += 1
PY
}

measure() {
  local name=$1 run=$2
  local page="$out/$name.html"
  echo "== $name: $(wc -l < "$run") record lines, $(du -m "$run" | cut -f1) MB"
  /usr/bin/time -f "write page: %e s wall, %U s user, peak RSS %M KB" \
    "$bin/zelmat-report/zelmat-report" --html "$page" "$run"
  echo "page: $(stat -c %s "$page") bytes"
  node tests/node-browser/measure-page.mjs --page "$page" --repeat 5 |
    python3 -c '
import json, sys
r = json.load(sys.stdin)
for i, run in enumerate(r["runs"]):
    print("  open %d: script done %.0f ms, painted %.0f ms after navigation start; %d boxes, %d timeline elements, %d rows, heap %.1f MB%s"
          % (i + 1, run["drawMs"], run["paintedMs"], run["boxes"], run["spans"], run["rows"], run["heapMB"] or 0,
             "" if not run["errors"] else ", errors: %s" % run["errors"]))
print("median: script done %.0f ms, painted %.0f ms after navigation start (%.0f ms from the driver'"'"'s goto)"
      % (r["medianDrawMs"], r["medianPaintedMs"], r["medianSeenMs"]))'
}

"$bin/zelmat-make-run/zelmat-make-run" --frames "$frames" --code-points 200 --max-depth 16 --seed 7 --out "$out/generated.jsonl"
measure generated "$out/generated.jsonl"
make_timed_run "$frames" "$out/timed.jsonl"
measure timed "$out/timed.jsonl"
"$bin/zelmat-make-run/zelmat-make-run" --frames $((4 * frames)) --code-points "$frames" --max-depth 16 --seed 7 \
  --calls even --out "$out/wide.jsonl"
echo "wide: $(grep -c '"ZELMatCodePointDescriptor"' "$out/wide.jsonl") code points met"
measure wide "$out/wide.jsonl"
rm -f "$out/wide.jsonl"
