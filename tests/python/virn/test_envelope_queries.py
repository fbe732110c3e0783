"""The engine's envelope queries and snapshots, envelope health, and the
held-action decisions."""
import json

import pytest

from quorvel import _quorvel as q
from virn_envelopes import EXAMPLE_ENVELOPE, envelope, operational, role_envelope


@pytest.fixture
def held(acme):
    """acme with D1-R1's "deploy" held for approval as action 1."""
    acme.set_role_envelope(role_envelope(envelope(operational=operational(require_approval_for=["deploy"]))))
    assert acme.verify_action("D1-R1", "deploy").zone == "held"
    return acme


def test_compute_envelope_snapshot(acme):
    acme.set_role_envelope(role_envelope(envelope(operational=operational(["read", "write"]))))
    acme.set_role_envelope(role_envelope(envelope(operational=operational(["read"])), address="D1-R1-T1-R1"))
    snap = acme.compute_envelope("D1-R1-T1-R1")
    assert snap.chain == ["D1-R1", "D1-R1-T1-R1"]
    assert len(snap.version_hash) == 64 and int(snap.version_hash, 16) >= 0
    assert repr(snap) == f"VirnEffectiveEnvelopeSnapshot(chain_len=2, hash='{snap.version_hash[:8]}')"
    text = snap.to_json()
    doc = json.loads(text)
    assert list(doc) == ["envelope", "chain", "version_hash", "computed_at"]
    assert text == json.dumps(doc, separators=(",", ":"), ensure_ascii=False)
    assert doc["version_hash"] == snap.version_hash and doc["computed_at"].endswith("Z")
    assert doc["envelope"]["dimensions"]["operational"]["allowed_operations"] == ["read"]
    assert acme.compute_envelope("D1-R1-T1-R1", None).chain == snap.chain
    top = acme.compute_envelope(role_address="D1-R1")
    assert repr(top).startswith("VirnEffectiveEnvelopeSnapshot(chain_len=1, hash='")


def test_compute_envelope_refusals(acme):
    with pytest.raises(ValueError) as e:
        acme.compute_envelope("")
    assert str(e.value) == "role_address: D/T/R address must not be empty"
    with pytest.raises(RuntimeError):
        acme.compute_envelope("D1-R1")  # nothing stored along the chain
    with pytest.raises(TypeError):
        acme.compute_envelope("D1-R1", 5)


def test_get_role_envelope(acme):
    assert acme.get_role_envelope("D1-R1") is None and acme.get_role_envelope("") is None
    acme.set_role_envelope(role_envelope(version=3))
    e = acme.get_role_envelope("D1-R1")
    assert repr(e) == "VirnRoleEnvelope(address='D1-R1', version=3, allow_bridge=false)"
    assert json.loads(e.envelope_json)["envelope_id"] == EXAMPLE_ENVELOPE["envelope_id"]


def test_envelope_snapshot_without_anchors(acme):
    snap = acme.envelope_snapshot("nope")
    assert snap.anchor_count() == 0 and snap.envelope_id == "nope"
    assert repr(snap) == 'VirnEnvelopeSnapshot(envelope_id="nope", anchor_count=0)'
    assert snap.snapshot_taken_at.endswith("+00:00")
    odd = acme.envelope_snapshot('a"b\\c\n\u0301')
    assert repr(odd) == 'VirnEnvelopeSnapshot(envelope_id="a\\"b\\\\c\\n\\u{301}", anchor_count=0)'


def test_validate_envelope_health(acme):
    assert [(w.variant, str(w)) for w in acme.validate_envelope_health(json.dumps(EXAMPLE_ENVELOPE))] == [
        ("FullyUnconstrained", "all 5 dimensions are None (fully unconstrained)")]
    zero = envelope(financial={"max_transaction_cents": 0, "max_cumulative_cents": 100000,
                               "approval_threshold_cents": 50000, "allowed_currencies": ["USD"],
                               "spending_allowed": True})
    variants = [w.variant for w in acme.validate_envelope_health(json.dumps(zero))]
    assert "ZeroFinancialLimit" in variants
    with pytest.raises(ValueError) as e:
        acme.validate_envelope_health("{")
    assert " at line 1 column " in str(e.value) and not str(e.value).startswith("serialization")


def test_approve_reject_retry(held):
    assert held.approve_held_action(1, "  admin  ") is None
    with pytest.raises(RuntimeError) as e:
        held.approve_held_action(1, "admin")
    assert str(e.value).startswith("governance: cannot approve held action 1: state is Approved")
    assert str(e.value).endswith("expected Pending")
    with pytest.raises(RuntimeError) as e:
        held.reject_held_action(1, "ops", "late")
    assert str(e.value).startswith("governance: cannot reject held action 1: state is Approved")
    first = held.retry_held_action(1)
    assert isinstance(first, q.VirnGovernanceVerdict) and first.zone == "held"
    assert held.retry_held_action(action_id=1).action == "deploy"


@pytest.mark.parametrize("approver,reason", [
    ("\u200b", "must contain at least one letter or digit"),
    ("ad\u200bmin", "contains a control or invisible formatting character"),
    ("---", "must contain at least one letter or digit"),
    ("   ", "must contain at least one letter or digit"),
])
def test_anonymous_approval_is_blocked(held, approver, reason):
    with pytest.raises(RuntimeError) as e:
        held.approve_held_action(1, approver)
    assert str(e.value).startswith("governance: cannot approve held action 1: approver " + reason)
    assert str(e.value).endswith("(anonymous approval is blocked)")
    # Still pending: it can be rejected.
    held.reject_held_action(1, "ops", "no")
    with pytest.raises(RuntimeError) as e:
        held.retry_held_action(1)
    assert str(e.value).startswith("governance: cannot retry held action 1: state is Rejected")
    assert str(e.value).endswith("expected Approved")


def test_held_action_argument_and_lookup_errors(held):
    with pytest.raises(RuntimeError) as e:
        held.reject_held_action(99, "x", "y")
    assert str(e.value) == "not found: held action 99"
    with pytest.raises(RuntimeError) as e:
        held.retry_held_action(99)
    assert str(e.value) == "not found: held action 99"
    with pytest.raises(RuntimeError) as e:
        held.retry_held_action(1)
    assert "state is Pending, expected Approved" in str(e.value)
    with pytest.raises(OverflowError):
        held.approve_held_action(-1, "a")
    with pytest.raises(OverflowError):
        held.approve_held_action(2 ** 64, "a")
    with pytest.raises(TypeError) as e:
        held.approve_held_action(1.0, "a")
    assert "while processing 'action_id'" in e.value.__notes__
    with pytest.raises(TypeError):
        held.reject_held_action(1, "x")
