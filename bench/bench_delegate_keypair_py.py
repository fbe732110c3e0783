"""DelegateTrustKeyPair.generate() beside python3-nacl's SigningKey.generate(), from Python.

Both draw 32 bytes from the operating system's random source and expand them
into an Ed25519 key pair (RFC 8032). Goal: ours at most 1.2x nacl's time.

The two sides are checked first to make the same public key from the same
seed, through OvexKeyPair.from_seed, which shares generate()'s key code.
Rounds alternate ours and the peer; each round is the mean of a run of
calls. Prints the median and spread of each side and the ratio of the
medians.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_delegate_keypair_py.py
"""
import os

import bench_support as bs
from nacl.signing import SigningKey

from quorvel import _quorvel as q

ROUNDS = bs.rounds(9)
CALLS = 5000
SEED = bytes(range(32))


def main():
    bs.require_equal(q.OvexKeyPair.from_seed(SEED).public_key_hex() == bytes(SigningKey(SEED).verify_key).hex(),
                     "ours and nacl derive the same public key from one seed")
    pairs = {q.DelegateTrustKeyPair.generate().public_key_hex() for _ in range(100)}
    bs.require_equal(len(pairs) == 100 and all(len(p) == 64 for p in pairs), "generate() gives fresh keys")
    print(f"delegate key pairs from Python, {ROUNDS} rounds of {CALLS} calls, load {os.getloadavg()[0]:.1f}")
    ours, peer = [], []
    for _ in range(ROUNDS):
        ours.append(bs.per_call(q.DelegateTrustKeyPair.generate, CALLS))
        peer.append(bs.per_call(SigningKey.generate, CALLS))
    bs.report_pair("DelegateTrustKeyPair.generate() beside nacl SigningKey.generate() (goal <= 1.2x its time)",
                   ours, peer, 1, "call", 1.2, lower_is_goal=True)


if __name__ == "__main__":
    main()
