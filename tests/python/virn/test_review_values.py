"""The small review values Python builds itself: gradient zones, enforcement
modes and the governance error value; and the chain verdict class."""
import inspect

import pytest

from quorvel import _quorvel as q


@pytest.mark.parametrize(
    "given, name, severity, allowed",
    [("AUTO_APPROVED", "auto_approved", 0, True), ("AutoApproved", "auto_approved", 0, True),
     ("flagged", "flagged", 1, True), ("Held", "held", 2, False), ("BLOCKED", "blocked", 3, False)],
)
def test_gradient_zones(given, name, severity, allowed):
    z = q.VirnGradientZone(given)
    assert (z.name, z.severity, z.is_allowed, str(z)) == (name, severity, allowed, name)
    assert repr(z) == f"VirnGradientZone('{name}', severity={severity})"


def test_zones_compare_by_identity_and_refuse_other_names():
    assert q.VirnGradientZone("held") != q.VirnGradientZone("held")
    for bad in ("auto-approved", " held", "", "HELD "):
        with pytest.raises(ValueError) as e:
            q.VirnGradientZone(bad)
        assert str(e.value) == f"unknown gradient zone: '{bad}' (expected: auto_approved, flagged, held, blocked)"
    with pytest.raises(TypeError):
        q.VirnGradientZone(2)
    with pytest.raises(TypeError):
        q.VirnGradientZone()
    assert q.VirnGradientZone(name="held").name == "held"
    assert str(inspect.signature(q.VirnGradientZone)) == "(name)"


def test_enforcement_modes():
    audit = q.VirnEnforcementMode("AUDIT")
    assert (audit.name, audit.is_binding, str(audit), repr(audit)) == (
        "audit", False, "audit", "VirnEnforcementMode('audit')")
    assert q.VirnEnforcementMode("enforce").is_binding
    assert not q.VirnEnforcementMode("Disabled").is_binding
    with pytest.raises(ValueError) as e:
        q.VirnEnforcementMode(" enforce")
    assert str(e.value) == "enforcement mode must be 'enforce', 'audit', or 'disabled', got ' enforce'"


def test_governance_error_value():
    err = q.VirnGovernanceError("Address", "address is empty")
    assert (err.variant, err.message, str(err)) == ("Address", "address is empty", "address is empty")
    assert repr(err) == "VirnGovernanceError(variant='Address', message='address is empty')"
    assert not issubclass(q.VirnGovernanceError, BaseException)
    with pytest.raises(TypeError):
        raise err
    assert q.VirnGovernanceError(variant="", message="it's").message == "it's"
    with pytest.raises(TypeError):
        q.VirnGovernanceError("Address")
    with pytest.raises(TypeError):
        q.VirnGovernanceError("Address", 1)


def test_chain_verdict_class_documents_its_missing_valid():
    doc = q.VirnChainVerificationResult.__doc__
    assert "not_determined" in doc and "`valid`" in doc
    assert not hasattr(q.VirnChainVerificationResult, "valid")
    with pytest.raises(TypeError):
        q.VirnChainVerificationResult()
