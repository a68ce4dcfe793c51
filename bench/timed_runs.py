#!/usr/bin/env python3
"""Runs a command N times (output discarded), appends one line a run to OUT
('user_s sys_s wall_s peak_kib') and prints the medians of all the runs OUT
holds: 'runs cpu_s user_s sys_s wall_s peak_kib', cpu being each run's
user + sys. CPU times and the peak come from wait4 (microseconds, unlike
time(1)'s 10 ms). N = 0 only prints the medians.

    timed_runs.py N OUT [COMMAND...]
"""
import os
import statistics
import subprocess
import sys
import time

runs, out, cmd = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
with open(out, 'a') as log:
    for _ in range(runs):
        start = time.perf_counter()
        child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit('failed (%d): %s' % (os.waitstatus_to_exitcode(status), ' '.join(cmd)))
        log.write('%.6f %.6f %.6f %d\n' % (usage.ru_utime, usage.ru_stime, wall, usage.ru_maxrss))
rows = [[float(v) for v in line.split()] for line in open(out) if line.strip()]
if not rows:
    sys.exit('no runs in %s' % out)
user, sys_, wall, peak = zip(*rows)
cpu = [u + s for u, s in zip(user, sys_)]
print(len(rows), *('%.3f' % statistics.median(c) for c in (cpu, user, sys_, wall)),
      '%d' % statistics.median(peak))
