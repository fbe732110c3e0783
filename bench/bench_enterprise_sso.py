"""ID-token verification of single sign-on beside PyJWT.

There is no Python binding of single sign-on yet, so our side is the C++
program bench_enterprise_sso (Google Benchmark, time per verification) and
the peer is PyJWT 2.6 timed here; rounds alternate between the two sides.
Both verify the same tokens with the same keys (generated here with
cryptography) and the same checks: signature, exp with 60 s leeway, nbf,
audience "app-client", issuer, the required claims, and the nonce.

  RS256, ES256   ours: verify_id_token against the installed key set (the key
                 chosen by kid and built from its JWK on every call) plus
                 check_id_token_claims; peer: jwt.decode with the public key
                 object already loaded, then the nonce compared. Goal: ours
                 at least 1.5x faster.
  HS256          the same with the client secret. Goal: at least 3x.

Prints the median and spread of each side and the ratio of the medians.

Run after a build with -DQUORVEL_BUILD_BENCH=ON:
  /usr/bin/python3 bench/bench_enterprise_sso.py
"""
import json
import os
import tempfile
import time

import bench_support as bs
import jwt
from cryptography.hazmat.primitives.asymmetric import ec, rsa

ROUNDS = bs.rounds(5)
SECRET = "bench-client-secret-0123456789abcdef"


def main():
    rsa_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    ec_key = ec.generate_private_key(ec.SECP256R1())
    now = int(time.time())
    claims = {"iss": "https://idp.example", "sub": "user-1", "aud": "app-client", "email": "u@x.example",
              "nonce": "n-1", "iat": now, "exp": now + 86400, "groups": ["admin", "ops"]}
    rsa_jwk = json.loads(jwt.algorithms.RSAAlgorithm.to_jwk(rsa_key.public_key()))
    ec_jwk = json.loads(jwt.algorithms.ECAlgorithm.to_jwk(ec_key.public_key()))
    rsa_jwk.update(kid="rsa", use="sig")
    ec_jwk.update(kid="ec", use="sig")
    tokens = {
        "RS256": (jwt.encode(claims, rsa_key, algorithm="RS256", headers={"kid": "rsa"}), rsa_key.public_key()),
        "ES256": (jwt.encode(claims, ec_key, algorithm="ES256", headers={"kid": "ec"}), ec_key.public_key()),
        "HS256": (jwt.encode(claims, SECRET, algorithm="HS256"), SECRET),
    }
    goals = {"RS256": 1.5, "ES256": 1.5, "HS256": 3}

    def peer(alg):
        token, key = tokens[alg]

        def run():
            got = jwt.decode(token, key, algorithms=[alg], audience="app-client", issuer="https://idp.example",
                             leeway=60, options={"require": ["exp", "iat", "iss", "sub", "aud"]})
            if got.get("nonce") != "n-1":
                raise SystemExit("nonce mismatch")
        return run

    ours = {alg: [] for alg in tokens}
    peers = {alg: [] for alg in tokens}
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "jwks.json"), "w") as f:
            json.dump({"keys": [rsa_jwk, ec_jwk]}, f)
        with open(os.path.join(d, "secret"), "w") as f:
            f.write(SECRET)
        for alg, (token, _) in tokens.items():
            with open(os.path.join(d, alg + ".jwt"), "w") as f:
                f.write(token)
        env = {"QUORVEL_BENCH_SSO_DIR": d}
        for _ in range(ROUNDS):
            runs = bs.by_run(bs.gbench("bench_enterprise_sso", 1, env=env))
            for alg in tokens:
                ours[alg] += runs[f"BM_VerifyIdToken_{alg}"]
                peers[alg].append(bs.per_call(peer(alg), 300 if alg != "HS256" else 3000))

    print(f"ID-token verification beside PyJWT {jwt.__version__} jwt.decode, {ROUNDS} rounds")
    for alg in tokens:
        bs.report_pair(f"{alg}: verify + claim checks (goal >= {goals[alg]}x)", ours[alg], peers[alg], 1, "token",
                       goals[alg])


if __name__ == "__main__":
    main()
