"""A fail-closed reader of OvexTulmChain beside python3-nacl and hashlib, from Python.

  is_capability_allowed  on a chain of 1,000 blocks, which verifies the
            whole chain on every call, beside the trust-chain peer of
            bench_ovex_chains.py over the same chain: nacl verifying the
            genesis, every block and the head commitment (1,001 signatures)
            with hashlib recomputing the digests from the same canonical
            bytes. Goal: ours at least 3x faster.

The canonical texts come from the chain itself (the test hook
_ovex_tulm_chain_dump), and the peer checks every digest against them, so
both sides check the same 1,001 signatures. Rounds alternate ours and the
peer. Prints the median and spread of each side and the ratio of the
medians.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_ovex_chain_readers.py
"""
import os
import tempfile

import bench_support as bs
from bench_ovex_chains import load, peer_trust_chain

from quorvel import _quorvel as q

ROUNDS = bs.rounds(7)
BLOCKS = 1000


def chain_of(blocks):
    chain = q.OvexTulmChain(q.OvexKeyPair.from_seed(bytes(range(32))))
    chain.set_genesis("bench-org")
    chain.sign_genesis()
    for i in range(blocks):
        chain.issue_trust(f"agent-{i}", 2)
    return chain


def peer_chain(chain):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        f.write(q._ovex_tulm_chain_dump(chain))
        path = f.name
    try:
        _, peer = load(path)
    finally:
        os.unlink(path)
    return peer


def main():
    chain = chain_of(BLOCKS)
    peer = peer_chain(chain)
    assert len(peer["blocks"]) == BLOCKS
    peer_trust_chain(peer)  # the peer checks the same digests and signatures
    ours_call = lambda: chain.is_capability_allowed("agent-0", "database_write")  # noqa: E731
    assert ours_call() is True
    ours, peers = [], []
    for _ in range(ROUNDS):
        ours.append(bs.per_call(ours_call, 3))
        peers.append(bs.per_call(lambda: peer_trust_chain(peer), 3))
    print(f"OvexTulmChain readers, {ROUNDS} rounds")
    bs.report_pair(f"is_capability_allowed on {BLOCKS:,} blocks beside nacl verify x{BLOCKS + 1} + hashlib "
                   "(goal >= 3x)", ours, peers, BLOCKS, "block", 3)


if __name__ == "__main__":
    main()
