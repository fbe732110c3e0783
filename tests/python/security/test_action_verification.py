"""verify_action against an envelope's prohibitions and limits: a path a
prohibition names cannot be reached by another spelling of it, and every
documented amount key counts against the financial limit."""
import json

import pytest

from quorvel import _quorvel as q

ORG = {"org_id": "o", "name": "O",
       "departments": [{"id": "d", "name": "D", "head_role_id": "h", "roles": [{"id": "h", "name": "H"}]}]}
ROLE = {"segments": [{"node_type": "Department", "sequence": 1}, {"node_type": "Role", "sequence": 1}]}


def engine(**dimensions):
    """An engine whose one role, D1-R1, has an envelope of `dimensions`."""
    e = q.VirnGovernanceEngine(json.dumps(ORG))
    envelope = {"envelope_id": "00000000-0000-0000-0000-000000000000", "version": "1.0",
                "issued_at": "2025-01-01T00:00:00Z", "issuer": "D1-R1",
                "subject": {"subject_type": "Agent", "id": "agent-1"}, "dimensions": dimensions}
    e.set_role_envelope(json.dumps({"role_address": ROLE, "envelope": envelope, "set_by": ROLE, "version": 1,
                                    "created_at": "2025-01-01T00:00:00Z", "modified_at": "2025-01-01T00:00:00Z"}))
    return e


@pytest.fixture(scope="module")
def guarded():
    return engine(operational={"allowed_operations": [], "denied_operations": ["DELETE /admin"],
                               "resource_limits": {}, "require_approval_for": ["POST /payments"]})


@pytest.mark.parametrize("action, form", [
    ("DELETE /%61dmin", "percent-escape"),
    ("DELETE /%2561dmin", "percent-escape"),
    ("POST /%70ayments", "percent-escape"),
    ("DELETE /admin/../admin", "'.' or '..' path segment"),
    ("DELETE /x/../admin", "'.' or '..' path segment"),
    ("DELETE /./admin", "'.' or '..' path segment"),
    ("DELETE /admin/.", "'.' or '..' path segment"),
    ("DELETE \\admin\\..\\admin", "'.' or '..' path segment"),
    ("delete/%61dmin", "percent-escape"),
])
def test_other_spellings_of_a_prohibited_path_are_blocked(guarded, action, form):
    v = guarded.verify_action("D1-R1", action)
    assert v.zone == "blocked", (action, v.zone, v.reason)
    assert form in v.reason and f"'{action}'" in v.reason


@pytest.mark.parametrize("action, zone", [
    ("DELETE /admin", "blocked"),
    ("delete /Admin/", "blocked"),
    ("POST /payments", "held"),
    ("GET /admin", "auto_approved"),
    ("GET /reports/2025.q1", "auto_approved"),
    ("GET /a...b", "auto_approved"),
    ("discount 10%", "auto_approved"),
    ("GET /rate%zz", "auto_approved"),
    ("llm.call", "auto_approved"),
])
def test_plain_spellings_decide_as_before(guarded, action, zone):
    assert guarded.verify_action("D1-R1", action).zone == zone


FINANCIAL = {"max_transaction_cents": 100_000, "max_cumulative_cents": 0, "approval_threshold_cents": 0,
             "allowed_currencies": ["USD"], "spending_allowed": True}


@pytest.mark.parametrize("context, zone", [
    ({"cost_usd": 1e6}, "blocked"),
    ({"cost_usd": 1000.01}, "blocked"),
    ({"cost_usd": 1000}, "flagged"),
    ({"cost_usd": 10}, "auto_approved"),
    ({"cost_usd": -1}, "blocked"),
    ({"transaction_amount": 5, "cost_usd": 5000}, "blocked"),
    ({"transaction_amount": 5000, "cost_usd": 5}, "blocked"),
    ({"cost": 5, "cost_usd": 5000}, "blocked"),
    ({"transaction_amount": 10, "cost": 20, "cost_usd": 30}, "auto_approved"),
    ({"transaction_amount": 10, "cost_usd": -1}, "blocked"),
])
def test_cost_usd_counts_and_the_largest_amount_decides(context, zone):
    v = engine(financial=FINANCIAL).verify_action("D1-R1", "pay", context)
    assert v.zone == zone, (context, v.reason)


def test_cost_usd_is_spending():
    v = engine(financial=dict(FINANCIAL, spending_allowed=False)).verify_action("D1-R1", "pay", {"cost_usd": 1})
    assert v.zone == "blocked" and "spending not allowed" in v.reason
