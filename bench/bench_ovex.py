"""The trust protocol's foundations beside their peers.

There is no Python binding of the trust protocol yet, so our side is the
C++ program bench_ovex (Google Benchmark, time per operation) and the peers
are timed here in Python; rounds alternate between the two sides.

  verify_strict  ovex::verify_strict beside libsodium's
                 crypto_sign_verify_detached called directly (same key,
                 signature, 256-byte message). Goal: ours at most 1.1x its
                 time.
  canonical      canonical JSON + SHA-256 of a 4 KB record beside
                 hashlib.sha256(json.dumps(r, sort_keys=True,
                 separators=(",", ":")).encode()). Goal: ours at least 3x
                 faster. Both sides hash the same record (read from the same
                 file); the digests are compared where the texts agree
                 (the record has only ASCII text and no floats, where
                 json.dumps and the canonical form write the same bytes).
  artifact       SignedArtifact sign + verify beside PyJWT EdDSA
                 jwt.encode + jwt.decode (cryptography's Ed25519). Goal: ours
                 at least 2x faster.

Prints the median and spread of each side and the ratio of the medians.

Run after a build: /usr/bin/python3 bench/bench_ovex.py
"""
import hashlib
import json
import os
import tempfile

import bench_support as bs
import jwt
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

ROUNDS = bs.rounds(5)


def make_record():
    """About 4 KB of canonical JSON shaped like a trust record."""
    caps = [{"capability": f"cap-{i}", "scope": {"resources": [f"r/{i}/{j}" for j in range(3)], "max": i * 100},
             "granted": i % 2 == 0} for i in range(16)]
    record = {"version": 1, "alg_id": "ovex-v1", "delegator_public_key": "ab" * 32, "delegatee": "agent-7",
              "constraints": {"financial": {"max_transaction_cents": 50000, "currency": "EUR"},
                              "temporal": {"not_after": "2026-01-01T00:00:00Z"}},
              "capabilities": caps, "signature": "cd" * 64}
    text = json.dumps(record, sort_keys=True, separators=(",", ":"))
    while len(text) < 4096:
        record.setdefault("notes", []).append("n" * 40)
        text = json.dumps(record, sort_keys=True, separators=(",", ":"))
    return record, text


def peer_canonical(record):
    return hashlib.sha256(json.dumps(record, sort_keys=True, separators=(",", ":")).encode()).hexdigest()


def main():
    record, text = make_record()
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        f.write(text)
        path = f.name
    private = Ed25519PrivateKey.generate()
    public = private.public_key()
    payload_hex = bytes(range(64)).hex()

    def jwt_round():
        token = jwt.encode({"kid": "bench-key", "payload": payload_hex, "iat": 1740830400}, private, algorithm="EdDSA")
        jwt.decode(token, public, algorithms=["EdDSA"])

    ours = {"verify": [], "sodium": [], "canonical": [], "artifact": []}
    peers = {"canonical": [], "jwt": []}
    try:
        for _ in range(ROUNDS):
            runs = bs.by_run(bs.gbench("bench_ovex", 1, env={"QUORVEL_BENCH_OVEX_RECORD": path}))
            records = bs.gbench("bench_ovex", 1, args=["--benchmark_filter=BM_CanonicalSha256"],
                                env={"QUORVEL_BENCH_OVEX_RECORD": path}) if not ours["canonical"] else None
            if records:
                digest, size = records[0]["label"].split()
                assert digest == peer_canonical(record), "the two sides hash different bytes"
                assert int(size) == len(text)
            ours["verify"] += runs["BM_VerifyStrict"]
            ours["sodium"] += runs["BM_SodiumVerifyDetached"]
            ours["canonical"] += runs["BM_CanonicalSha256"]
            ours["artifact"] += runs["BM_ArtifactSignVerify"]
            peers["canonical"].append(bs.per_call(lambda: peer_canonical(record), 2000))
            peers["jwt"].append(bs.per_call(jwt_round, 500))
    finally:
        os.unlink(path)

    print(f"trust protocol foundations, {ROUNDS} rounds (canonical record {len(text)} bytes)")
    bs.report_pair("verify_strict beside crypto_sign_verify_detached (time ours/peer, goal <= 1.1x)",
                   ours["verify"], ours["sodium"], 1, "verify", 1.1, lower_is_goal=True)
    bs.report_pair("canonical JSON + SHA-256 of 4 KB beside json.dumps(sort_keys) + hashlib (goal >= 3x)",
                   ours["canonical"], peers["canonical"], 1, "record", 3)
    bs.report_pair("SignedArtifact sign + verify beside PyJWT EdDSA encode + decode (goal >= 2x)",
                   ours["artifact"], peers["jwt"], 1, "pair", 2)


if __name__ == "__main__":
    main()
