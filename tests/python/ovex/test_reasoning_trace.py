"""OvexReasoningTrace and its companions: OvexEvidenceReference, the
confidentiality and verification levels, OvexVerifyOptions."""
import math
import operator
import time

import pytest

from quorvel import _quorvel as q

T, L, R = q.OvexReasoningTrace, q.OvexConfidentialityLevel, q.OvexReasoningVerificationLevel


def test_default_trace():
    t = T("d", "r")
    assert (t.decision, t.rationale, t.confidence_bps, t.confidence) == ("d", "r", 5000, 0.5)
    assert repr(t) == "OvexReasoningTrace(decision='d', confidence=0.50)"
    assert (t.alternatives_considered, t.methodology, t.is_redacted()) == ([], None, False)


@pytest.mark.parametrize(
    "confidence, bps, shown",
    [
        (0.12345, 1235, 0.1235),  # the half goes away from zero, not to even
        (0.00005, 1, 0.0001),
        (1, 10000, 1.0),
        (True, 10000, 1.0),
        (0, 0, 0.0),
        (-0.0, 0, 0.0),
        (0.99995, 10000, 1.0),
    ],
)
def test_confidence_basis_points(confidence, bps, shown):
    t = T("d", "r", confidence=confidence)
    assert (t.confidence_bps, t.confidence) == (bps, shown)


@pytest.mark.parametrize(
    "confidence, text",
    [(1.5, "1.5"), (-0.1, "-0.1"), (1e300, None), (math.inf, "inf"), (-math.inf, "-inf"), (math.nan, "NaN"),
     (1.0000000000000002, "1.0000000000000002"), (2, "2")],
)
def test_confidence_out_of_range(confidence, text):
    # Refused before the basis points are computed, so huge values and NaN
    # never reach the conversion.
    with pytest.raises(ValueError) as e:
        T("d", "r", confidence)
    msg = str(e.value)
    assert msg.startswith("invalid reasoning trace: confidence ")
    assert msg.endswith(" out of range; must be in [0.0, 1.0]")
    if text is not None:
        assert msg == f"invalid reasoning trace: confidence {text} out of range; must be in [0.0, 1.0]"


def test_checks_in_order():
    # Unknown confidentiality comes before the range check, the range before
    # the emptiness checks.
    with pytest.raises(ValueError, match="^unknown confidentiality: 'Public'$"):
        T("", "", 5.0, "Public")
    with pytest.raises(ValueError, match="confidence 5 out of range"):
        T("", "", 5.0)
    with pytest.raises(ValueError) as e:
        T("", "r")
    assert str(e.value) == "invalid reasoning trace: decision must not be empty"
    with pytest.raises(ValueError) as e:
        T("d", "")
    assert str(e.value) == "invalid reasoning trace: rationale must not be empty"
    # Whitespace is content.
    assert T(" ", " ").decision == " "


def test_every_confidentiality_text_is_accepted():
    for text in [None, "public", "restricted", "confidential", "secret", "top_secret"]:
        assert T("d", "r", confidentiality=text).decision == "d"


@pytest.mark.parametrize("bad", ["Public", "TOP_SECRET", "", "top-secret"])
def test_unknown_confidentiality(bad):
    with pytest.raises(ValueError) as e:
        T("d", "r", confidentiality=bad)
    assert str(e.value) == f"unknown confidentiality: '{bad}'"


@pytest.mark.parametrize(
    "kwargs, param",
    [
        ({"decision": 1, "rationale": "r"}, "decision"),
        ({"decision": "d", "rationale": None}, "rationale"),
        ({"decision": "d", "rationale": "r", "confidence": None}, "confidence"),
        ({"decision": "d", "rationale": "r", "confidence": "0.5"}, "confidence"),
        ({"decision": "d", "rationale": "r", "confidentiality": 1}, "confidentiality"),
        ({"decision": "d", "rationale": "r", "alternatives": "ab"}, "alternatives"),
        ({"decision": "d", "rationale": "r", "alternatives": ["a", 1]}, "alternatives"),
        ({"decision": "d", "rationale": "r", "methodology": b"m"}, "methodology"),
    ],
)
def test_argument_types(kwargs, param):
    with pytest.raises(TypeError) as e:
        T(**kwargs)
    assert param in " ".join(getattr(e.value, "__notes__", [])) + str(e.value)


