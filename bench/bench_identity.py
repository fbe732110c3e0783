"""The identity nodes beside their Python and command-line peers.

1. HS256: JWTAuthNode signing, then validating, the same claims through
   Runtime.execute, beside jwt.encode / jwt.decode of PyJWT. Goal: ours at
   least 3x faster.
2. RS256 signing (2048-bit key) through Runtime.execute beside jwt.encode of
   PyJWT on its cryptography backend. Goal: ours at least as fast. The
   process-wide ceiling allows 600 asymmetric signatures a minute, so this
   part signs fewer than that in all.
3. BLAKE3 over 256 MB: APIKeyAuthNode hashing a 256 MB `api_key` through
   Runtime.execute (the text crosses into the engine too) beside
   `b3sum --num-threads 1` over a file of the same bytes (its time includes
   starting the process and reading the file from the page cache). Goal: our
   throughput at least half of b3sum's.

Each part runs several rounds, ours and the peer alternating; it prints the
median and the spread (lowest to highest round) of each and the ratio of
the medians (peer time / our time: above 1 means ours is faster).

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_identity.py
"""
import os
import statistics
import subprocess
import tempfile
import time

import jwt as pyjwt
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

import bench_support as bs

ROUNDS = bs.rounds(7)
HS_CALLS = 2000
RS_ROUNDS = 5
RS_CALLS = 60  # 5 x 60 + warm-up stays below the 600-a-minute process ceiling
BIG = 256 * 1024 * 1024
SECRET = "bench-secret-" + "x" * 40
CLAIMS = {"sub": "user-1234", "role": "admin", "tenant_id": "t-9", "permissions": ["read", "write", "delete"],
          "name": "Bench User"}


def bench_hs256():
    runtime, workflow = bs.one_node("JWTAuthNode")
    sign_inputs = {"mode": "sign", "secret": SECRET, "payload": CLAIMS, "expiry_seconds": 3600}
    token = runtime.execute(workflow, sign_inputs)["results"]["n"]["token"]
    check_inputs = {"token": token, "secret": SECRET}
    now = int(time.time())
    py_claims = dict(CLAIMS, iat=now, exp=now + 3600)
    py_token = pyjwt.encode(py_claims, SECRET, algorithm="HS256")

    def ours_sign():
        for _ in range(HS_CALLS):
            runtime.execute(workflow, sign_inputs)

    def peer_sign():
        for _ in range(HS_CALLS):
            c = dict(CLAIMS)
            t = int(time.time())
            c["iat"], c["exp"] = t, t + 3600
            pyjwt.encode(c, SECRET, algorithm="HS256")

    def ours_verify():
        for _ in range(HS_CALLS):
            runtime.execute(workflow, check_inputs)

    def peer_verify():
        for _ in range(HS_CALLS):
            pyjwt.decode(py_token, SECRET, algorithms=["HS256"], leeway=60)

    for label, ours_fn, peer_fn in [("HS256 sign, Runtime.execute vs jwt.encode", ours_sign, peer_sign),
                                    ("HS256 verify, Runtime.execute vs jwt.decode", ours_verify, peer_verify)]:
        ours_fn(), peer_fn()  # warm-up
        ours, peer = bs.alternate(ours_fn, peer_fn, ROUNDS)
        bs.report_pair(label, ours, peer, HS_CALLS, "token", 3)


def bench_rs256():
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                            serialization.NoEncryption()).decode()
    runtime, workflow = bs.one_node("JWTAuthNode", {"allow_asymmetric_signing": True,
                                                 "max_asymmetric_signs_per_minute": 4294967295})
    inputs = {"mode": "sign", "secret": pem, "algorithm": "RS256", "payload": CLAIMS}

    def ours_fn():
        for _ in range(RS_CALLS):
            runtime.execute(workflow, inputs)

    def peer_fn():
        for _ in range(RS_CALLS):
            c = dict(CLAIMS)
            t = int(time.time())
            c["iat"], c["exp"] = t, t + 3600
            pyjwt.encode(c, pem, algorithm="RS256")

    runtime.execute(workflow, inputs)
    peer_fn()
    ours, peer = bs.alternate(ours_fn, peer_fn, RS_ROUNDS)
    bs.report_pair("RS256 sign (2048-bit), Runtime.execute vs jwt.encode", ours, peer, RS_CALLS, "token", 1)


def bench_blake3():
    data = os.urandom(BIG // 2).hex()  # ASCII, so the text crosses into the engine unchanged
    runtime, workflow = bs.one_node("APIKeyAuthNode")
    with tempfile.NamedTemporaryFile(prefix="quorvel_b3_", delete=False) as f:
        f.write(data.encode())
        path = f.name
    try:
        digest = subprocess.run(["b3sum", "--no-names", "--num-threads", "1", path], capture_output=True, text=True,
                                check=True).stdout.strip()
        inputs = {"api_key": data, "expected_hash": digest}
        assert runtime.execute(workflow, inputs)["results"]["n"]["valid"] is True

        def ours_fn():
            runtime.execute(workflow, inputs)

        def peer_fn():
            subprocess.run(["b3sum", "--no-names", "--num-threads", "1", path], capture_output=True, check=True)

        ours, peer = bs.alternate(ours_fn, peer_fn, ROUNDS)
        mo, mp = statistics.median(ours), statistics.median(peer)
        print("BLAKE3 over 256 MB, APIKeyAuthNode vs b3sum --num-threads 1")
        print(f"  ours : median {BIG / mo / 1e9:.2f} GB/s  spread {BIG / max(ours) / 1e9:.2f}..{BIG / min(ours) / 1e9:.2f}")
        print(f"  peer : median {BIG / mp / 1e9:.2f} GB/s  spread {BIG / max(peer) / 1e9:.2f}..{BIG / min(peer) / 1e9:.2f}")
        ratio = mp / mo
        print(f"  throughput ratio (ours/peer): {ratio:.2f}x  goal >= 0.5x  {'met' if ratio >= 0.5 else 'MISSED'}")
    finally:
        os.unlink(path)


if __name__ == "__main__":
    bench_hs256()
    bench_rs256()
    bench_blake3()
