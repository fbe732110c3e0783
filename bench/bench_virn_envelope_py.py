"""The governance bindings' envelope texts and the engine's anchor chain,
each beside what a Python program would write instead:

  - VirnRoleEnvelope.envelope_json and .to_json of a role envelope with all
    five dimensions, beside json.dumps of the same dict (compact
    separators, non-ASCII raw); goal: at least as fast;
  - VirnGovernanceEngine.verify_audit_chain over 100,000 anchors, beside a
    hashlib loop that hashes the same canonical inputs and compares the
    links; goal: at least 2x as fast.

Ours and the peer alternate round by round; per side the median and the
spread over the rounds, then the ratio.

    PYTHONPATH=python /usr/bin/python3 bench/bench_virn_envelope_py.py [envelope] [chain]
"""
import hashlib
import json
import time

import bench_support as bs
from quorvel import _quorvel as q

ROUNDS = bs.rounds(7)

ENVELOPE = {
    "envelope_id": "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c",
    "version": "1.0",
    "issued_at": "2025-01-01T00:00:00Z",
    "expires_at": "2026-01-01T00:00:00Z",
    "issuer": "D1-R1",
    "subject": {"subject_type": "Agent", "id": "agent-1", "name": "Agent One"},
    "dimensions": {
        "financial": {"max_transaction_cents": 100000, "max_cumulative_cents": 5000000, "cumulative_period": "daily",
                      "approval_threshold_cents": 50000, "allowed_currencies": ["USD", "EUR"],
                      "spending_allowed": True},
        "operational": {"allowed_operations": ["read", "write", "deploy", "query"], "denied_operations": ["drop"],
                        "resource_limits": {"api_calls": 1000, "tokens": 200000}, "max_concurrent_operations": 8,
                        "require_approval_for": ["deploy"]},
        "temporal": {"operating_hours": {"timezone": "UTC", "windows": [
            {"day_of_week": ["Mon", "Tue", "Wed", "Thu", "Fri"], "start_time": "08:00", "end_time": "18:00"}]},
            "max_duration_seconds": 3600, "rate_limits": [{"operation": "read", "max_count": 100,
                                                           "window_seconds": 60}],
            "blackout_periods": [], "circuit_failure_threshold": 5, "circuit_window_seconds": 60.0,
            "circuit_cooldown_seconds": 30.5},
        "data_access": {"data_classifications": ["public", "restricted", "confidential"],
                        "pii_handling": "encrypted", "allowed_data_sources": ["crm", "warehouse"],
                        "denied_data_sources": ["hr"], "max_data_retention_days": 30},
        "communication": {"allowed_channels": ["email", "slack"], "denied_channels": ["sms"],
                          "allowed_recipients": ["ops@example.com"], "denied_recipients": [],
                          "require_approval_for_external": True, "max_message_length": 4096,
                          "content_filters": ["pii"]},
    },
    "chain_ref": "chain-7",
    "context": "nightly reconciliation \u2014 r\u00e9sum\u00e9",
    "gradient_thresholds": {"auto_approve": 0.2, "flag": 0.5, "hold": 0.9},
    "posture_ceiling": "shared_planning",
}

SEGMENTS = {"segments": [{"node_type": "Department", "sequence": 1}, {"node_type": "Role", "sequence": 1}]}
RECORD = {"role_address": SEGMENTS, "envelope": ENVELOPE, "set_by": SEGMENTS, "version": 3,
          "created_at": "2025-01-01T00:00:00Z", "modified_at": "2025-01-01T00:00:00.250Z", "allow_bridge": False}


def side_by_side(label, ours_fn, peer_fn, calls):
    ours, peer = bs.alternate(lambda: [ours_fn() for _ in range(calls)], lambda: [peer_fn() for _ in range(calls)],
                              ROUNDS)
    ours = [t / calls for t in ours]
    peer = [t / calls for t in peer]
    bs.compare_peers(label, ours, {"json.dumps": (peer, 1.0, "time")})


def envelope_section():
    print("envelope texts (per call)")
    role = q.VirnRoleEnvelope.from_json(json.dumps(RECORD))
    # The writer keeps the document's content: the same dict comes back.
    bs.require_equal(json.loads(role.envelope_json)["dimensions"] == ENVELOPE["dimensions"], "envelope content")
    dumps = json.dumps
    side_by_side("envelope_json", lambda: role.envelope_json,
                 lambda: dumps(ENVELOPE, separators=(",", ":"), ensure_ascii=False), 20_000)
    side_by_side("to_json", role.to_json, lambda: dumps(RECORD, separators=(",", ":"), ensure_ascii=False), 20_000)


GENESIS = "0" * 64
ANCHORS = 100_000


def chain_inputs():
    inputs = []
    previous = GENESIS
    for i in range(ANCHORS):
        inp = {"anchor_id": f"a{i}", "sequence": i, "previous_hash": previous, "agent_id": "agent-1",
               "action": "read", "verification_level": "AUTO_APPROVED", "envelope_id": f"env-{i % 10}",
               "result": "success", "timestamp": "2025-01-01T00:00:00+00:00",
               "metadata": {"cost_usd": i % 7, "tag": "bench"}}
        text = ":".join(str(inp[k]) for k in ("anchor_id", "sequence", "previous_hash", "agent_id", "action",
                                               "verification_level", "envelope_id", "result", "timestamp"))
        text += ":" + json.dumps(inp["metadata"], sort_keys=True, separators=(",", ":"), ensure_ascii=True)
        previous = hashlib.sha256(text.encode()).hexdigest()
        inputs.append((inp, text, previous))
    return inputs


def python_verify(entries):
    """What a Python program does: hash each canonical input, compare the
    stored hash and the link to the one before."""
    expected = GENESIS
    sha = hashlib.sha256
    for inp, text, stored in entries:
        if inp["previous_hash"] != expected or sha(text.encode()).hexdigest() != stored:
            return False
        expected = stored
    return True


def chain_section():
    if not hasattr(q, "AuditAnchor") or not hasattr(q.VirnGovernanceEngine, "record_audit_anchor"):
        print("chain: AuditAnchor is not in this build; skipped")
        return
    print(f"verify_audit_chain of {ANCHORS:,} anchors (per call)")
    engine = q.VirnGovernanceEngine(json.dumps({"org_id": "b", "name": "B", "departments": []}))
    entries = chain_inputs()
    for inp, _, digest in entries:
        engine.record_audit_anchor(q.AuditAnchor.from_json(json.dumps({"input": inp, "hash": digest})))
    bs.require_equal(engine.last_audit_anchor_hash() == entries[-1][2], "chain tip")
    bs.require_equal(engine.verify_audit_chain().is_verified and python_verify(entries), "both verify")
    ours, peer = bs.alternate(engine.verify_audit_chain, lambda: python_verify(entries), ROUNDS)
    m = bs.show("verify_audit_chain", ours, 24, bs.fmt_us_ms)
    p = bs.show("hashlib loop", peer, 24, bs.fmt_us_ms)
    print(f"    speed ours / hashlib loop: {p / m:5.2f}x (goal >= 2x: {bs.verdict(p / m >= 2, missed='MISSED')})")


if __name__ == "__main__":
    start = time.perf_counter()
    if bs.section_wanted("envelope"):
        envelope_section()
    if bs.section_wanted("chain"):
        chain_section()
    print(f"({time.perf_counter() - start:.1f} s)")
