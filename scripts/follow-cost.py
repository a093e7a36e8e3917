#!/usr/bin/env python3
"""The cost of zelmat-report --follow on a host writing 100,000 frames a
second: the share of one core that the follower uses while a writer appends
a generated run to the followed file at that rate.

Usage: python3 scripts/follow-cost.py [--build build/release] [--frames N] [--rate FRAMES_PER_S] [--screen FILE]

The run comes from zelmat-make-run (200 code points, up to 16 deep). The
writer appends it every 10 ms in pieces of the size the rate gives, cut
anywhere (inside lines too), as a tracker that flushes per record does. The
follower runs in plain mode (its tables to /dev/null, one per second) and
ends one second after the last piece; its CPU time (user + system, from
wait4) divided by the writing time is its cost. With --screen, the same run
is also followed on a tmux terminal and one screen is captured into FILE
when nine tenths of it are written.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time


def append_at_rate(path, data, frames, rate, capture_at=None, capture=None):
    """Appends `data` to `path` at `rate` frames a second; returns the seconds taken."""
    bytes_per_second = len(data) * rate / frames
    start = time.monotonic()
    written = 0
    captured = False
    with open(path, "ab", buffering=0) as out:
        while written < len(data):
            due = min(len(data), int((time.monotonic() - start) * bytes_per_second))
            if due > written:
                out.write(data[written:due])
                written = due
            if capture and not captured and written >= len(data) * capture_at:
                captured = True
                # Beside the writer, which goes on at its rate.
                threading.Thread(target=capture).start()
            time.sleep(0.01)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--frames", type=int, default=1_000_000)
    parser.add_argument("--rate", type=int, default=100_000)
    parser.add_argument("--screen", help="also capture a screen of the tool on a tmux terminal into this file")
    args = parser.parse_args()
    report = os.path.join(args.build, "tools/zelmat-report/zelmat-report")
    make_run = os.path.join(args.build, "tools/zelmat-make-run/zelmat-make-run")
    with tempfile.TemporaryDirectory() as scratch:
        run = os.path.join(scratch, "run.jsonl")
        subprocess.run([make_run, "--frames", str(args.frames), "--code-points", "200", "--max-depth", "16",
                        "--seed", "7", "--out", run], check=True)
        followed = os.path.join(scratch, "followed.jsonl")
        open(followed, "wb").close()
        with open(os.devnull, "wb") as null:
            # Started before the run is read in, so that its peak memory
            # (which Linux carries over from this process into the child) is
            # its own.
            child = subprocess.Popen([report, "--follow", followed, "--until-idle", "1"], stdout=null)
            with open(run, "rb") as f:
                data = f.read()
            seconds = append_at_rate(followed, data, args.frames, args.rate)
            _, status, usage = os.wait4(child.pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("the follower failed")
        cpu = usage.ru_utime + usage.ru_stime
        print(f"{args.frames:,} frames ({len(data) / 1e6:.0f} MB) appended in {seconds:.2f} s "
              f"({args.frames / seconds:,.0f} frames/s); follower CPU {cpu:.2f} s "
              f"(user {usage.ru_utime:.2f}, system {usage.ru_stime:.2f}) = {100 * cpu / seconds:.1f} % of one core; "
              f"peak RSS {usage.ru_maxrss / 1024:.1f} MB")

        if args.screen:
            if not shutil.which("tmux"):
                sys.exit("no tmux for --screen")
            screen = os.path.join(scratch, "screen.jsonl")
            open(screen, "wb").close()
            socket = f"zelmat-follow-cost-{os.getpid()}"
            tmux = ["tmux", "-L", socket, "-f", "/dev/null"]
            subprocess.run(tmux + ["new-session", "-d", "-s", "cost", "-x", "132", "-y", "20",
                                   f"'{report}' --follow '{screen}'"], check=True)

            def capture():
                time.sleep(1.2)  # a screen later
                text = subprocess.run(tmux + ["capture-pane", "-p", "-t", "cost"], check=True,
                                      capture_output=True, text=True).stdout
                with open(args.screen, "w") as out:
                    out.write(text.replace(screen, "host.jsonl"))

            try:
                append_at_rate(screen, data, args.frames, args.rate, 0.9, capture)
                subprocess.run(tmux + ["send-keys", "-t", "cost", "q"], check=True)
            finally:
                subprocess.run(tmux + ["kill-server"], stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
