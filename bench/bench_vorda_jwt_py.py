"""JwtConfig.create_jwt + decode_jwt from Python beside PyJWT encode + decode.

Each round issues one token and checks it on both sides with the same keys
and the same claims in and out ("sub", "role", "tenant_id", with "exp" and
"iat" written by the side itself): ours through the binding (the signature
work with the interpreter lock released), the peer PyJWT 2.6 with
python3-cryptography and its key objects loaded once. Rounds alternate
between the two sides; each round is the mean of many calls in a row.

  HS256   32-byte secret. Goal: ours at least 3x faster.
  RS256   RSA-2048 pair (PKCS#8 private, SubjectPublicKeyInfo public).
          Goal: ours at least 1.5x faster.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_vorda_jwt_py.py
"""
import os
import time

import bench_support as bs
import jwt
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

from quorvel import _quorvel as q

ROUNDS = bs.rounds(9)
SECRET = "bench-jwt-secret-0123456789abcdef"
CLAIMS = {"sub": "user-1", "role": "admin", "tenant_id": "acme"}


def main():
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    private_pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption()).decode()
    public_pem = key.public_key().public_bytes(serialization.Encoding.PEM,
                                               serialization.PublicFormat.SubjectPublicKeyInfo).decode()
    sides = {
        "HS256": (q.JwtConfig(secret=SECRET), SECRET, SECRET, 3, 3000),
        "RS256": (q.JwtConfig(algorithm="RS256", private_key=private_pem, public_key=public_pem), key,
                  key.public_key(), 1.5, 100),
    }

    def ours(config):
        def run():
            got = config.decode_jwt(config.create_jwt(CLAIMS))
            if got["role"] != "admin":
                raise SystemExit("claims differ")
        return run

    def peer(alg, signing, verifying):
        def run():
            now = int(time.time())
            token = jwt.encode({**CLAIMS, "exp": now + 3600, "iat": now}, signing, algorithm=alg)
            got = jwt.decode(token, verifying, algorithms=[alg], leeway=60,
                             options={"require": ["exp", "iat", "sub"]})
            if got["role"] != "admin":
                raise SystemExit("claims differ")
        return run

    for alg, (config, signing, verifying, _, _) in sides.items():
        mine = config.decode_jwt(config.create_jwt(CLAIMS))
        theirs = jwt.decode(config.create_jwt(CLAIMS), verifying, algorithms=[alg])
        bs.require_equal({k: mine[k] for k in CLAIMS} == {k: theirs[k] for k in CLAIMS}, f"{alg} claims both ways")

    print(f"create_jwt + decode_jwt beside PyJWT {jwt.__version__} encode + decode, {ROUNDS} rounds, "
          f"load {os.getloadavg()[0]:.1f}")
    for alg, (config, signing, verifying, goal, calls) in sides.items():
        mine, theirs = [], []
        ours_fn, peer_fn = ours(config), peer(alg, signing, verifying)
        for _ in range(ROUNDS):
            mine.append(bs.per_call(ours_fn, calls))
            theirs.append(bs.per_call(peer_fn, calls))
        bs.report_pair(f"{alg}: issue + check one token (goal >= {goal}x)", mine, theirs, 1, "token", goal)


if __name__ == "__main__":
    main()
