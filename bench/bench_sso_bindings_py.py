"""SSOProvider from Python, beside python3-jwt (and python3-requests).

1. handle_callback of a pre-fetched RS256 token response (JSON text) beside
   json.loads plus python3-jwt decode with the same claim checks (signature,
   iss, aud, exp, iat) and the session dict built by hand. Goal: ours at
   least 1.5x.
2. 32 concurrent handle_callback_async code exchanges under one event loop
   against a loopback fake token endpoint (in a process of its own) beside
   32 threads each posting the same form with python3-requests and
   verifying the ID token with python3-jwt. Goal: ours at least 2x.

Each part runs several rounds, ours and the peer alternating; it prints the
median and the spread of each and the ratio of the medians (peer / ours).

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_sso_bindings_py.py
"""
import asyncio
import base64
import json
import time
from concurrent.futures import ThreadPoolExecutor

import bench_support as bs
import jwt
import requests
from cryptography.hazmat.primitives.asymmetric import rsa

from quorvel import _quorvel as q

ROUNDS = bs.rounds(7)
CALLBACK_CALLS = 2_000
EXCHANGES = 32
ISSUER = "https://idp.test"

KEY = rsa.generate_private_key(public_exponent=65537, key_size=2048)
PUBLIC = KEY.public_key()


def b64(n):
    return base64.urlsafe_b64encode(n.to_bytes((n.bit_length() + 7) // 8, "big")).rstrip(b"=").decode()


def jwks():
    nums = PUBLIC.public_numbers()
    return json.dumps({"keys": [{"kty": "RSA", "kid": "k1", "use": "sig", "n": b64(nums.n), "e": b64(nums.e)}]})


def token_response():
    now = int(time.time())
    claims = {"iss": ISSUER, "sub": "u1", "aud": "c", "exp": now + 3600, "iat": now, "email": "u1@example.test"}
    return {"access_token": "at", "token_type": "Bearer", "refresh_token": "rt", "expires_in": 3600,
            "id_token": jwt.encode(claims, KEY, algorithm="RS256", headers={"kid": "k1"})}


def provider(token_endpoint):
    p = q.SSOProvider({"protocol": "oidc", "provider_name": "ab", "client_id": "c", "client_secret": "s",
                       "redirect_uri": "https://app.test/cb", "issuer": ISSUER,
                       "attribute_mapping": {"user_id": "sub", "email": "email"}})
    p.set_oidc_discovery({"issuer": ISSUER, "authorization_endpoint": ISSUER + "/a", "token_endpoint": token_endpoint,
                          "jwks_uri": ISSUER + "/jwks"})
    p.set_oidc_jwks(jwks())
    return p


def peer_session(response):
    claims = jwt.decode(response["id_token"], PUBLIC, algorithms=["RS256"], audience="c", issuer=ISSUER,
                        options={"require": ["exp", "iat", "iss", "sub", "aud"]}, leeway=60)
    return {"user": {"user_id": claims["sub"], "email": claims["email"], "name": None, "roles": [], "provider": "ab",
                     "attributes": {"sub": claims["sub"], "iss": claims["iss"], "email": claims["email"]}},
            "token": response["access_token"], "expires_at": time.time() + response["expires_in"],
            "idp_session_id": None, "refresh_token": response.get("refresh_token"),
            "tokens": {"id_token": response["id_token"], "access_token": response["access_token"]}}


def peer_callback(text):
    return peer_session(json.loads(text))


def bench_callback():
    p = provider(ISSUER + "/token")
    text = json.dumps(token_response())
    bs.require_equal(p.handle_callback(text)["user"]["user_id"] == peer_callback(text)["user"]["user_id"] == "u1",
                     "both sides read the user")
    ours, theirs = [], []
    for _ in range(ROUNDS):
        ours.append(bs.per_call(lambda: p.handle_callback(text), CALLBACK_CALLS))
        theirs.append(bs.per_call(lambda: peer_callback(text), CALLBACK_CALLS))
    bs.report_pair("handle_callback, pre-fetched RS256 token response (goal >= 1.5x)", ours, theirs, 1, "callback",
                   1.5)


def bench_exchanges():
    body = json.dumps(token_response()).encode()
    server, port = bs.keepalive_server(body, backlog=128)
    try:
        endpoint = f"http://127.0.0.1:{port}/token"
        p = provider(endpoint)

        async def ours_round():
            return await asyncio.gather(*[
                p.handle_callback_async(json.dumps({"code": f"c{i}", "state": "s"}), "s") for i in range(EXCHANGES)])

        def one_peer(i):
            r = requests.post(endpoint, data={"grant_type": "authorization_code", "code": f"c{i}",
                                              "redirect_uri": "https://app.test/cb", "client_id": "c",
                                              "client_secret": "s"}, timeout=10)
            return peer_session(r.json())

        pool = ThreadPoolExecutor(EXCHANGES)

        def peer_round():
            return list(pool.map(one_peer, range(EXCHANGES)))

        loop = asyncio.new_event_loop()
        loop.set_default_executor(ThreadPoolExecutor(EXCHANGES))
        bs.require_equal(len(loop.run_until_complete(ours_round())) == len(peer_round()) == EXCHANGES,
                         "both sides finish every exchange")
        ours, theirs = [], []
        for _ in range(ROUNDS):
            ours.append(bs.timed(lambda: loop.run_until_complete(ours_round())))
            theirs.append(bs.timed(peer_round))
        loop.close()
        pool.shutdown()
        bs.report_pair(f"{EXCHANGES} concurrent code exchanges + ID-token checks (goal >= 2x)", ours, theirs,
                       EXCHANGES, "exchange", 2)
    finally:
        server.kill()
        server.wait()


def main():
    if bs.section_wanted("callback"):
        bench_callback()
    if bs.section_wanted("exchange"):
        bench_exchanges()


if __name__ == "__main__":
    main()
