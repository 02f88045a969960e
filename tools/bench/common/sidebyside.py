#!/usr/bin/env python3
"""Times two commands side by side as whole processes and prints medians and ratios.

  sidebyside.py [-n RUNS] [--warmup N] [--timeout S] --vs 'COMMAND B' -- COMMAND A...
  sidebyside.py [-n RUNS] [--warmup N] [--timeout S] -- COMMAND A...

The commands run in turn, A B A B ..., after the warm-up runs (not counted), so that a drift
of the machine's speed touches both alike. For each counted run the operating system's own
accounting of the finished process tree is taken (wait4): wall seconds, user and system CPU
seconds, and the peak resident memory of the largest process. Printed: each figure's minimum,
median and maximum for A (and B), and with --vs the ratio A/B of each figure, pair by pair.
COMMAND B is one string split as a shell splits words (use "sh -c '...'" for a pipeline).
Output of the commands is discarded. Exit status 0 when every run was started and reaped.
"""
import argparse
import os
import shlex
import signal
import statistics
import subprocess
import sys
import threading
import time


def run_once(argv, timeout):
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL, start_new_session=True)
    # A blocking wait, with a timer that ends the process group when the run is too long.
    def end_run():
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass  # it ended meanwhile

    timer = threading.Timer(timeout, end_run)
    timer.start()
    try:
        _, status, usage = os.wait4(proc.pid, 0)
    finally:
        timer.cancel()
    wall = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    # ru_maxrss of a reaped child covers the largest process among it and its waited-for
    # descendants, in KiB on Linux.
    return {"wall": wall, "user": usage.ru_utime, "sys": usage.ru_stime,
            "cpu": usage.ru_utime + usage.ru_stime, "peak_mib": usage.ru_maxrss / 1024.0,
            "exit": proc.returncode}


FIGURES = ("wall", "cpu", "user", "sys", "peak_mib")


def spread(values):
    return "%.3f / %.3f / %.3f" % (min(values), statistics.median(values), max(values))


def main():
    ap = argparse.ArgumentParser(usage=__doc__)
    ap.add_argument("-n", type=int, default=5, help="counted runs of each command")
    ap.add_argument("--warmup", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=3600, help="seconds per run")
    ap.add_argument("--vs", help="the second command")
    ap.add_argument("command", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    a = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not a:
        ap.error("no command")
    b = shlex.split(args.vs) if args.vs else None
    print("A: %s" % " ".join(shlex.quote(x) for x in a))
    if b:
        print("B: %s" % " ".join(shlex.quote(x) for x in b))
    for _ in range(args.warmup):
        run_once(a, args.timeout)
        if b:
            run_once(b, args.timeout)
    runs_a, runs_b = [], []
    for _ in range(args.n):
        runs_a.append(run_once(a, args.timeout))
        if b:
            runs_b.append(run_once(b, args.timeout))
    print("%d counted runs each; figures as min / median / max" % args.n)
    for name in FIGURES:
        line = "%-9s A %s" % (name, spread([r[name] for r in runs_a]))
        if b:
            line += "   B %s" % spread([r[name] for r in runs_b])
            ratios = [ra[name] / rb[name] for ra, rb in zip(runs_a, runs_b) if rb[name] > 0]
            if ratios:
                line += "   A/B %s" % spread(ratios)
        print(line)
    codes = sorted({r["exit"] for r in runs_a + runs_b})
    print("exit codes: %s" % ", ".join(str(c) for c in codes))
    return 0


if __name__ == "__main__":
    sys.exit(main())
