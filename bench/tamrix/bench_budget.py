"""The budget classes beside the Python a user would write, in one run.

1. BudgetTracker.reserve + record pairs beside a Python class keeping
   allocated, reserved and committed under a threading.Lock with the same
   arithmetic (the fit check, the floored release, the saturating commit).
   Goal: ours at least 3x the pairs/s.
2. BudgetWindow.try_reserve on a rolling window over a BudgetClock beside a
   Python window doing the same under a threading.Lock: it reads its clock,
   turns it into a datetime, rolls over by whole durations, checks the
   active span and the cap. Goal: ours at least 3x the calls/s.

Both sides are checked to agree first. Rounds alternate ours and the peer;
each prints the median, the spread and the ratio.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/tamrix/bench_budget.py
"""
import os
import sys
import threading
from datetime import datetime, timedelta, timezone

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

from quorvel import _quorvel as q  # noqa: E402

ROUNDS = bs.rounds(9)
PAIRS = 20000
CALLS = 20000
U64 = 2**64 - 1
EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)


class PeerTracker:
    def __init__(self, allocated):
        self.allocated, self.reserved, self.committed = allocated, 0, 0
        self.lock = threading.Lock()

    def reserve(self, amount):
        with self.lock:
            if self.reserved + amount + self.committed > self.allocated:
                raise RuntimeError(f"budget exceeded: cannot reserve {amount} microdollars")
            self.reserved += amount

    def record(self, reserved, actual):
        with self.lock:
            self.reserved = max(self.reserved - reserved, 0)
            self.committed = min(self.committed + actual, U64)


class PeerClock:
    def __init__(self, secs):
        self.secs = secs
        self.lock = threading.Lock()

    def now(self):
        with self.lock:
            return EPOCH + timedelta(seconds=self.secs)


class PeerWindow:
    def __init__(self, cap, duration, clock, active_until=None):
        self.cap, self.duration, self.clock = cap, duration, clock
        self.until = None if active_until is None else EPOCH + timedelta(seconds=active_until)
        self.start = clock.now()
        self.reserved = self.committed = 0
        self.lock = threading.Lock()

    def try_reserve(self, amount):
        now = self.clock.now()
        with self.lock:
            elapsed = int((now - self.start).total_seconds())
            if elapsed >= self.duration:
                self.start += timedelta(seconds=elapsed - elapsed % self.duration)
                self.reserved = self.committed = 0
            if self.until is not None and now >= self.until:
                raise RuntimeError("budget window reservation denied: outside the active window span")
            if self.reserved + amount + self.committed > self.cap:
                raise RuntimeError(f"budget window reservation denied: cannot reserve {amount} microdollars")
            self.reserved += amount


def pairs(tracker):
    def run():
        reserve, record = tracker.reserve, tracker.record
        for _ in range(PAIRS):
            reserve(1000)
            record(1000, 700)
    return run


def window_calls(window):
    def run():
        reserve = window.try_reserve
        for _ in range(CALLS):
            reserve(1)
    return run


def main():
    print(f"BudgetTracker reserve + record, per pair ({PAIRS} pairs a round, {ROUNDS} rounds)")
    ours, peer = q.BudgetTracker(U64), PeerTracker(U64)
    pairs(ours)()
    pairs(peer)()
    bs.require_equal((ours.reserved_microdollars, ours.committed_microdollars) == (peer.reserved, peer.committed),
                     "tracker state")
    mine, theirs = bs.alternate(pairs(ours), pairs(peer), ROUNDS)
    bs.report_pair("  reserve+record", mine, theirs, PAIRS, "pair", 3)

    print(f"BudgetWindow.try_reserve on a BudgetClock, per call ({CALLS} calls a round)")
    clock, peer_clock = q.BudgetClock(1_700_000_000), PeerClock(1_700_000_000)
    ours_w = q.BudgetWindow.rolling(U64, 3600, clock, active_until_epoch_secs=1_800_000_000)
    peer_w = PeerWindow(U64, 3600, peer_clock, active_until=1_800_000_000)
    window_calls(ours_w)()
    window_calls(peer_w)()
    bs.require_equal(ours_w.snapshot().reserved == peer_w.reserved, "window state")
    mine, theirs = bs.alternate(window_calls(ours_w), window_calls(peer_w), ROUNDS)
    bs.report_pair("  try_reserve", mine, theirs, CALLS, "call", 3)


if __name__ == "__main__":
    main()
