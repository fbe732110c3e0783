"""Usage metering from Python beside the Python a caller would write instead.

  memory   MeteringEngine.record of a new event beside a dict-and-set engine:
           the same pre-image through hashlib.sha256, the bucket through
           datetime, the key checked in a set and added to a dict.
           Goal: ours at least 3x faster.
  durable  DurableMeteringEngine.record (one INSERT ... ON CONFLICT DO
           NOTHING, autocommit) beside sqlite3 and psycopg 3 running the same
           INSERT with the same key derivation. Goal: ours at most 1.1x their
           time.
  rollup   reroza_rollup + verify of a two-meter rollup beside the same
           pre-image through hashlib, the five artifact members through
           json.dumps(sort_keys) and python3-nacl sign + verify.
           Goal: ours at most 1.2x their time.

Rounds alternate ours and the peer; each round is the mean of a run of calls.
PostgreSQL comes from QUORVEL_TEST_POSTGRES_URL (scripts/services.sh); without
it the PostgreSQL pair is left out.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_metering.py [memory durable rollup]
"""
import datetime
import hashlib
import itertools
import json
import os
import sqlite3
import tempfile

import bench_support as bs
from nacl.signing import SigningKey

from quorvel import _quorvel as q

ROUNDS = bs.rounds(9)
CALLS = 2000
DB_CALLS = 300
T0 = "2026-01-15T10:30:00Z"
ZEROS = "0" * 64
INSERT_Q = ("INSERT INTO _quorvel_metering_dedup (tenant_id, period_bucket, idempotency_key) VALUES (?, ?, ?) "
            "ON CONFLICT DO NOTHING")
INSERT_PG = INSERT_Q.replace("?", "%s")


def peer_key(tenant, event_id, meter, quantity, unit, ts):
    at = datetime.datetime.fromisoformat(ts.replace("Z", "+00:00")).astimezone(datetime.timezone.utc)
    bucket = at.strftime("%Y-%m-%dT%H")
    stamp = at.strftime("%Y-%m-%dT%H:%M:%S.%f+00:00")
    pre = (f"{tenant}:0:{ZEROS}:quorvel-metering:{meter}:USAGE_EVENT:{event_id}:{quantity}:{unit}:{stamp}")
    return bucket, hashlib.sha256(pre.encode()).hexdigest()


class PeerEngine:
    def __init__(self):
        self.seen = set()
        self.totals = {}

    def record(self, tenant, event_id, meter, quantity, unit, ts):
        bucket, key = peer_key(tenant, event_id, meter, quantity, unit, ts)
        triple = (tenant, bucket, key)
        if triple in self.seen:
            return "duplicate"
        self.seen.add(triple)
        k = (tenant, meter, bucket)
        total = self.totals.get(k)
        if total is None:
            self.totals[k] = [quantity, unit]
        else:
            total[0] += quantity
        return "counted"


def memory():
    ours, peer_engine = q.MeteringEngine(), PeerEngine()
    a, b = itertools.count(), itertools.count()
    bs.require_equal(ours.record("t", "x", "m", 1, "u", T0) == peer_engine.record("t", "x", "m", 1, "u", T0),
                     "both count a new event")
    o, p = [], []
    for _ in range(ROUNDS):
        o.append(bs.per_call(lambda: ours.record("t", str(next(a)), "llm.tokens", 1500, "tokens", T0), CALLS))
        p.append(bs.per_call(lambda: peer_engine.record("t", str(next(b)), "llm.tokens", 1500, "tokens", T0), CALLS))
    bs.report_pair("memory: MeteringEngine.record beside dict + set + hashlib (goal >= 3x)", o, p, 1, "call", 3)


