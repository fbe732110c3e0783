"""The delegation bindings' governance wrappers from Python: a knowledge
sharing policy with every optional member set, beside what a Python program
would do with the same record as a plain dict:

  - DelegateKnowledgeSharePolicy.from_json of its canonical text, beside
    json.loads of that text; goal: at most 1.5x its time;
  - DelegateKnowledgeSharePolicy.to_json, beside json.dumps(dict,
    separators=(",", ":")) of the same dict, which writes the same bytes;
    goal: at least as fast.

Ours and the peer alternate round by round; per side the median and the
spread over the rounds, then the ratio.

    PYTHONPATH=python /usr/bin/python3 bench/bench_delegate_governance_py.py
"""
import json
import time

import bench_support as bs
from quorvel import _quorvel as q

ROUNDS = bs.rounds(7)
CALLS = 20_000


def address(*segments):
    return {"segments": [{"node_type": t, "sequence": n} for t, n in segments]}


def filled_policy():
    return {
        "id": "ksp-finance-to-audit-2026-0001",
        "source_unit_address": address(("Department", 1), ("Role", 1), ("Team", 2), ("Role", 3)),
        "target_unit_address": address(("Department", 4), ("Role", 1), ("Team", 1), ("Role", 2)),
        "max_classification": "confidential",
        "is_active": True,
        "expires_at": "2027-01-01T00:00:00Z",
        "created_by": "user-compliance-officer-17",
        "shared_paths": ["/finance/ledgers/2026", "/finance/reports/quarterly", "/finance/audit/evidence"],
        "shared_types": ["ledger", "memo", "report"],
        "shared_classifications": ["public", "restricted", "confidential"],
        "min_clearance": "restricted",
        "min_authority_level": "shared_planning",
        "conditions": {"time_window": {"not_before": "2026-01-01T08:00:00Z", "not_after": "2026-12-31T18:00:00Z"}},
    }


def main():
    policy = q.DelegateKnowledgeSharePolicy.from_dict(filled_policy())
    text = policy.to_json()
    data = json.loads(text)
    dumps = json.dumps
    # Both sides read and write the same bytes, so the comparison is like for like.
    bs.require_equal(dumps(data, separators=(",", ":"), ensure_ascii=False) == text
                     and q.DelegateKnowledgeSharePolicy.from_json(text).to_json() == text, "same bytes")
    print(f"DelegateKnowledgeSharePolicy of {len(text.encode())} bytes, every member set (per call)")
    from_json = q.DelegateKnowledgeSharePolicy.from_json
    for label, ours_fn, peer_fn, peer_name, goal in [
        ("from_json", lambda: from_json(text), lambda: json.loads(text), "json.loads", 1.5),
        ("to_json", policy.to_json, lambda: dumps(data, separators=(",", ":")), "json.dumps", 1.0),
    ]:
        ours, peer = bs.alternate(lambda: [ours_fn() for _ in range(CALLS)], lambda: [peer_fn() for _ in range(CALLS)],
                                  ROUNDS)
        bs.compare_peers(label, [t / CALLS for t in ours], {peer_name: ([t / CALLS for t in peer], goal, "time")})


if __name__ == "__main__":
    start = time.perf_counter()
    main()
    print(f"({time.perf_counter() - start:.1f} s)")
