"""Delegation and trust chains beside python3-nacl and hashlib.

Our side is the C++ program bench_ovex_chains (Google Benchmark, time per
operation); the peers are timed here in Python over the same bytes, which
the program writes out first (QUORVEL_BENCH_OVEX_DUMP); rounds alternate.

  delegations  validate_delegation_chain of a 100-record chain beside a
               loop of nacl VerifyKey.verify over the same 100 pre-images
               and signatures. Goal: ours at least 5x faster.
  trust chain  TulmChain::verify of 1,000 blocks beside nacl verifying the
               genesis, every block and the head commitment, with hashlib
               recomputing the genesis, posture and payload hashes from the
               same canonical texts and the head digest. Goal: ours at
               least 5x faster.
  intersect    ConstraintEnvelope::intersect of two envelopes with all five
               dimensions (ours only). Goal: at most 2 us.
  one verify   verify_strict of one signature beside libsodium's own
               crypto_sign_verify_detached, both in C++. Goal: ours at most
               1.02x its time.

Prints the median and spread of each side and the ratio of the medians.

Run after a build: /usr/bin/python3 bench/bench_ovex_chains.py
"""
import hashlib
import json
import os
import statistics
import struct
import tempfile

import bench_support as bs
from nacl.signing import VerifyKey

ROUNDS = bs.rounds(5)


def peer_delegations(rows):
    for key, sig, message in rows:
        key.verify(message, sig)


def peer_trust_chain(chain):
    key = chain["key"]
    genesis_hash = hashlib.sha256(chain["genesis_text"]).digest()
    key.verify(genesis_hash, chain["genesis_signature"])
    previous = genesis_hash
    for posture_text, payload_text, posture_hash, payload_hash, parent_hash, sig in chain["blocks"]:
        assert parent_hash == previous
        assert hashlib.sha256(posture_text).digest() == posture_hash
        assert hashlib.sha256(payload_text).digest() == payload_hash
        key.verify(payload_hash, sig)
        previous = payload_hash
    head = hashlib.sha256(b"OVEX-TULMCHAIN-HEAD-v1:" + struct.pack(">Q", len(chain["blocks"])) + previous).digest()
    key.verify(head, chain["head_signature"])


def load(path):
    with open(path, "rb") as f:
        data = json.loads(f.read())
    unhex = bytes.fromhex
    delegations = [(VerifyKey(unhex(k)), unhex(s), unhex(m)) for k, s, m in data["delegations"]]
    chain = {
        "key": VerifyKey(unhex(data["owner_key"])),
        "genesis_text": data["genesis_text"].encode(),
        "genesis_signature": unhex(data["genesis_signature"]),
        "head_signature": unhex(data["head_signature"]),
        "blocks": [(pt.encode(), yt.encode(), unhex(ph), unhex(yh), unhex(par), unhex(s))
                   for pt, yt, ph, yh, par, s in data["blocks"]],
    }
    return delegations, chain


def main():
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as f:
        path = f.name
    ours = {"delegations": [], "trust": [], "intersect": [], "verify": [], "sodium": []}
    peers = {"delegations": [], "trust": []}
    try:
        bs.gbench("bench_ovex_chains", 1, args=["--benchmark_filter=BM_Intersect"],
                  env={"QUORVEL_BENCH_OVEX_DUMP": path})
        delegations, chain = load(path)
        assert len(delegations) == 100 and len(chain["blocks"]) == 1000
        for _ in range(ROUNDS):
            runs = bs.by_run(bs.gbench("bench_ovex_chains", 1), base=True)
            ours["delegations"] += runs["BM_ValidateDelegationChain"]
            ours["trust"] += runs["BM_VerifyTrustChain"]
            ours["intersect"] += runs["BM_IntersectEnvelopes"]
            ours["verify"] += runs["BM_VerifyStrict"]
            ours["sodium"] += runs["BM_SodiumVerify"]
            peers["delegations"].append(bs.per_call(lambda: peer_delegations(delegations), 5))
            peers["trust"].append(bs.per_call(lambda: peer_trust_chain(chain), 1))
    finally:
        os.unlink(path)

    print(f"trust chains, {ROUNDS} rounds")
    bs.report_pair("validate a 100-record delegation chain beside nacl verify x100 (goal >= 5x)",
                   ours["delegations"], peers["delegations"], 100, "record", 5)
    bs.report_pair("verify a 1,000-block trust chain beside nacl verify + hashlib (goal >= 5x)",
                   ours["trust"], peers["trust"], 1000, "block", 5)
    mv, ms = statistics.median(ours["verify"]), statistics.median(ours["sodium"])
    print(f"one verify_strict: median {mv * 1e6:.2f} us  spread {min(ours['verify']) * 1e6:.2f}.."
          f"{max(ours['verify']) * 1e6:.2f}  libsodium's call {ms * 1e6:.2f} us  spread "
          f"{min(ours['sodium']) * 1e6:.2f}..{max(ours['sodium']) * 1e6:.2f}  ratio {mv / ms:.3f}x  goal <= 1.02x  "
          f"{bs.verdict(mv <= 1.02 * ms, missed='MISSED')}")
    mi = statistics.median(ours["intersect"])
    print(f"intersect of two full envelopes: median {mi * 1e6:.2f} us  spread "
          f"{min(ours['intersect']) * 1e6:.2f}..{max(ours['intersect']) * 1e6:.2f}  goal <= 2 us  "
          f"{bs.verdict(mi <= 2e-6, missed='MISSED')}")


if __name__ == "__main__":
    main()
