"""TokenManager and AuditLogger from Python, beside plain Python.

1. TokenManager.create_jwt + validate with HS256, beside python3-jwt's
   encode + decode with the same key and a payload of the same claims
   (jti, sub, scopes, iat, exp). Goal: ours at least 3x.
2. AuditLogger.query_events over 100,000 stored events, selecting one
   actor's 1,000 events, beside a list comprehension over 100,000 event
   dicts of the same form. Goal: ours at least 5x.
3. TokenManager.validate alone of one ES256 and one HS256 token (the
   signature, the expiry and the revocation look-ups), beside
   python3-jwt's decode with the same key, the signature and "exp"
   checked. Goal: no slower than before revocation was keyed on the
   signing input and the jti.

Each part runs several rounds, ours and the peer alternating; it prints the
median and the spread (lowest to highest round) of each and the ratio of
the medians (peer time / our time: above 1 means ours is faster).

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_enterprise_tokens_py.py [tokens query validate]
"""
import time
import uuid

import jwt
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

import bench_support as bs

from quorvel import _quorvel as q

ROUNDS = bs.rounds(7)
SECRET = "bench-secret-0123456789abcdef0123456789"
TOKEN_CALLS = 5_000
EVENTS = 100_000
ACTORS = 100
QUERY_CALLS = 5


def bench_tokens():
    m = q.TokenManager({"secret": SECRET})

    def ours():
        t = m.create_jwt({"subject": "alice", "scopes": ["read", "write"]})
        return m.validate(t["value"])

    def peer():
        now = int(time.time())
        t = jwt.encode({"jti": str(uuid.uuid4()), "sub": "alice", "scopes": ["read", "write"], "iat": now,
                        "exp": now + 3600}, SECRET, algorithm="HS256")
        return jwt.decode(t, SECRET, algorithms=["HS256"])

    ours_out, peer_out = ours(), peer()
    bs.require_equal(ours_out["status"] == "valid" and ours_out["claims"]["subject"] == peer_out["sub"] and
                     ours_out["claims"]["scopes"] == peer_out["scopes"], "both sides issue and accept the token")
    mine, theirs = [], []
    for _ in range(ROUNDS):
        mine.append(bs.per_call(ours, TOKEN_CALLS))
        theirs.append(bs.per_call(peer, TOKEN_CALLS))
    bs.report_pair("TokenManager.create_jwt + validate, HS256 (goal >= 3x)", mine, theirs, 1, "pair", 3)


def bench_query():
    log = q.AuditLogger()
    for i in range(EVENTS):
        log.log_event("data_access", "user", f"a{i % ACTORS}", "doc", "read", i % 3 != 0)
    dicts = log.get_events()
    flt = q.AuditFilter().with_actor_id("a7")

    def ours():
        return log.query_events(flt)

    def peer():
        return [e for e in dicts if e["actor_id"] == "a7"]

    bs.require_equal([e["event_id"] for e in ours()] == [e["event_id"] for e in peer()] and
                     len(peer()) == EVENTS // ACTORS, "both sides select the same events")
    mine, theirs = [], []
    for _ in range(ROUNDS):
        mine.append(bs.per_call(ours, QUERY_CALLS))
        theirs.append(bs.per_call(peer, QUERY_CALLS))
    bs.report_pair("AuditLogger.query_events by actor, 100,000 events (goal >= 5x)", mine, theirs, 1, "query", 5)


def bench_validate():
    key = ec.generate_private_key(ec.SECP256R1())
    private = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption()).decode()
    public = key.public_key().public_bytes(serialization.Encoding.PEM,
                                           serialization.PublicFormat.SubjectPublicKeyInfo).decode()
    for name, config, peer_key in [
            ("ES256", {"algorithm": "ES256", "private_key": private, "public_key": public}, key.public_key()),
            ("HS256", {"secret": SECRET}, SECRET)]:
        m = q.TokenManager(config)
        token = m.create_jwt({"subject": "alice", "scopes": ["read", "write"]})["value"]
        # A revoked token beside it, so the revoked set is not empty.
        m.revoke(m.create_jwt({"subject": "bob"})["value"])

        def ours():
            return m.validate(token)

        def peer():
            return jwt.decode(token, peer_key, algorithms=[name], options={"require": ["exp"]})

        bs.require_equal(ours()["status"] == "valid" and ours()["claims"]["subject"] == peer()["sub"],
                         f"both sides accept the {name} token")
        mine, theirs = [], []
        calls = 2_000 if name == "ES256" else TOKEN_CALLS * 4
        for _ in range(ROUNDS):
            mine.append(bs.per_call(ours, calls))
            theirs.append(bs.per_call(peer, calls))
        bs.report_pair(f"TokenManager.validate, {name} (goal: the ratio before the change)", mine, theirs, 1,
                       "token", None)


if __name__ == "__main__":
    if bs.section_wanted("tokens"):
        bench_tokens()
    if bs.section_wanted("query"):
        bench_query()
    if bs.section_wanted("validate"):
        bench_validate()
