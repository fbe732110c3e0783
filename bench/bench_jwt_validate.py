"""Bearer-token validation of the platform's JWT layer beside PyJWT.

There is no Python binding of the platform's JwtConfig yet, so our side is
the C++ program bench_jwt_validate (Google Benchmark, time per validation)
and the peer is PyJWT 2.6 with python3-cryptography timed here; rounds
alternate between the two sides. Both validate the same tokens with the same
keys (generated here) and the same checks: signature, exp with 60 s leeway,
issuer, audience "orders", the required claims "exp", "iat", "sub"; ours also
reads the payload into the claims record, the peer into a dict.

  HS256   ours: validate_token with the 32-byte secret; peer: jwt.decode with
          the secret. Goal: ours at least 3x faster.
  RS256   ours: validate_token with the RSA-2048 public key read once; peer:
          jwt.decode with the public key object already loaded. Goal: 1.5x.

Prints the median and spread of each side and the ratio of the medians.

Run after a build with -DQUORVEL_BUILD_BENCH=ON:
  /usr/bin/python3 bench/bench_jwt_validate.py
"""
import os
import tempfile
import time

import bench_support as bs
import jwt
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

ROUNDS = bs.rounds(5)
SECRET = "bench-jwt-secret-0123456789abcdef"


def main():
    rsa_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    now = int(time.time())
    claims = {"sub": "user-1", "role": "admin", "tenant_id": "acme", "exp": now + 86400, "iat": now,
              "iss": "https://issuer.example", "aud": ["orders"], "permissions": ["orders.read", "orders.write"],
              "scope": "read write"}
    tokens = {
        "HS256": (jwt.encode(claims, SECRET, algorithm="HS256"), SECRET),
        "RS256": (jwt.encode(claims, rsa_key, algorithm="RS256"), rsa_key.public_key()),
    }
    goals = {"HS256": 3, "RS256": 1.5}

    def peer(alg):
        token, key = tokens[alg]

        def run():
            got = jwt.decode(token, key, algorithms=[alg], audience="orders", issuer="https://issuer.example",
                             leeway=60, options={"require": ["exp", "iat", "sub"]})
            if got.get("role") != "admin":
                raise SystemExit("claims differ")
        return run

    ours = {alg: [] for alg in tokens}
    peers = {alg: [] for alg in tokens}
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "secret"), "w") as f:
            f.write(SECRET)
        with open(os.path.join(d, "rsa_public.pem"), "wb") as f:
            f.write(rsa_key.public_key().public_bytes(serialization.Encoding.PEM,
                                                      serialization.PublicFormat.SubjectPublicKeyInfo))
        for alg, (token, _) in tokens.items():
            with open(os.path.join(d, alg + ".jwt"), "w") as f:
                f.write(token)
        env = {"QUORVEL_BENCH_JWT_DIR": d}
        for _ in range(ROUNDS):
            runs = bs.by_run(bs.gbench("bench_jwt_validate", 1, env=env))
            for alg in tokens:
                ours[alg] += runs[f"BM_ValidateToken_{alg}"]
                peers[alg].append(bs.per_call(peer(alg), 3000 if alg == "HS256" else 300))

    print(f"Bearer-token validation beside PyJWT {jwt.__version__} jwt.decode, {ROUNDS} rounds, "
          f"load {os.getloadavg()[0]:.1f}")
    for alg in tokens:
        bs.report_pair(f"{alg}: validate_token (goal >= {goals[alg]}x)", ours[alg], peers[alg], 1, "token",
                       goals[alg])


if __name__ == "__main__":
    main()
