"""The token manager beside PyJWT.

There is no Python binding of the token manager yet, so our side is the C++
program bench_enterprise_tokens (Google Benchmark); the peer is PyJWT 2.6
timed here. Rounds alternate between the two sides.

  HS256, RS256, ES256   ours: create_jwt then validate (signature, payload
                        read, expiry); peer: jwt.encode of the same payload
                        (jti, sub, iss, aud, scopes, custom, iat, exp) then
                        jwt.decode with the key objects already loaded.
                        Goals: HS256 at least 3x, RS256 and ES256 1.5x.
  opaque among 10,000   ours only: validate of one opaque token with 10,000
                        stored. Goal: at most 2 ms.

Run after a build with -DQUORVEL_BUILD_BENCH=ON:
  /usr/bin/python3 bench/bench_enterprise_tokens.py
"""
import os
import statistics
import tempfile
import time
import uuid

import bench_support as bs
import jwt
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa

ROUNDS = bs.rounds(5)
SECRET = "bench-client-secret-0123456789abcdef"


def main():
    rsa_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    ec_key = ec.generate_private_key(ec.SECP256R1())

    def pem(key):
        return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                 serialization.NoEncryption()).decode()

    def pub(key):
        return key.public_key().public_bytes(serialization.Encoding.PEM,
                                             serialization.PublicFormat.SubjectPublicKeyInfo).decode()

    keys = {"HS256": (SECRET, SECRET), "RS256": (rsa_key, rsa_key.public_key()),
            "ES256": (ec_key, ec_key.public_key())}
    goals = {"HS256": 3, "RS256": 1.5, "ES256": 1.5}

    def peer(alg):
        signing, verifying = keys[alg]

        def run():
            now = int(time.time())
            payload = {"jti": str(uuid.uuid4()), "sub": "user-1", "iss": None, "aud": "api",
                       "scopes": ["read", "write"], "custom": {"tier": "gold"}, "iat": now, "exp": now + 3600}
            token = jwt.encode(payload, signing, algorithm=alg)
            jwt.decode(token, verifying, algorithms=[alg], audience="api")
        return run

    ours = {alg: [] for alg in keys}
    peers = {alg: [] for alg in keys}
    opaque = []
    with tempfile.TemporaryDirectory() as d:
        for name, text in (("secret", SECRET), ("rsa.pem", pem(rsa_key)), ("rsa.pub", pub(rsa_key)),
                           ("ec.pem", pem(ec_key)), ("ec.pub", pub(ec_key))):
            with open(os.path.join(d, name), "w") as f:
                f.write(text)
        env = {"QUORVEL_BENCH_TOKENS_DIR": d}
        for _ in range(ROUNDS):
            runs = bs.by_run(bs.gbench("bench_enterprise_tokens", 1, env=env))
            for alg in keys:
                ours[alg] += runs[f"BM_CreateValidate_{alg}"]
                peers[alg].append(bs.per_call(peer(alg), 200 if alg == "RS256" else 2000))
            opaque += runs["BM_ValidateOpaque10k"]

    print(f"Token manager beside PyJWT {jwt.__version__} encode + decode, {ROUNDS} rounds")
    for alg in keys:
        bs.report_pair(f"{alg}: create_jwt + validate (goal >= {goals[alg]}x)", ours[alg], peers[alg], 1, "token",
                       goals[alg])
    med = statistics.median(opaque)
    print(f"opaque validate among 10,000: median {med * 1e3:.3f} ms  spread {min(opaque) * 1e3:.3f}.."
          f"{max(opaque) * 1e3:.3f}  goal <= 2 ms  {bs.verdict(med <= 0.002, missed='MISSED')}")


if __name__ == "__main__":
    main()