def durable_pair(label, url, peer_insert):
    ours = q.DurableMeteringEngine(url)
    a, b = itertools.count(), itertools.count()

    def peer_record():
        bucket, key = peer_key("t", str(next(b)), "llm.tokens", 1500, "tokens", T0)
        peer_insert(("t", bucket, key))

    o, p = [], []
    for _ in range(ROUNDS):
        o.append(bs.per_call(lambda: ours.record("t", str(next(a)), "llm.tokens", 1500, "tokens", T0), DB_CALLS))
        p.append(bs.per_call(peer_record, DB_CALLS))
    bs.report_pair(label, o, p, 1, "call", 1.1, lower_is_goal=True)


def durable():
    with tempfile.TemporaryDirectory() as d:
        ours_path, peer_path = os.path.join(d, "ours.db"), os.path.join(d, "peer.db")
        q.DurableMeteringEngine(f"sqlite://{peer_path}")  # the same schema for the peer
        conn = sqlite3.connect(peer_path, isolation_level=None)
        durable_pair("durable SQLite: record beside sqlite3 INSERT (goal <= 1.1x)", f"sqlite://{ours_path}",
                     lambda row: conn.execute(INSERT_Q, row))
        conn.close()
    url = bs.required_postgres_url()
    if not url:
        return
    import psycopg

    with bs.postgres_scratch_schema("qv_bench_meter") as (_, schema_url, schema):
        q.DurableMeteringEngine(schema_url)
        conn = psycopg.connect(url, autocommit=True, prepare_threshold=0)
        conn.execute(f"SET search_path TO {schema}")
        durable_pair("durable PostgreSQL: record beside psycopg INSERT (goal <= 1.1x)", schema_url,
                     lambda row: conn.execute(INSERT_PG, row))
        conn.close()


def peer_rollup(key, verify_key, tenant, rows):
    meta = json.dumps({m: f"{qty}:{u}" for m, qty, u in rows}, sort_keys=True, separators=(",", ":"))
    pre = (f"{tenant}:0:{ZEROS}:quorvel-metering:ROLLUP:USAGE_ROLLUP:2026-01-15T10:meters={len(rows)}:"
           f"2026-01-15T10:00:00.000000+00:00:{meta}")
    digest = hashlib.sha256(pre.encode()).hexdigest()
    members = {"version": 1, "alg_id": "ovex-v1", "key_id": "k",
               "timestamp": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f000Z"),
               "payload": digest.encode().hex()}
    text = json.dumps(members, sort_keys=True, separators=(",", ":")).encode()
    signature = key.sign(text).signature
    # The verifier recomputes the hash, then checks the signature.
    again = hashlib.sha256(pre.encode()).hexdigest()
    assert again == digest
    verify_key.verify(text, signature)


def rollup():
    seed = bytes(range(32))
    kp = q.OvexKeyPair.from_seed(seed)
    public_hex = kp.public_key_hex()
    key = SigningKey(seed)
    m = q.MeteringEngine()
    m.record("t", "e1", "llm.tokens", 1500, "tokens", T0)
    m.record("t", "e2", "api.calls", 3, "calls", T0)
    rows = [("api.calls", 3, "calls"), ("llm.tokens", 1500, "tokens")]
    bs.require_equal(m.reroza_rollup("t", T0, kp, "k").verify(public_hex), "ours verifies")
    o, p = [], []
    for _ in range(ROUNDS):
        o.append(bs.per_call(lambda: m.reroza_rollup("t", T0, kp, "k").verify(public_hex), CALLS // 4))
        p.append(bs.per_call(lambda: peer_rollup(key, key.verify_key, "t", rows), CALLS // 4))
    bs.report_pair("rollup: reroza_rollup + verify beside hashlib + json + nacl (goal <= 1.2x)", o, p, 1, "call", 1.2,
                   lower_is_goal=True)


def main():
    print(f"metering from Python, {ROUNDS} rounds, load {os.getloadavg()[0]:.1f}")
    for name, fn in (("memory", memory), ("durable", durable), ("rollup", rollup)):
        if bs.section_wanted(name):
            fn()


if __name__ == "__main__":
    main()
