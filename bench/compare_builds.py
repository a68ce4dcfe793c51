#!/usr/bin/env python3
"""Two builds of undelix-cli on the same listing, run alternately (so that both see the same
load), ROUNDS rounds after one warm-up each: medians of CPU time (user + system) and wall time,
the largest peak RSS, and whether the two outputs are byte for byte the same.

    compare_builds.py ROUNDS BEFORE_CLI AFTER_CLI ARG...    # e.g. list IMAGE --all-deleted --json
"""
import hashlib
import os
import statistics
import subprocess
import sys
import tempfile
import time


def once(cmd, out):
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=out, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit('failed: %s' % ' '.join(cmd))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def digest(cmd):
    with tempfile.TemporaryFile() as out:
        once(cmd, out)
        out.seek(0)
        return hashlib.sha256(out.read()).hexdigest()


def main():
    rounds, before, after, args = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
    cmds = {'before': [before] + args, 'after': [after] + args}
    same = digest(cmds['before']) == digest(cmds['after'])  # also the warm-up
    samples = {k: [] for k in cmds}
    with open(os.devnull, 'wb') as null:
        for _ in range(rounds):
            for k, cmd in cmds.items():
                samples[k].append(once(cmd, null))
    for k, s in samples.items():
        cpu = sorted(x[1] for x in s)
        print('%-6s CPU %.3f s (%.3f-%.3f), wall %.3f s, peak %d KiB' % (
            k, statistics.median(cpu), cpu[0], cpu[-1], statistics.median(x[0] for x in s), max(x[2] for x in s)))
    b = statistics.median(x[1] for x in samples['before'])
    a = statistics.median(x[1] for x in samples['after'])
    print('after / before CPU: %.2f; output %s' % (a / b, 'identical' if same else 'DIFFERENT'))
    print('load average: %s' % ' '.join(open('/proc/loadavg').read().split()[:3]))
    sys.exit(0 if same else 1)


main()
