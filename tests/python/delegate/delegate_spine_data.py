"""Shared JSON texts of the delegation spine tests (imported by module name)."""

import json

UUID = "67e55044-10b1-426f-9247-bb680e5fe0c8"
UUID2 = "0f8fad5b-d9cb-469f-a165-70867728950e"

DOMAIN = {"segments": [{"node_type": "Department", "sequence": 1}, {"node_type": "Role", "sequence": 1},
                       {"node_type": "Team", "sequence": 2}, {"node_type": "Role", "sequence": 1}]}

ROLE = {"role_id": UUID, "display_name": "Clerk",
        "scope": {"domain": DOMAIN, "capabilities": {"capabilities": ["FileRead"]}}, "lifecycle": "Active"}

MESSAGE = {"from": {"agent_id": "a"}, "to": {"agent_id": "b"}, "payload": {"b": 1, "a": 2},
           "envelope_ref": "env-1", "audit_ref": "aud-1"}


def envelope(max_cents, envelope_id=UUID):
    """A constraint envelope with only the financial dimension."""
    return {"envelope_id": envelope_id, "version": "1", "issued_at": "2024-05-01T12:00:00Z", "issuer": "org",
            "subject": {"subject_type": "Agent", "id": "a1"},
            "dimensions": {"financial": {"max_transaction_cents": max_cents, "max_cumulative_cents": 5000000,
                                         "cumulative_period": None, "approval_threshold_cents": 50,
                                         "allowed_currencies": [], "spending_allowed": True}}}


def envelope_pair(parent_cents, child_cents):
    return json.dumps({"parent": envelope(parent_cents), "child": envelope(child_cents, UUID2)})


LEDGER_ENTRY = {"entry_id": UUID, "sequence": 0, "prev_entry_hash": None, "entry_hash": list(range(32)),
                "content": {"Evidence": {"note": "ok"}}, "timestamp": "2024-05-01T12:00:00.500Z"}

GENESIS = {"block": {"org_id": "org", "public_key_hex": "ab" * 32, "created_at": "2024-05-01T12:00:00Z",
                     "capabilities": ["LlmCall"],
                     "constraints": {"allow_network": False, "allow_filesystem": False, "allow_code_execution": False,
                                     "allow_state_mutation": False, "allow_delegation": False,
                                     "max_context_tokens": 18446744073709551615, "allowed_tools": None,
                                     "reasoning_required": False},
                     "metadata": {"zeta": "1", "alpha": "2"}},
           "spec_version": "delegate-spec-1.0", "capabilities": ["cap.seed", "cap.seed"]}
