#!/usr/bin/env python3
"""Markdown table of every hyperfine result in $BENCH_RESULTS (default
/work/bench-data/results), for pasting into README.md after a run."""
import glob
import json
import os
import time

results = os.environ.get('BENCH_RESULTS', '/work/bench-data/results')
print('| run | command | wall mean ± σ (s) | user+sys (s) | runs | measured |')
print('|---|---|---|---|---|---|')
for path in sorted(glob.glob(os.path.join(results, '*.json'))):
    when = time.strftime('%H:%M', time.gmtime(os.path.getmtime(path)))
    for r in json.load(open(path))['results']:
        print('| %s | %s | %.3f ± %.3f | %.3f | %d | %s UTC |' % (
            os.path.basename(path)[:-5], r['command'], r['mean'], r['stddev'] or 0,
            r['user'] + r['system'], len(r['times']), when))