def test_alternatives():
    fifty = [f"alt{i}" for i in range(50)]
    t = T("d", "r", alternatives=tuple(fifty), methodology="m")
    got = t.alternatives_considered
    assert got == fifty and t.methodology == "m"
    got.append("x")
    assert t.alternatives_considered == fifty
    with pytest.raises(ValueError) as e:
        T("d", "r", alternatives=fifty + ["one more"])
    assert str(e.value) == "invalid reasoning trace: too many alternatives: 51 (max 50)"


def test_serialized_size_limit():
    T("d", "r" * 9000)
    with pytest.raises(ValueError) as e:
        T("d", "r" * 10240)
    assert str(e.value).startswith("invalid reasoning trace: serialized size ")
    assert str(e.value).endswith(" bytes exceeds 10KB limit")


def test_content_hash():
    t = T("d", "r", 0.9, "secret", ["a"], "m")
    h = t.content_hash()
    assert isinstance(h, bytes) and len(h) == 32
    assert t.content_hash() == h
    time.sleep(0.001)
    # Another moment, another timestamp, another hash.
    assert T("d", "r", 0.9, "secret", ["a"], "m").content_hash() != h


def test_sign_covers_the_tag_and_the_content_hash():
    import nacl.signing

    kp = q.OvexKeyPair.from_seed(bytes(range(32)))
    t = T("grant", "audited", 0.9)
    sig = t.sign(kp)
    assert isinstance(sig, q.OvexSignature)
    message = b"OVEX-REASONING-v1:" + t.content_hash()
    assert sig.verify(kp.public_key_hex(), message)
    nacl.signing.VerifyKey(kp.public_key_bytes()).verify(message, sig.as_bytes())
    assert t.sign(keypair=kp).as_bytes() == sig.as_bytes()
    assert not sig.verify(kp.public_key_hex(), t.content_hash())
    with pytest.raises(TypeError):
        t.sign("kp")


@pytest.mark.parametrize("decision, redacted", [("[REDACTED]", True), ("[redacted]", False),
                                                (" [REDACTED]", False), ("[REDACTED] ", False)])
def test_is_redacted(decision, redacted):
    assert T(decision, "r").is_redacted() is redacted


def test_evidence_reference():
    e = q.OvexEvidenceReference("log", "ticket-7")
    assert (repr(e), e.evidence_type, e.reference, e.summary) == (
        "OvexEvidenceReference(type='log', ref='ticket-7')", "log", "ticket-7", None)
    s = q.OvexEvidenceReference(evidence_type="", reference="", summary="sum")
    assert (s.summary, repr(s)) == ("sum", "OvexEvidenceReference(type='', ref='')")
    with pytest.raises(TypeError):
        q.OvexEvidenceReference("log", 7)


LEVELS = ["public", "restricted", "confidential", "secret", "top_secret"]


def test_confidentiality_levels():
    for name in LEVELS:
        level = getattr(L, name)()
        assert (str(level), repr(level)) == (name, f"OvexConfidentialityLevel.{name}")
        assert level == getattr(L, name)() and not (level != getattr(L, name)())
    a, b = L.public(), L.public()
    assert a is not b and a == b
    assert L.public() != L.restricted()
    assert L.public() != 0 and not (L.public() == 0)
    assert L.public() != "public"
    with pytest.raises(TypeError):
        L()
    with pytest.raises(TypeError):
        L.public() < L.secret()
    with pytest.raises(TypeError):
        hash(L.public())


def test_verification_levels():
    for name in ["quick", "standard", "full"]:
        level = getattr(R, name)()
        assert repr(level) == f"OvexReasoningVerificationLevel.{name}"
        assert level == getattr(R, name)()
    assert R.quick() != R.full()
    # Two enumeration classes are never equal, even at the same position.
    assert R.quick() != L.public()
    with pytest.raises(TypeError):
        R()
    with pytest.raises(TypeError):
        hash(R.full())
    for op in (operator.lt, operator.ge):
        with pytest.raises(TypeError):
            op(R.quick(), R.full())


def test_verify_options():
    O = q.OvexVerifyOptions
    assert repr(O.dry_run()) == "OvexVerifyOptions(dry_run=true, verbose=false)"
    assert repr(O()) == "OvexVerifyOptions(dry_run=false, verbose=false)"
    o = O(verbose=True)
    assert (o.is_dry_run, o.is_verbose) == (False, True)
    for bad in [{"dry_run": 1}, {"verbose": None}]:
        with pytest.raises(TypeError):
            O(**bad)
