"""The engine's explanations and envelope diagnostics: the envelope chain and
address texts, the posture's default envelope, the three envelope checks,
the role list, explain_access and the matrix export (acme of virn_org.py)."""
import json

import pytest

from quorvel import _quorvel as q
from virn_envelopes import EXAMPLE_ENVELOPE, envelope, operational, role_envelope


def financial(cents, spending=True):
    return {"max_transaction_cents": cents, "max_cumulative_cents": 100000, "approval_threshold_cents": 50000,
            "allowed_currencies": ["USD"], "spending_allowed": spending}


def test_explain_envelope(acme):
    assert acme.explain_envelope("D1-R1") == (
        "=== Envelope Explanation for D1-R1 ===\n\nAncestor Chain (root to target):\n\n"
        "[R] CTO D1-R1 (no envelope)\n\nEffective Envelope: NONE (no envelopes in chain)")
    acme.set_role_envelope(role_envelope(envelope(operational=operational(["read"]))))
    text = acme.explain_envelope("D1-R1-T1-R1")
    assert "[R] CTO D1-R1 (version 1)\n  Constraints: financial: BLOCKED (null); operational: 1 allowed, 0 denied" in text
    assert "\n  [R] Lead D1-R1-T1-R1 (no envelope)\n" in text
    assert "\nEffective Envelope:\n  Constraints: " in text and "\n  Version Hash: " in text
    assert text.rsplit("\n", 1)[1].startswith("  Computed At: ") and text.endswith(" UTC")
    with pytest.raises(RuntimeError) as e:
        acme.explain_envelope("D9-R9")
    assert str(e.value) == "role not found: 'D9-R9'"
    with pytest.raises(ValueError, match="role_address"):
        acme.explain_envelope("")


def test_describe_address(acme):
    assert acme.describe_address("D1-R1-T1-R1-R2") == "[R] M1 ([R] Lead > [R] CTO) (D1-R1-T1-R1-R2)"
    assert acme.describe_address("D1-R1") == "[R] CTO (D1-R1)"
    assert acme.describe_address("d9-r9") == "D9-R9 (not found in org)"
    with pytest.raises(RuntimeError):
        acme.describe_address("D1")
    with pytest.raises(ValueError, match="address"):
        acme.describe_address("D1 R1")


def test_default_envelope_for_posture(acme):
    first = acme.default_envelope_for_posture("SUPERVISED")
    second = acme.default_envelope_for_posture("supervised")
    assert first.startswith('{\n  "envelope_id": "') and "\n    " in first
    a, b = json.loads(first), json.loads(second)
    assert a["envelope_id"] != b["envelope_id"]
    assert list(a)[:9] == ["envelope_id", "version", "issued_at", "expires_at", "issuer", "subject", "dimensions",
                           "chain_ref", "context"]
    a.pop("envelope_id"), b.pop("envelope_id"), a.pop("issued_at"), b.pop("issued_at")
    assert a == b
    assert json.loads(acme.default_envelope_for_posture("delegated")) != json.loads(first)
    with pytest.raises(ValueError, match="unknown posture level: 'boss'"):
        acme.default_envelope_for_posture("boss")


@pytest.mark.parametrize("dimensions, found", [
    ({"financial": financial(5)}, [("Financial", "budget $0.05, cannot afford a single LLM call")]),
    ({"financial": financial(20)}, []),
    ({"financial": financial(0, spending=False)}, [("Financial", "spending disabled entirely")]),
    ({"operational": {**operational(["a", "b", "c", "d"]), "max_concurrent_operations": 4}},
     [("Operational", "only 4 allowed operation(s), severely limited action space"),
      ("Operational", "max concurrent operations is 4, severely limited throughput")]),
    ({"operational": operational(["a", "b", "c", "d", "e"])}, []),
])
def test_check_degenerate_envelope(acme, dimensions, found):
    warnings = acme.check_degenerate_envelope(json.dumps(envelope(**dimensions)))
    assert [(w.dimension, w.message) for w in warnings] == found
    assert all(isinstance(w, q.VirnDegenerateWarning) for w in warnings)


