"""LeakDetector.checkout + checkin, 1,000,000 pairs, beside the same table
kept in Python: a dict of id -> (location, time.monotonic()) guarded by a
threading.Lock, ids from itertools.count(1), behind two methods of a class
(the form a Python program would write).

Both sides run the same loop `checkin(checkout("bench.query"))`, bound
methods looked up once. Rounds alternate ours and the peer; the table gives
the median per pair with the spread (lowest .. highest round) and the ratio
peer / ours against the goal of at least 3x.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_leak_detector.py
"""
import itertools
import threading
import time

import bench_support as bs

from quorvel import _quorvel as q

ROUNDS = bs.rounds(5)
COUNT = 1_000_000
GOAL = 3.0


class PyLeakTable:
    def __init__(self):
        self._lock = threading.Lock()
        self._active = {}
        self._ids = itertools.count(1)

    def checkout(self, location):
        now = time.monotonic()
        with self._lock:
            i = next(self._ids)
            self._active[i] = (location, now)
        return i

    def checkin(self, i):
        with self._lock:
            self._active.pop(i, None)


def loop(table):
    checkout, checkin = table.checkout, table.checkin

    def run():
        for _ in range(COUNT):
            checkin(checkout("bench.query"))
    return run


def main():
    ours_table, peer_table = q.LeakDetector(30), PyLeakTable()
    ours, peer = bs.alternate(loop(ours_table), loop(peer_table), ROUNDS)
    assert ours_table.active_count() == 0 and not peer_table._active
    bs.report_pair(f"checkout + checkin, {COUNT:,} pairs, {ROUNDS} rounds", ours, peer, COUNT, "pair", GOAL)


if __name__ == "__main__":
    main()
