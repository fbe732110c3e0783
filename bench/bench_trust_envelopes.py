"""Constraint envelopes read and written beside the Python a caller would write.

Our side is the C++ program bench_trust_envelopes (Google Benchmark): each
line parsed into a value, read with the envelope's value reader into the
typed record, written as the key-ordered value tree and rendered as text.
The peer, timed here, is json.loads + json.dumps(sort_keys=True) into and
out of Python dicts. Both take the same file of 10,000 full envelopes (all
five dimensions, a reasoning trace, gradient thresholds, a signature of 64
byte values), one document a line, already in the written form, so each side
writes back what it read; the SHA-256 of the written texts must agree.
Goal: ours at least 3x faster. Rounds alternate between the two sides.

Run after a build: /usr/bin/python3 bench/bench_trust_envelopes.py
"""
import hashlib
import json
import os
import tempfile

import bench_support as bs

ROUNDS = bs.rounds(5)
ENVELOPES = 10_000
CLASSES = ["public", "restricted", "confidential", "secret", "top_secret"]


def window(i, days):
    return {"day_of_week": days, "start_time": f"{8 + i % 3:02d}:00", "end_time": "17:30"}


def envelope(i):
    """One envelope in the written form: every key, nulls where absent."""
    return {
        "envelope_id": f"0190a3b4-c5d6-47e8-99aa-{i:012x}", "version": "1",
        "issued_at": f"2025-01-{1 + i % 28:02d}T09:30:00.250Z", "expires_at": None if i % 2 else "2026-01-01T00:00:00Z",
        "issuer": "org-root",
        "subject": {"subject_type": "Agent", "id": f"agent-{i}", "name": None if i % 3 else f"Agent {i}"},
        "dimensions": {
            "financial": {"max_transaction_cents": 100_000 + i, "max_cumulative_cents": 10_000_000,
                          "cumulative_period": "monthly", "approval_threshold_cents": 50_000,
                          "allowed_currencies": ["USD", "EUR"], "spending_allowed": True,
                          "transaction_value": {"max_cents": 90_000, "approval_threshold_cents": 10_000}},
            "operational": {"allowed_operations": ["read", "write", f"op-{i % 7}"], "denied_operations": ["delete"],
                            "resource_limits": {"cpu": 4, "memory_mb": 2048 + i}, "max_concurrent_operations": 8,
                            "require_approval_for": ["write"]},
            "temporal": {"operating_hours": {"timezone": "Europe/Berlin",
                                             "windows": [window(i, ["Mon", "Tue", "Wed"]), window(i + 1, None)]},
                         "max_duration_seconds": 3600, "rate_limits": [
                             {"operation": "read", "max_count": 100, "window_seconds": 60}],
                         "blackout_periods": [window(i, ["Sun"])], "circuit_failure_threshold": 5,
                         "circuit_window_seconds": 60.0, "circuit_cooldown_seconds": 30.5},
            "data_access": {"data_classifications": CLASSES[: 1 + i % 5], "pii_handling": "pseudonymized",
                            "allowed_data_sources": ["crm", "erp"], "denied_data_sources": ["hr"],
                            "max_data_retention_days": 30},
            "communication": {"allowed_channels": ["email"], "denied_channels": ["sms"],
                              "allowed_recipients": [f"team-{i % 9}"], "denied_recipients": [],
                              "require_approval_for_external": True, "max_message_length": 4096,
                              "content_filters": ["pii", "secrets"]},
        },
        "chain_ref": f"chain-{i}", "context": None,
        "reasoning_trace": {"decision": "grant", "rationale": "audited by the compliance team",
                            "confidentiality": "Confidential", "alternatives_considered": ["deny"],
                            "evidence": [{"evidence_type": "audit", "reference": f"audit/{i}", "summary": "clean"}],
                            "methodology": "four-eyes", "confidence_bps": 9000 + i % 1000,
                            "timestamp": "2025-01-31T09:30:00.000001Z"},
        "signed_by": "org-root", "signed_at": "2025-01-31T09:30:01Z",
        "signature": [(i * 7 + j) % 256 for j in range(64)],
        "gradient_thresholds": {"auto_approve": 0.25, "flag": 0.5, "hold": 0.75, "confidence_threshold": 0.9},
        "posture_ceiling": "shared_planning",
    }


def written(d):
    return json.dumps(d, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def main():
    lines = [written(envelope(i)) for i in range(ENVELOPES)]
    with tempfile.NamedTemporaryFile("w", suffix=".jsonl", delete=False) as f:
        f.write("\n".join(lines) + "\n")
        path = f.name
    env = {"QUORVEL_BENCH_ENVELOPES": path}

    def peer_read_write():
        return [written(json.loads(line)) for line in lines]

    peer_digest = hashlib.sha256(("\n".join(peer_read_write()) + "\n").encode()).hexdigest()
    ours, peers = [], []
    try:
        for r in range(ROUNDS):
            records = bs.gbench("bench_trust_envelopes", 1, env=env)
            if r == 0:
                labels = {b["run_name"]: b.get("label", "") for b in records}
                digest, count = labels["BM_ReadWriteEnvelopes"].split()
                bs.require_equal(digest == peer_digest and int(count) == ENVELOPES, "the written texts")
            ours += bs.by_run(records)["BM_ReadWriteEnvelopes"]
            peers.append(bs.per_call(peer_read_write, 1))
    finally:
        os.unlink(path)

    print(f"constraint envelopes, {ROUNDS} rounds ({ENVELOPES} envelopes, {sum(map(len, lines)) // ENVELOPES} bytes each)")
    bs.report_pair(f"read + write {ENVELOPES} envelopes beside json.loads + json.dumps(sort_keys) (goal >= 3x)",
                   ours, peers, ENVELOPES, "envelope", 3)


if __name__ == "__main__":
    main()