def test_check_passthrough_envelope(acme):
    [w] = acme.check_passthrough_envelope(json.dumps(EXAMPLE_ENVELOPE))
    assert w.dimension == "Passthrough" and w.message.startswith("envelope for subject 'agent-1' has no constraints")
    assert acme.check_passthrough_envelope(json.dumps(envelope(operational=operational()))) == []
    # The reader's text alone, without a prefix.
    with pytest.raises(ValueError) as e:
        acme.check_passthrough_envelope("{")
    assert " at line 1 column " in str(e.value) and not str(e.value).startswith("invalid")


def test_check_gradient_dereliction(acme):
    [w] = acme.check_gradient_dereliction([("deploy", "auto_approved")], ["deploy"])
    assert w.dimension == "Gradient" and w.message == (
        "action 'deploy' is in NEVER_DELEGATED_ACTIONS but has zone AutoApproved — it should be Held to require "
        "human review")
    pairs = [("deploy", "blocked"), ("deploy", "held"), ("deploy", "flagged"), ("read", "auto_approved"),
             ("deploy", "blocked")]
    assert [w.message.split(" — ")[0] for w in acme.check_gradient_dereliction(pairs, ("deploy",))] == [
        "action 'deploy' is in NEVER_DELEGATED_ACTIONS but has zone Blocked"] * 2
    assert acme.check_gradient_dereliction([("deploy", "auto_approved")], []) == []
    with pytest.raises(ValueError) as e:
        acme.check_gradient_dereliction([("deploy", "Held")], ["deploy"])
    assert str(e.value) == "invalid zone 'Held': must be one of auto_approved, flagged, held, blocked"


@pytest.mark.parametrize("zones, never", [
    ("deploy", []),                       # a str is not a sequence of pairs
    ([["deploy", "held"]], []),           # lists, not tuples
    ([("deploy",)], []),
    ([("deploy", "held", "x")], []),
    ([("deploy", 1)], []),
    ([], "deploy"),
    ([], [1]),
])
def test_check_gradient_dereliction_argument_types(acme, zones, never):
    with pytest.raises(TypeError):
        acme.check_gradient_dereliction(zones, never)


def test_list_roles(acme):
    roles = acme.list_roles()
    assert [r.address for r in roles] == ["D1-R1", "D1-R1-D1-R1", "D1-R1-R2", "D1-R1-R3", "D1-R1-T1-R1",
                                          "D1-R1-T1-R1-R2", "D2-R1"]
    by_id = {r.role_id: (r.name, r.department) for r in roles}
    assert by_id["cto"] == ("CTO", "Eng") and by_id["m1"] == ("M1", "Eng")
    assert by_id["qa1"] == ("QA Head", "QA") and by_id["ops1"] == ("Ops Head", "Ops")


def test_explain_access(acme):
    item = q.VirnKnowledgeItem("k1", "D1-R1", "public", org_id="acme")
    explained = acme.explain_access("cto", item, "supervised")
    assert isinstance(explained, q.VirnExplainedAccessDecision)
    assert explained.allowed is True and explained.steps[0].name == "Preconditions"
    assert explained.allowed == acme.check_access("cto", item, "supervised").allowed
    other = acme.explain_access("cto", q.VirnKnowledgeItem("k2", "D1-R1", "public"), "supervised")
    assert other.allowed is False and other.reason.startswith("org mismatch")
    denied = acme.explain_access("nobody", item, "supervised")
    assert denied.allowed is False and "role not found" in denied.reason
    with pytest.raises(ValueError, match="unknown posture level"):
        acme.explain_access("D1-R1", item, "boss")
    with pytest.raises(TypeError):
        acme.explain_access("D1-R1", "k1", "supervised")


def test_export_rbac_matrix(acme):
    acme.set_role_envelope(role_envelope(envelope(operational=operational(["read"], ["write"]))))
    m = acme.export_rbac_matrix()
    assert isinstance(m, q.RbacMatrix) and m.org_id == "acme"
    assert m.actions == ["read", "write"] and len(m) == len(m.roles) == 7
    row = m.cells[m.roles.index("D1-R1")]
    assert [c.allowed for c in row] == [True, False]
    assert m.to_csv().splitlines()[0] == "Role,read,write"
