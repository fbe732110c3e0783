"""The engine's audit-anchor chain: appending, reading, verifying, the
envelope snapshot's anchors, and the per-level verdicts of one action."""
import json

import pytest

from quorvel import _quorvel as q
from thread_support import run_threads

GENESIS = "0" * 64


def anchor(anchor_id="a0", sequence=0, previous_hash=GENESIS, envelope_id="env-1", hash_="not-a-hash", **extra):
    inp = {"anchor_id": anchor_id, "sequence": sequence, "previous_hash": previous_hash, "agent_id": "agent-1",
           "action": "read", "verification_level": "AUTO_APPROVED", "envelope_id": envelope_id,
           "result": "success", "timestamp": "2025-01-01T00:00:00+00:00", **extra}
    return q.AuditAnchor.from_json(json.dumps({"input": inp, "hash": hash_}))


def test_new_engine_has_an_undetermined_chain(acme):
    assert acme.audit_anchor_count() == 0 and acme.last_audit_anchor_hash() is None
    assert acme.iter_audit_anchors() == []
    result = acme.verify_audit_chain()
    assert not result and result.status == "not_determined"
    assert repr(result) == "VirnChainVerificationResult(status=not_determined)"


def test_recorded_hash_is_computed_and_links_verify(acme):
    first = acme.record_audit_anchor(anchor())
    assert isinstance(first, q.AuditAnchor) and first.hash != "not-a-hash" and len(first.hash) == 64
    assert first.verify_hash() is True
    assert acme.last_audit_anchor_hash() == first.hash
    acme.record_audit_anchor(anchor=anchor("a1", 1, first.hash))
    result = acme.verify_audit_chain()
    assert result and result.status == "verified" and result.verified_count == 2
    assert [a.hash for a in acme.iter_audit_anchors()][0] == first.hash
    assert acme.audit_anchor_count() == 2


def test_a_wrong_link_is_recorded_then_reported(acme):
    acme.record_audit_anchor(anchor())
    acme.record_audit_anchor(anchor("a1", 1, "f" * 64))
    result = acme.verify_audit_chain()
    assert not result and result.status == "failed"
    assert (result.broken_at_seq, result.verified_count) == (1, 1)
    assert result.first_break_reason == "Anchor 1: previous_hash mismatch"


def test_first_anchor_must_link_to_the_sentinel_whatever_its_sequence(acme):
    acme.record_audit_anchor(anchor(sequence=7, previous_hash="1" * 64))
    assert acme.verify_audit_chain().first_break_reason == "Anchor 0: previous_hash mismatch"


@pytest.mark.parametrize("metadata,kind", [([1], "array"), (3, "number"), ("x", "string"), (True, "boolean")])
def test_metadata_of_the_wrong_shape_is_refused(acme, metadata, kind):
    with pytest.raises(ValueError) as e:
        acme.record_audit_anchor(anchor("a1", metadata=metadata))
    assert str(e.value) == f"vector a1: metadata must be null or a JSON object, found {kind}"
    assert acme.audit_anchor_count() == 0


def test_record_argument_errors(acme):
    with pytest.raises(TypeError) as e:
        acme.record_audit_anchor("anchor")
    assert "while processing 'anchor'" in e.value.__notes__
    with pytest.raises(TypeError):
        acme.record_audit_anchor()


def test_envelope_snapshot_anchors(acme):
    first = acme.record_audit_anchor(anchor(envelope_id="env-1"))
    second = acme.record_audit_anchor(anchor("a1", 1, first.hash, envelope_id="env-2"))
    third = acme.record_audit_anchor(anchor("a2", 2, second.hash, envelope_id="env-1"))
    snap = acme.envelope_snapshot("env-1")
    assert snap.anchor_count() == 2
    assert [a.hash for a in snap.anchors()] == [first.hash, third.hash]
    assert repr(snap) == 'VirnEnvelopeSnapshot(envelope_id="env-1", anchor_count=2)'
    acme.record_audit_anchor(anchor("a3", 3, third.hash, envelope_id="env-1"))
    assert snap.anchor_count() == 2 and acme.envelope_snapshot("env-1").anchor_count() == 3
    assert acme.envelope_snapshot("env-").anchors() == []


def test_verify_action_chain_one_verdict_per_level(acme):
    assert len(acme.verify_action_chain("D1-R1", "read")) == 1
    two = acme.verify_action_chain("D1-R1-T1-R1", "read")
    assert [v.action for v in two] == ["read", "read"] and all(isinstance(v, q.VirnGovernanceVerdict) for v in two)
    assert len(acme.verify_action_chain("D1-R1-D2-R1-T1-R1", "read", context={"cost_usd": 1.0})) == 3
    with pytest.raises(RuntimeError) as e:
        acme.verify_action_chain("D1-R1", "")
    assert str(e.value).startswith("action refused: ")
    with pytest.raises(TypeError):
        acme.verify_action_chain("D1-R1", "read", context={"a": "b"})


def test_concurrent_appends_keep_a_whole_chain(acme):
    def append(i):
        for n in range(500):
            tip = acme.last_audit_anchor_hash() or GENESIS
            acme.record_audit_anchor(anchor(f"t{i}-{n}", n, tip))
            if n % 100 == 0:
                assert acme.verify_audit_chain().status in ("verified", "failed")
        return i

    assert run_threads(append, 16) == list(range(16))
    assert acme.audit_anchor_count() == 8000
    result = acme.verify_audit_chain()
    assert result.status in ("verified", "failed")
    # Racing appenders may link to the same tip; a break is reported, never raised.
    if result.status == "failed":
        assert result.first_break_reason.endswith("previous_hash mismatch")
    assert len(acme.iter_audit_anchors()) == 8000
