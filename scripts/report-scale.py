#!/usr/bin/env python3
"""End-to-end figures of zelmat-report on a generated run, beside a plain
streaming Python loop over the same file that sums the content time per
code point name (run by the system's python3), on one core.

Usage: python3 scripts/report-scale.py [--build build/release] [--frames N] [--repeat R] [--keep FILE]

The run is written by zelmat-make-run (frames of the library itself, a
tracker writing to a file). Each command runs pinned to one processor when
taskset is there, R times, interleaved with the others; the fastest run
counts, and the largest peak resident memory. Prints a Markdown table.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

# The least a summary does: the content time of the frames summed per code
# point name, the records read one line at a time.
PYTHON_LOOP = """
import json, sys
names, point_of, content = {}, {}, {}
with open(sys.argv[1], 'rb') as f:
    for line in f:
        if not line.strip():
            continue
        record = json.loads(line)
        kind, body = record['type'], record['content']
        if kind == 'ZELMatFramePerformanceStatistic':
            name = names[point_of[body['frame_id']]]
            content[name] = content.get(name, 0) + body['content_phase']['content']['elapsedTime']
        elif kind == 'ZELMatFrameDescriptor':
            point_of[body['id']] = body['code_point_id']
        elif kind == 'ZELMatCodePointDescriptor':
            names[body['id']] = body['function_name'] or '%s:%d' % (body['file_name'], body['line_number'])
print(len(content))
"""

# The interpreter a user has: the system's, not the one running this script.
SYSTEM_PYTHON = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable


def measure(command):
    """(wall seconds, peak RSS in MB) of one run of `command`, output dropped.

    The peak comes from GNU time when it is installed: it starts the command
    from its own small process. Without it, it is wait4's figure for the
    child, which also counts this interpreter's memory at the start of the
    child (Linux keeps the peak across exec), so it is an upper bound with a
    floor of about 14 MB."""
    if shutil.which("taskset"):
        command = ["taskset", "-c", "0"] + command
    gnu_time = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None
    with tempfile.NamedTemporaryFile(mode="r") as report:
        if gnu_time:
            command = [gnu_time, "-f", "%M", "-o", report.name] + command
        start = time.monotonic()
        with open(os.devnull, "wb") as null:
            child = subprocess.Popen(command, stdout=null)
            _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - start
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"failed: {' '.join(command)}")
        peak_kb = int(report.read().split()[-1]) if gnu_time else usage.ru_maxrss
    return wall, peak_kb / 1024.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--frames", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3, help="runs of each command; the fastest counts")
    parser.add_argument("--keep", help="write the run here and keep it")
    args = parser.parse_args()

    make_run = os.path.join(args.build, "tools/zelmat-make-run/zelmat-make-run")
    report = os.path.join(args.build, "tools/zelmat-report/zelmat-report")
    folder = tempfile.mkdtemp(prefix="zelmat-report-scale-")
    try:
        run = args.keep or os.path.join(folder, "run.jsonl")
        subprocess.run([make_run, "--frames", str(args.frames), "--code-points", "200", "--max-depth", "16",
                        "--seed", "7", "--out", run], check=True)
        size_mb = os.path.getsize(run) / 1e6
        with open(run, "rb") as f:
            lines = sum(1 for _ in f)
        loop = os.path.join(folder, "loop.py")
        with open(loop, "w") as f:
            f.write(PYTHON_LOOP)

        commands = [
            ("Python loop: content time per name", [SYSTEM_PYTHON, loop, run]),
            ("zelmat-report (table)", [report, run]),
            ("zelmat-report --folded", [report, "--folded", run]),
        ]
        results = {}
        for _ in range(args.repeat):  # interleaved, so that a busy moment hits every command alike
            for name, command in commands:
                wall, rss = measure(command)
                best = results.get(name)
                results[name] = (min(wall, best[0]) if best else wall, max(rss, best[1]) if best else rss)

        python_wall = results["Python loop: content time per name"][0]
        print(f"Run: {args.frames:,} frames, {lines:,} lines, {size_mb:.0f} MB; one core; fastest of {args.repeat}.\n")
        print("| command | time (s) | MB/s | peak RSS (MB) | speed-up over the Python loop |")
        print("|---|---:|---:|---:|---:|")
        for name, _ in commands:
            wall, rss = results[name]
            print(f"| {name} | {wall:.2f} | {size_mb / wall:.0f} | {rss:.1f} | {python_wall / wall:.1f}x |")
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
