"""Enterprise record nodes beside their Python peers.

1. Audit signing: EnterpriseAuditLoggerNode through Runtime.execute (one
   signed, stored entry per call) beside Python making the same entry: a
   uuid4, an RFC 3339 time, the two JSON texts, the same netstring message,
   hmac.new(key, message, sha256).hexdigest() and a dict insert.
   Goal: ours at least 3x faster.
2. Impact: DataLineageNode get_impact over 10,000 recorded entities (a
   binary tree with a second parent per entity, all reached from the root)
   through Runtime.execute beside a Python walk over a dict of the same
   records (child index built per call from the dict, then an explicit-stack
   walk with a visited set). Goal: ours at least 5x faster.

Each part runs several rounds, ours and the peer alternating; it prints the
median and the spread (lowest to highest round) of each and the ratio of
the medians (peer time / our time: above 1 means ours is faster).

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_enterprise_nodes.py
"""
import datetime
import hashlib
import hmac
import json
import uuid

import bench_support as bs

ROUNDS = bs.rounds(7)
AUDIT_CALLS = 3000
IMPACT_CALLS = 30
RECORDS = 10_000
KEY = "bench-signing-key-0123456789"


def netstring(b):
    return str(len(b)).encode() + b":" + b + b","


def bench_audit():
    runtime, workflow = bs.one_node("EnterpriseAuditLoggerNode", {"signing_key": KEY})
    inputs = {"event_type": "data_export", "actor_id": "user-42", "actor_role": "analyst", "action": "download",
              "outcome": "success", "tenant_id": "acme", "resource": {"type": "report", "id": 1234},
              "metadata": {"ip": "10.0.0.1", "rows": 5000}, "regulatory_scope": ["sox", "gdpr"]}
    assert len(runtime.execute(workflow, inputs)["results"]["n"]["signature"]) == 64
    key = KEY.encode()
    store = {}

    def peer_one():
        audit_id = str(uuid.uuid4())
        ts = datetime.datetime.now(datetime.timezone.utc).isoformat()
        fields = [b"quorvel.audit.entry.v2", audit_id.encode(), inputs["event_type"].encode(),
                  inputs["actor_id"].encode(), inputs["actor_role"].encode(),
                  json.dumps(inputs["resource"], separators=(",", ":"), sort_keys=True).encode(),
                  inputs["action"].encode(), inputs["outcome"].encode(), inputs["tenant_id"].encode(),
                  json.dumps(inputs["metadata"], separators=(",", ":"), sort_keys=True).encode(),
                  str(len(inputs["regulatory_scope"])).encode()]
        fields += [s.encode() for s in inputs["regulatory_scope"]] + [ts.encode()]
        sig = hmac.new(key, b"".join(netstring(f) for f in fields), hashlib.sha256).hexdigest()
        store[audit_id] = (fields, sig)
        return {"audit_id": audit_id, "timestamp": ts, "signature": sig, "stored": True}

    def ours_fn():
        for _ in range(AUDIT_CALLS):
            runtime.execute(workflow, inputs)

    def peer_fn():
        for _ in range(AUDIT_CALLS):
            peer_one()

    ours_fn(), peer_fn()
    ours, peer = bs.alternate(ours_fn, peer_fn, ROUNDS)
    bs.report_pair("audit signing, Runtime.execute vs Python hmac over the same netstring message", ours, peer,
           AUDIT_CALLS, "entry", 3)


def parents_of(i, ids):
    if i == 0:
        return []
    ps = [ids[(i - 1) // 2]]
    if i >= 3:
        ps.append(ids[i // 3])
    return ps


def bench_impact():
    runtime, workflow = bs.one_node("DataLineageNode")
    prefix = f"bench-{uuid.uuid4()}-"
    ids = [f"{prefix}{i}" for i in range(RECORDS)]
    records = {}
    for i, data_id in enumerate(ids):
        ps = parents_of(i, ids)
        op = "record_source" if not ps else "record_transform"
        runtime.execute(workflow, {"operation": op, "data_id": data_id, "source_ids": ps, "transform_type": "t"})
        records[data_id] = {"data_id": data_id, "source_ids": ps, "transform_type": "source" if not ps else "t"}
    impact_inputs = {"operation": "get_impact", "data_id": ids[0]}

    def peer_impact(start):
        children = {}
        for rec in records.values():
            seen = set()
            for p in rec["source_ids"]:
                if p not in seen:
                    seen.add(p)
                    children.setdefault(p, []).append(rec["data_id"])
        out, stack, visited = [], [start], {start}
        while stack:
            for c in children.get(stack.pop(), ()):
                if c not in visited:
                    visited.add(c)
                    out.append(c)
                    stack.append(c)
        return out

    ours_out = runtime.execute(workflow, impact_inputs)["results"]["n"]["descendants"]
    assert sorted(ours_out) == sorted(peer_impact(ids[0])) and len(ours_out) == RECORDS - 1

    def ours_fn():
        for _ in range(IMPACT_CALLS):
            runtime.execute(workflow, impact_inputs)

    def peer_fn():
        for _ in range(IMPACT_CALLS):
            peer_impact(ids[0])

    ours_fn(), peer_fn()
    ours, peer = bs.alternate(ours_fn, peer_fn, ROUNDS)
    bs.report_pair(f"get_impact over {RECORDS} records, Runtime.execute vs a Python walk over dicts", ours, peer,
           IMPACT_CALLS, "walk", 5)


if __name__ == "__main__":
    bench_audit()
    bench_impact()
