"""The key, signature and signed-artifact classes beside python3-nacl, from Python.

  sign      OvexKeyPair.sign of a 64-byte message beside nacl's
            SigningKey.sign of the same message. Goal: ours at least as fast.
  verify    OvexSignature.verify (hex key, the message) beside nacl's
            VerifyKey.verify of the same signature. Goal: ours at least as fast.
  artifact  SignedArtifact.sign + verify of a 64-byte payload beside the same
            five members through json.dumps(sort_keys=True), nacl signing
            and nacl verifying. Goal: ours at least 2x faster.

Both sides are checked to produce the same signatures first. Rounds
alternate ours and the peer; each round is the mean of a run of calls.
Prints the median and spread of each side and the ratio of the medians.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_ovex_keys.py [sign verify artifact]
"""
import datetime
import json
import os

import bench_support as bs
from nacl.signing import SigningKey

from quorvel import _quorvel as q

ROUNDS = bs.rounds(9)
CALLS = 2000
SEED = bytes(range(32))
MESSAGE = bytes(range(64))


def peer_artifact(key, verify_key, payload):
    members = {
        "version": 1,
        "alg_id": "ovex-v1",
        "key_id": "bench-key",
        "timestamp": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f000Z"),
        "payload": payload.hex(),
    }
    text = json.dumps(members, sort_keys=True, separators=(",", ":")).encode()
    signature = key.sign(text).signature
    verify_key.verify(text, signature)


def main():
    kp = q.OvexKeyPair.from_seed(SEED)
    public_hex = kp.public_key_hex()
    alg = q.AlgorithmId()
    key = SigningKey(SEED)
    verify_key = key.verify_key
    sig = kp.sign(MESSAGE)
    nacl_sig = key.sign(MESSAGE).signature
    bs.require_equal(sig.as_bytes() == nacl_sig and bytes(verify_key).hex() == public_hex,
                     "ours and nacl sign the message alike")

    sections = {
        "sign": (lambda: kp.sign(MESSAGE), lambda: key.sign(MESSAGE),
                 "sign of a 64-byte message beside nacl SigningKey.sign (goal >= 1x)", 1),
        "verify": (lambda: sig.verify(public_hex, MESSAGE), lambda: verify_key.verify(MESSAGE, nacl_sig),
                   "verify of a 64-byte message beside nacl VerifyKey.verify (goal >= 1x)", 1),
        "artifact": (lambda: q.SignedArtifact.sign(MESSAGE, kp, alg, "bench-key").verify(public_hex),
                     lambda: peer_artifact(key, verify_key, MESSAGE),
                     "SignedArtifact.sign + verify beside json.dumps(sort_keys) + nacl sign + verify (goal >= 2x)",
                     2),
    }
    print(f"ovex keys from Python, {ROUNDS} rounds of {CALLS} calls, load {os.getloadavg()[0]:.1f}")
    for name, (ours_fn, peer_fn, label, goal) in sections.items():
        if not bs.section_wanted(name):
            continue
        ours, peer = [], []
        for _ in range(ROUNDS):
            ours.append(bs.per_call(ours_fn, CALLS))
            peer.append(bs.per_call(peer_fn, CALLS))
        bs.report_pair(label, ours, peer, 1, "call", goal)


if __name__ == "__main__":
    main()
