"""OIDC code exchanges beside python3-requests and PyJWT.

There is no Python binding of single sign-on yet, so our side is the C++
program bench_sso_exchange (Google Benchmark); the peer is timed here.
Both sides talk to the same loopback TLS server (`bench_sso_exchange
--serve`, the tests' fake, answering every POST with one token response)
and make 32 exchanges at once, each on a connection of its own:

  ours   32 handle_callback_async on one io_context thread: the form POST to
         the token endpoint (routed to the fake under the IdP's name), the
         answer read, the RS256 ID token verified against the installed key
         set and its claims and nonce checked, the user mapped.
  peer   32 threads, each requests.post of the same form (a new connection,
         the certificate checked) then jwt.decode with the public key
         already loaded, audience, issuer, leeway and the nonce compared.

Goal: ours at least 2x faster per batch. Prints the median and spread of
each side and the ratio of the medians.

Run after a build with -DQUORVEL_BUILD_BENCH=ON:
  /usr/bin/python3 bench/bench_sso_exchange.py
"""
import json
import os
import subprocess
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import bench_support as bs
import jwt
import requests
from cryptography.hazmat.primitives.asymmetric import rsa

ROUNDS = bs.rounds(5)
BATCHES = 20
CONCURRENT = 32
SECRET = "bench-client-secret-0123456789abcdef"
FORM = {"grant_type": "authorization_code", "code": "a+b/c d", "redirect_uri": "https://app.example/cb",
        "client_id": "app-client", "client_secret": SECRET}


def main():
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    now = int(time.time())
    claims = {"iss": "https://idp.example", "sub": "user-1", "aud": "app-client", "email": "u@x.example",
              "nonce": "n-1", "iat": now, "exp": now + 86400}
    jwk = json.loads(jwt.algorithms.RSAAlgorithm.to_jwk(key.public_key()))
    jwk.update(kid="rsa", use="sig")
    id_token = jwt.encode(claims, key, algorithm="RS256", headers={"kid": "rsa"})
    answer = {"access_token": "at-1", "token_type": "Bearer", "id_token": id_token, "expires_in": 3600,
              "refresh_token": "rt-1"}
    public = key.public_key()

    with tempfile.TemporaryDirectory() as d:
        for name, text in (("jwks.json", json.dumps({"keys": [jwk]})), ("secret", SECRET),
                           ("token.json", json.dumps(answer))):
            with open(os.path.join(d, name), "w") as f:
                f.write(text)
        server = subprocess.Popen([bs.binary("bench_sso_exchange"), "--serve", d], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        try:
            word, port, ca_file = server.stdout.readline().split()
            assert word == "port"
            url = f"https://127.0.0.1:{port}/token"

            def one(_):
                r = requests.post(url, data=FORM, verify=ca_file, allow_redirects=False, timeout=10)
                r.raise_for_status()
                got = jwt.decode(r.json()["id_token"], public, algorithms=["RS256"], audience="app-client",
                                 issuer="https://idp.example", leeway=60,
                                 options={"require": ["exp", "iat", "iss", "sub", "aud"]})
                if got.get("nonce") != "n-1":
                    raise SystemExit("nonce mismatch")

            env = {"QUORVEL_BENCH_SSO_DIR": d, "QUORVEL_BENCH_SSO_PORT": port, "QUORVEL_BENCH_SSO_CA": ca_file}
            ours, peer = [], []
            with ThreadPoolExecutor(CONCURRENT) as pool:
                list(pool.map(one, range(CONCURRENT)))  # warm-up
                for _ in range(ROUNDS):
                    ours += bs.by_run(bs.gbench("bench_sso_exchange", 1, env=env))["BM_CodeExchange32/real_time"]
                    start = time.perf_counter()
                    for _ in range(BATCHES):
                        list(pool.map(one, range(CONCURRENT)))
                    peer.append((time.perf_counter() - start) / BATCHES)
        finally:
            server.stdin.close()
            server.wait(timeout=30)

    print(f"{CONCURRENT} concurrent code exchanges beside requests {requests.__version__} + PyJWT {jwt.__version__}, "
          f"{ROUNDS} rounds")
    bs.report_pair("exchange + RS256 ID-token verification (goal >= 2x)", ours, peer, CONCURRENT, "exchange", 2)


if __name__ == "__main__":
    main()
