"""MaskingStrategy.apply over 1,000,000 strings beside the same masking in a
Python loop.

1. hash with a salt: ours `apply(value, salt)`; the peer
   `hmac.new(salt, value.encode(), hashlib.sha256).hexdigest()`.
2. last_four: ours `apply(value)`; the peer the slicing
   `"*" * (len(v) - 4) + v[-4:]` (the value itself at four or fewer).

Both sides run as a list comprehension over the same strings (card-number
and e-mail shaped, 8 to 40 characters, some non-ASCII), the bound method and
the peer's callables looked up once. Rounds alternate ours and the peer;
each line gives the median per string with the spread (lowest .. highest
round), and the ratio peer / ours of the medians against the goal of at
least 3x.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_masking.py
"""
import gc
import hashlib
import hmac
import random
import statistics
import time

import bench_support as bs

from quorvel import _quorvel as q

ROUNDS = bs.rounds(5)
COUNT = 1_000_000
GOAL = 3.0
SALT = "tenant-7f3a-salt"


def strings(n):
    rng = random.Random(17)
    out = []
    for i in range(n):
        if i % 3 == 0:
            out.append("".join(rng.choice("0123456789") for _ in range(16)))
        elif i % 3 == 1:
            out.append(f"user{rng.randrange(10**6)}@example.test")
        else:
            out.append("Zoë " + "".join(rng.choice("abcdéfgh") for _ in range(rng.randrange(4, 36))))
    return out


def timed(fn):
    gc.collect()
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def compare(name, ours, peer, values):
    # Same answers first: a fast wrong result is no result.
    assert ours()[:1000] == peer()[:1000], name
    mine, theirs = [], []
    for _ in range(ROUNDS):
        mine.append(timed(ours))
        theirs.append(timed(peer))
    unit = 1e9 / len(values)
    mo, mp = statistics.median(mine), statistics.median(theirs)
    print(name)
    for who, samples, med in (("ours", mine, mo), ("peer", theirs, mp)):
        print(f"  {who}: median {med * unit:7.1f} ns/string  spread {min(samples) * unit:.1f} .. "
              f"{max(samples) * unit:.1f}")
    ratio = mp / mo
    print(f"  peer / ours: {ratio:.2f}x  goal >= {GOAL}x  {bs.verdict(ratio >= GOAL, missed='MISSED')}")


def main():
    values = strings(COUNT)

    apply_hash = q.MaskingStrategy.hash().apply
    key = SALT.encode()
    new, sha256 = hmac.new, hashlib.sha256
    compare("hash with a salt (HMAC-SHA256)",
            lambda: [apply_hash(v, SALT) for v in values],
            lambda: [new(key, v.encode(), sha256).hexdigest() for v in values],
            values)

    apply_last_four = q.MaskingStrategy.last_four().apply
    compare("last_four",
            lambda: [apply_last_four(v) for v in values],
            lambda: [("*" * (len(v) - 4) + v[-4:]) if len(v) > 4 else v for v in values],
            values)


if __name__ == "__main__":
    main()
