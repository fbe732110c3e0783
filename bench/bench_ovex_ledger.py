"""The knowledge ledger and the action tracker beside hashlib and python3-nacl.

Our side is the C++ program bench_ovex_ledger (Google Benchmark); the peers
are timed here over the same bytes, which the program writes out first
(QUORVEL_BENCH_OVEX_DUMP); rounds alternate.

  ledger   100,000 appends plus one verify_integrity beside a Python loop
           hashing each of the same 100,000 pre-images twice with hashlib
           (once as it is appended, once as it is verified). Goal: ours at
           least 1.5x faster.
  tracker  one record_action beside nacl signing the same evidence payload
           plus hashlib over the same ledger pre-image. Goal: ours at least
           2x faster.

Prints the median and spread of each side and the ratio of the medians.

Run after a build: /usr/bin/python3 bench/bench_ovex_ledger.py
"""
import hashlib
import json
import os
import tempfile

import bench_support as bs
from nacl.signing import SigningKey

ROUNDS = bs.rounds(5)


def peer_ledger(preimages):
    digests = [hashlib.sha256(p).digest() for p in preimages]
    for p, d in zip(preimages, digests):
        assert hashlib.sha256(p).digest() == d


def peer_record(key, payload, preimage):
    key.sign(payload)
    hashlib.sha256(preimage).digest()


def main():
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as f:
        path = f.name
    ours = {"ledger": [], "record": []}
    peers = {"ledger": [], "record": []}
    try:
        bs.gbench("bench_ovex_ledger", 1, args=["--benchmark_filter=BM_RecordAction"],
                  env={"QUORVEL_BENCH_OVEX_DUMP": path})
        with open(path, "rb") as f:
            data = json.loads(f.read())
    finally:
        os.unlink(path)
    preimages = [p.encode() for p in data["preimages"]]
    assert len(preimages) == 100_000
    key = SigningKey(bytes.fromhex(data["seed"]))
    payload = data["signing_payload"].encode()
    record_preimage = data["record_preimage"].encode()
    for _ in range(ROUNDS):
        runs = bs.by_run(bs.gbench("bench_ovex_ledger", 1))
        ours["ledger"] += runs["BM_LedgerAppendAndVerify"]
        ours["record"] += runs["BM_RecordAction"]
        peers["ledger"].append(bs.per_call(lambda: peer_ledger(preimages), 1))
        peers["record"].append(bs.per_call(lambda: peer_record(key, payload, record_preimage), 2000))

    print(f"ledger and tracker, {ROUNDS} rounds")
    bs.report_pair("100,000 ledger appends + verify beside hashlib x2 over the pre-images (goal >= 1.5x)",
                   ours["ledger"], peers["ledger"], 100_000, "entry", 1.5)
    bs.report_pair("record_action beside nacl sign + hashlib of the same evidence (goal >= 2x)",
                   ours["record"], peers["record"], 1, "action", 2)


if __name__ == "__main__":
    main()
