"""OAuth2 authorization URL building beside Python.

OAuth2Node in authorize mode through Runtime.execute (a fresh code
verifier, its S256 challenge, a fresh state and the URL with seven pairs
form-encoded after the given query) beside the same steps in Python:
secrets.token_bytes, hashlib.sha256, base64.urlsafe_b64encode and
urllib.parse.urlencode. Goal: ours at least 3x faster.

Several rounds, ours and the peer alternating; prints the median and the
spread (lowest to highest round) of each and the ratio of the medians (peer
time / our time: above 1 means ours is faster). The directory's filter
search is measured by the C++ program bench_identity_sso, which also times the
authorize steps without the runtime.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_oauth2.py
"""
import base64
import hashlib
import secrets
from urllib.parse import urlencode

import bench_support as bs

ROUNDS = bs.rounds(7)
CALLS = 3000
INPUTS = {"client_id": "app-1", "redirect_uri": "https://app.test/callback", "auth_url": "https://as.test/authorize?x=1",
          "scopes": ["openid", "profile", "email"]}


def b64url(raw):
    return base64.urlsafe_b64encode(raw).rstrip(b"=").decode()


def python_authorize(inputs):
    verifier = b64url(secrets.token_bytes(32))
    challenge = b64url(hashlib.sha256(verifier.encode()).digest())
    state = b64url(secrets.token_bytes(16))
    pairs = [("response_type", "code"), ("client_id", inputs["client_id"]), ("redirect_uri", inputs["redirect_uri"]),
             ("state", state), ("code_challenge", challenge), ("code_challenge_method", "S256"),
             ("scope", " ".join(s for s in inputs["scopes"] if isinstance(s, str)))]
    return {"auth_url": inputs["auth_url"] + "&" + urlencode(pairs), "code_verifier": verifier, "state": state}


def main():
    runtime, workflow = bs.one_node("OAuth2Node")
    ours_out = runtime.execute(workflow, INPUTS)["results"]["n"]
    peer_out = python_authorize(INPUTS)
    # Same shape on both sides: only the random values differ.
    strip = lambda u: [p.split("=")[0] for p in u.split("?")[1].split("&")]
    assert strip(ours_out["auth_url"]) == strip(peer_out["auth_url"]), (ours_out, peer_out)

    def ours_fn():
        for _ in range(CALLS):
            runtime.execute(workflow, INPUTS)

    def peer_fn():
        for _ in range(CALLS):
            python_authorize(INPUTS)

    ours_fn(), peer_fn()  # warm-up
    ours, peer = bs.alternate(ours_fn, peer_fn, ROUNDS)
    bs.report_pair("OAuth2 authorize URL (verifier, challenge, state, serialisation): Runtime.execute vs Python",
                   ours, peer, CALLS, "url", 3, width=8)


if __name__ == "__main__":
    main()
