"""The small governance enumerations: their constructors and parsers, text
forms, attributes and comparison rules."""
import pytest

from quorvel import _quorvel as q

V = q.VirnVettingStatus
VETTING = ["pending", "active", "suspended", "expired", "revoked"]


def test_vetting_status_forms():
    for name in VETTING:
        s = getattr(V, name)()
        assert s.name == name
        assert str(s) == name.upper()
        assert repr(s) == f"VirnVettingStatus('{name}')"
        assert s.grants_access is (name == "active")
    active = V.from_str("Active")
    assert (str(active), repr(active)) == ("ACTIVE", "VirnVettingStatus('active')")
    assert V.from_str("ACTIVE") == V.active() == V.from_str(s="active")


@pytest.mark.parametrize("text", ["activ", " active", "Activé", ""])
def test_vetting_status_refusal_quotes_the_text_as_given(text):
    with pytest.raises(ValueError) as e:
        V.from_str(text)
    assert str(e.value) == f"unknown vetting status: '{text}' (expected: pending, active, suspended, expired, revoked)"


@pytest.mark.parametrize(
    "source, targets",
    [
        ("pending", ["active", "revoked"]),
        ("active", ["suspended", "expired", "revoked"]),
        ("suspended", ["active", "revoked"]),
        ("expired", ["pending", "revoked"]),
        ("revoked", []),
    ],
)
def test_vetting_transitions(source, targets):
    s = getattr(V, source)()
    assert s.valid_transitions() == targets
    assert [t for t in VETTING if s.can_transition_to(getattr(V, t)())] == targets
    assert not s.can_transition_to(target=getattr(V, source)())


def test_vetting_comparison():
    assert V.active() == V.active() and V.active() != V.suspended()
    assert V.active() != "active" and not (V.active() == "active")
    with pytest.raises(TypeError):
        V.active() < V.revoked()
    with pytest.raises(TypeError):
        hash(V.active())
    with pytest.raises(TypeError) as e:
        V.active().can_transition_to("suspended")
    assert e.value.__notes__ == ["while processing 'target'"]


def test_bridge_approval_status():
    B = q.VirnBridgeApprovalStatus
    r = B.rejected("too broad")
    assert repr(r) == "VirnBridgeApprovalStatus('rejected: too broad')"
    assert str(r) == "rejected: too broad"
    assert (r.name, r.reason) == ("rejected", "too broad")
    assert (r.is_pending(), r.is_approved(), r.is_rejected()) == (False, False, True)
    assert (str(B.pending()), repr(B.approved())) == ("pending", "VirnBridgeApprovalStatus('approved')")
    assert B.approved().reason is None and B.pending().reason is None
    assert B.approved().is_approved() and B.pending().is_pending()
    assert str(B.rejected(reason="")) == "rejected: "
    assert B.rejected("a") != B.rejected("b") and B.rejected("a") == B.rejected("a")
    assert B.pending() == B.pending() and B.pending() != B.approved()
    assert B.rejected("") != B.pending()
    assert B.pending() != "pending"
    with pytest.raises(TypeError):
        hash(B.pending())
    with pytest.raises(TypeError):
        B.rejected(None)
    assert B.rejected.__text_signature__ == "(reason)"
    assert B.is_pending.__text_signature__ == "($self)"


def test_dimension_names():
    D = q.VirnDimensionName
    names = ["financial", "operational", "temporal", "data_access", "communication"]
    assert [str(d) for d in D.all()] == names
    assert [repr(getattr(D, n)()) for n in names] == [f"VirnDimensionName('{n}')" for n in names]
    assert [D.from_str(n) for n in names] == D.all()
    assert D.financial() != D.temporal() and D.from_str("temporal") == D.temporal()
    with pytest.raises(ValueError) as e:
        D.from_str("Financial")
    assert str(e.value) == (
        "unknown dimension name: 'Financial' (expected one of: financial, operational, temporal, data_access, "
        "communication)"
    )
    with pytest.raises(TypeError):
        hash(D.financial())


LEVELS = ["public", "restricted", "confidential", "secret", "top_secret"]


def test_classification_levels():
    C = q.VirnClassificationLevel
    for value, name in enumerate(LEVELS):
        level = C.from_str(name.upper())
        assert (level.name, level.value, str(level)) == (name, value, name)
        assert repr(level) == f"VirnClassificationLevel({name})"
    top = C.from_str("TOP_SECRET")
    assert (top.value, repr(top)) == (4, "VirnClassificationLevel(top_secret)")
    assert C.from_str("topsecret").name == "top_secret"
    # Identity comparison and identity hash.
    a, b = C.from_str("secret"), C.from_str("secret")
    assert a != b and a == a and a.value == b.value
    assert len({a, b}) == 2
    for bad in ["top-secret", " secret", "TOPSECRET!"]:
        with pytest.raises(ValueError) as e:
            C.from_str(bad)
        assert str(e.value) == f"unknown classification level: '{bad}'"


def test_trust_posture_levels():
    P = q.TrustPostureLevel
    canonical = ["pseudo_agent", "supervised", "shared_planning", "continuous_insight", "delegated"]
    for i, name in enumerate(canonical):
        level = P(name)
        assert (level.value, str(level), level.numeric_level) == (name, name, i + 1)
        assert repr(level) == f"TrustPostureLevel('{name}')"
    assert P("pseudoagent").value == "pseudo_agent" and P("pseudoagent").numeric_level == 1
    assert P(level="sharedplanning").value == "shared_planning"
    assert P("continuousinsight").value == "continuous_insight"
    s = P("supervised")
    assert s == "supervised" and "supervised" == s and not (s != "supervised")
    assert s != "delegated"
    # Two levels never compare equal, even for the same text (documented).
    assert P("supervised") != P("supervised") and s == s
    with pytest.raises(TypeError):
        s < "t"
    with pytest.raises(TypeError):
        hash(s)


@pytest.mark.parametrize(
    "text, shown",
    [
        ("Supervised", '"Supervised"'),
        (" supervised", '" supervised"'),
        ('a"b\\c\n', '"a\\"b\\\\c\\n"'),
    ],
)
def test_trust_posture_refusals(text, shown):
    with pytest.raises(ValueError) as e:
        q.TrustPostureLevel(text)
    assert str(e.value) == (
        f"unknown posture level: {shown}; expected pseudo_agent/supervised/shared_planning/continuous_insight/delegated"
    )


def test_trust_posture_argument_errors():
    with pytest.raises(TypeError) as e:
        q.TrustPostureLevel(2)
    assert e.value.__notes__ == ["while processing 'level'"]
    with pytest.raises(TypeError):
        q.TrustPostureLevel()


def test_approval_state():
    s = q.VirnApprovalState.pending()
    assert (s.name, str(s), repr(s)) == ("pending", "pending", "VirnApprovalState('pending')")
    assert (s.is_pending, s.is_approved, s.is_rejected) == (True, False, False)
    other = q.VirnApprovalState.pending()
    assert s != other and len({s, other}) == 2  # identity
    with pytest.raises(TypeError):
        q.VirnApprovalState()
