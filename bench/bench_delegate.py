"""The delegate core beside hashlib.

Our side is the C++ program bench_delegate (Google Benchmark); the peer is
timed here over the same bytes, which the program writes out first
(QUORVEL_BENCH_DELEGATE_DUMP); rounds alternate.

  egress      one EgressInterceptor::intercept of an allowed tool call with
              its audit append and read-back. Goal: at most 5 us.
  lifecycles  2,000 delegate lifecycles of five steps on one chain (10,000
              entries) plus one verify_integrity, beside a Python loop
              hashing each of the same 10,000 ledger pre-images twice with
              hashlib (once as appended, once as verified). Goal: ours at
              least 1.5x faster.

Prints the median and spread of each side and the ratio of the medians.

Run after a build: /usr/bin/python3 bench/bench_delegate.py
"""
import hashlib
import json
import os
import statistics
import tempfile

import bench_support as bs

ROUNDS = bs.rounds(5)


def peer_lifecycles(preimages):
    digests = [hashlib.sha256(p).digest() for p in preimages]
    for p, d in zip(preimages, digests):
        assert hashlib.sha256(p).digest() == d


def main():
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as f:
        path = f.name
    ours = {"egress": [], "lifecycles": []}
    peer = []
    try:
        bs.gbench("bench_delegate", 1, args=["--benchmark_filter=BM_EgressDecision"],
                  env={"QUORVEL_BENCH_DELEGATE_DUMP": path})
        with open(path, "rb") as f:
            preimages = [p.encode() for p in json.loads(f.read())]
    finally:
        os.unlink(path)
    assert len(preimages) == 10_000
    for _ in range(ROUNDS):
        runs = bs.by_run(bs.gbench("bench_delegate", 1))
        ours["egress"] += runs["BM_EgressDecision"]
        ours["lifecycles"] += runs["BM_Lifecycles"]
        peer.append(bs.per_call(lambda: peer_lifecycles(preimages), 1))

    print(f"delegate core, {ROUNDS} rounds")
    med, low, high = bs.summary(ours["egress"])
    print("egress decision with its audit append (goal <= 5 us)")
    print(f"  ours : median {med * 1e6:.2f} us  spread {low * 1e6:.2f}..{high * 1e6:.2f}  "
          f"{bs.verdict(statistics.median(ours['egress']) <= 5e-6, missed='MISSED')}")
    bs.report_pair("2,000 lifecycles x 5 steps + verify beside hashlib x2 over the pre-images (goal >= 1.5x)",
                   ours["lifecycles"], peer, 10_000, "entry", 1.5)


if __name__ == "__main__":
    main()
