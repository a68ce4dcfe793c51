#!/usr/bin/env python3
"""Runs one command RUNS times (output to /dev/null) and prints the medians of its wall time
and CPU time (user + system, children included) and its largest peak RSS, as
`wall cpu rss_kib`.  One warm-up run first, so the page cache is warm.

    measure.py RUNS COMMAND [ARG...]
"""
import os
import statistics
import subprocess
import sys
import time


def once(cmd):
    start = time.monotonic()
    with open(os.devnull, 'wb') as null:
        proc = subprocess.Popen(cmd, stdout=null, stderr=null)
        _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit('failed: %s' % ' '.join(cmd))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def main():
    runs, cmd = int(sys.argv[1]), sys.argv[2:]
    once(cmd)
    samples = [once(cmd) for _ in range(runs)]
    print('%.3f %.3f %d' % (statistics.median(s[0] for s in samples),
                            statistics.median(s[1] for s in samples),
                            max(s[2] for s in samples)))


main()
