"""Replay protection from Python: OvexNonceTracker.check_and_record beside
the tracker a Python developer would write (a dict of the decoded nonces
under a threading.Lock, bytes.fromhex, the same length check, the same
capacity and the same prune of every hundredth call). Goal: ours at least
as fast.

Each round records 50,000 fresh nonces (64 hexadecimal digits) into a new
tracker of each side, so neither reaches the capacity of 100,000. Rounds
alternate ours and the peer. Prints the median and spread of each side and
the ratio of the medians.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_ovex_nonces.py
"""
import os
import secrets
import threading
import time

import bench_support as bs

from quorvel import _quorvel as q

ROUNDS = bs.rounds(9)
NONCES = 50_000


class PeerTracker:
    def __init__(self, max_age_secs=600, capacity=100_000):
        self.max_age = max_age_secs
        self.capacity = capacity
        self.calls = 0
        self.seen = {}
        self.lock = threading.Lock()

    def check_and_record(self, nonce_hex):
        nonce = bytes.fromhex(nonce_hex)
        if len(nonce) != 32:
            raise ValueError(f"nonce must be 32 bytes, got {len(nonce)}")
        with self.lock:
            self.calls += 1
            now = time.monotonic()
            if self.calls % 100 == 0:
                for n in [n for n, t in self.seen.items() if now - t >= self.max_age]:
                    del self.seen[n]
            if nonce in self.seen:
                raise ValueError("nonce replay detected")
            if len(self.seen) >= self.capacity:
                raise ValueError(f"nonce tracker at maximum capacity ({self.capacity})")
            self.seen[nonce] = now


def record_all(tracker, texts):
    check = tracker.check_and_record
    start = time.perf_counter()
    for text in texts:
        check(text)
    return time.perf_counter() - start


def main():
    ours_check, peer_check = q.OvexNonceTracker(), PeerTracker()
    sample = secrets.token_hex(32)
    for tracker in (ours_check, peer_check):
        tracker.check_and_record(sample)
        try:
            tracker.check_and_record(sample)
        except ValueError as e:
            bs.require_equal(str(e) == "nonce replay detected", "both sides refuse a replay alike")
        else:
            bs.require_equal(False, "both sides refuse a replay")

    print(f"ovex nonces from Python, {ROUNDS} rounds of {NONCES} nonces, load {os.getloadavg()[0]:.1f}")
    ours, peer = [], []
    for _ in range(ROUNDS):
        texts = [secrets.token_hex(32) for _ in range(NONCES)]
        ours.append(record_all(q.OvexNonceTracker(), texts))
        peer.append(record_all(PeerTracker(), texts))
    bs.report_pair("check_and_record beside a dict + threading.Lock + bytes.fromhex (goal >= 1x)", ours, peer,
                   NONCES, "nonce", 1)


if __name__ == "__main__":
    main()
