"""QueryEngine.record_query beside a Python peer keeping a dict of counters
and sums.

10^6 recordings cycling over 100 known texts (the texts recorded once
before timing, so every timed call updates an entry). Ours: the bound
`record_query` of a QueryEngine; the peer: the same call on a small Python
class whose `record_query(query, duration_ms)` adds to two dicts (the count
and the sum per text), the least a tracker of counts and totals does. Both
loop over the same list of (text, duration) pairs. Rounds alternate ours
and the peer; the lines give the median per call with the spread (lowest ..
highest round) and the ratio peer / ours against the goal of at least 3x.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_query_engine.py
"""
import random

import bench_support as bs

from quorvel import _quorvel as q

ROUNDS = bs.rounds(7)
CALLS = 1_000_000
TEXTS = 100
GOAL = 3.0


class DictTracker:
    def __init__(self):
        self.counts = {}
        self.sums = {}

    def record_query(self, query, duration_ms):
        counts = self.counts
        counts[query] = counts.get(query, 0) + 1
        sums = self.sums
        sums[query] = sums.get(query, 0.0) + duration_ms


def workload():
    rng = random.Random(7)
    texts = [f"SELECT id, name FROM table_{i} WHERE tenant_id = ? AND status = ?" for i in range(TEXTS)]
    return texts, [(texts[i % TEXTS], rng.uniform(0.1, 250.0)) for i in range(CALLS)]


def main():
    texts, pairs = workload()
    engine, peer = q.QueryEngine(100.0), DictTracker()
    for t in texts:
        engine.record_query(t, 1.0)
        peer.record_query(t, 1.0)

    def ours():
        rec = engine.record_query
        for text, ms in pairs:
            rec(text, ms)

    def theirs():
        rec = peer.record_query
        for text, ms in pairs:
            rec(text, ms)

    mine, other = bs.alternate(ours, theirs, ROUNDS)
    # Same answers: every text counted alike on both sides.
    counts = {t: s.execution_count for t, s in engine.stats()}
    assert counts == peer.counts, "the two trackers disagree"
    assert engine.query_count() == TEXTS
    bs.report_pair(f"record_query, {TEXTS} known texts x {CALLS:,} calls", mine, other, CALLS, "call", GOAL)


if __name__ == "__main__":
    main()
