"""ConstraintEnvelope from Python beside the json and hashlib a caller would write.

Three sections over the same 10,000 envelope texts (every dimension set, a
signer, lists of 2-6 entries): reading (ConstraintEnvelope.from_json vs
json.loads into dicts), writing (to_json vs json.dumps(indent=2)) and hashing
(envelope_hash vs json.dumps(sort_keys, compact) of the five dimensions +
hashlib.sha256). Both sides are checked to write the same documents and
hashes first. Goal: ours at least 3x faster in each. Rounds alternate.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_trust_envelope_py.py
"""
import hashlib
import json

import bench_support as bs
from quorvel import _quorvel as q

ROUNDS = bs.rounds(7)
N = 10_000
DIMENSIONS = ("operational", "data_access", "financial", "temporal", "communication")


def document(i):
    k = 2 + i % 5
    return {
        "operational": {"allowed_actions": [f"act-{i}-{j}" for j in range(k)],
                        "blocked_actions": ["delete_production", f"rm-{i}"]},
        "data_access": {"read_paths": [f"/data/{i}/r{j}" for j in range(k)], "write_paths": None,
                        "blocked_paths": ["/etc", "/root"], "blocked_patterns": ["*.key", f"secret-{i}*"]},
        "financial": {"max_cost_per_session": 100.0 + i, "max_cost_per_action": 2.5, "budget_tracking": True},
        "temporal": {"max_session_hours": 8.0, "allowed_hours": [[9, 17], [20, 2]], "cooldown_minutes": i % 60},
        "communication": {"allowed_channels": ["email", "slack"], "blocked_channels": [f"sms-{i % 3}"],
                          "requires_review": i % 2 == 0},
        "signed_by": "authority",
        "signed_at": "2026-01-02T03:04:05.250Z",
    }


def peer_hash(d):
    dims = {name: d[name] for name in DIMENSIONS}
    return hashlib.sha256(json.dumps(dims, sort_keys=True, separators=(",", ":")).encode()).hexdigest()


def main():
    texts = [json.dumps(document(i), indent=2) for i in range(N)]
    ours_objs = [q.ConstraintEnvelope.from_json(t) for t in texts]
    peer_objs = [json.loads(t) for t in texts]
    bs.require_equal([e.to_json() for e in ours_objs] == [json.dumps(d, indent=2) for d in peer_objs],
                     "to_json == json.dumps(indent=2)")
    bs.require_equal([e.envelope_hash() for e in ours_objs] == [peer_hash(d) for d in peer_objs],
                     "envelope_hash == sha256 of the sorted compact dimensions")
    from_json = q.ConstraintEnvelope.from_json
    sections = [
        ("read: from_json vs json.loads", lambda: [from_json(t) for t in texts], lambda: [json.loads(t) for t in texts]),
        ("write: to_json vs json.dumps(indent=2)", lambda: [e.to_json() for e in ours_objs],
         lambda: [json.dumps(d, indent=2) for d in peer_objs]),
        ("hash: envelope_hash vs json + hashlib", lambda: [e.envelope_hash() for e in ours_objs],
         lambda: [peer_hash(d) for d in peer_objs]),
    ]
    print(f"ConstraintEnvelope, {N} envelopes of about {sum(map(len, texts)) // N} bytes, {ROUNDS} rounds")
    for name, ours_fn, peer_fn in sections:
        if not bs.section_wanted(name.split(":")[0]):
            continue
        ours, peer = bs.alternate(ours_fn, peer_fn, ROUNDS)
        print(name)
        mo = bs.report_ms("ours", ours, digits=2)
        mp = bs.report_ms("json/hashlib", peer, ours=mo, digits=2)
        print(f"   speed-up {mp / mo:.2f}x  goal >= 3x  {bs.verdict(mp / mo >= 3, missed='MISSED')}")


if __name__ == "__main__":
    main()
