"""The envelope classes' attributes and text forms, the finite float, the
dimension verdict and the three advisory finding classes."""
import json

import pytest

from quorvel import _quorvel as q
from virn_envelopes import EXAMPLE_ENVELOPE, EXAMPLE_TEXT, envelope, role_envelope, task_envelope


def test_role_envelope_attributes_and_repr():
    e = q.VirnRoleEnvelope.from_json(role_envelope())
    assert e.envelope_json == EXAMPLE_TEXT
    assert repr(e) == str(e) == "VirnRoleEnvelope(address='D1-R1', version=1, allow_bridge=false)"
    assert (e.role_address, e.set_by, e.version, e.allow_bridge) == ("D1-R1", "D1-R1", 1, False)
    assert e.created_at == "2025-01-01T00:00:00+00:00"
    assert e.modified_at == "2025-01-01T00:00:00.250+00:00"
    bridged = q.VirnRoleEnvelope.from_json(role_envelope(address="D1-R1-T1-R1", version=7, allow_bridge=True))
    assert repr(bridged) == "VirnRoleEnvelope(address='D1-R1-T1-R1', version=7, allow_bridge=true)"


def test_task_envelope_attributes_and_repr():
    t = q.VirnTaskEnvelope.from_json(task_envelope(expires_at="2030-01-01T00:00:00.000001Z", created_by="D2-R1"))
    assert repr(t) == "VirnTaskEnvelope(task_id='t1', address='D1-R1', expires_at='2030-01-01T00:00:00.000001+00:00')"
    assert (t.task_id, t.role_address, t.created_by) == ("t1", "D1-R1", "D2-R1")
    assert t.envelope_json == EXAMPLE_TEXT


@pytest.mark.parametrize(
    "window,written",
    [(60, "60.0"), (1e16, "1e+16"), (1e-6, "1e-6"), (0.00001, "0.00001"), (0.75, "0.75"), (1e15, "1000000000000000.0")],
)
def test_envelope_json_numbers(window, written):
    temporal = {"rate_limits": [], "blackout_periods": [], "circuit_failure_threshold": 3,
                "circuit_window_seconds": window, "circuit_cooldown_seconds": 30}
    text = q.VirnRoleEnvelope.from_json(role_envelope(envelope(temporal=temporal))).envelope_json
    assert f'"circuit_window_seconds":{written},' in text
    assert json.loads(text)["dimensions"]["temporal"]["circuit_window_seconds"] == window


def test_envelope_json_signature_and_string_escapes():
    env = {**EXAMPLE_ENVELOPE, "context": "a\nb \u00e9 \u0001 \u007f /", "signed_by": "k", "signature": [0, 127, 255],
           "signed_at": "2025-01-01T00:00:00.000000001Z"}
    text = q.VirnRoleEnvelope.from_json(role_envelope(env)).envelope_json
    assert '"context":"a\\nb \u00e9 \\u0001 \u007f /"' in text
    assert text.endswith('"signed_by":"k","signed_at":"2025-01-01T00:00:00.000000001Z","signature":[0,127,255]}')


@pytest.mark.parametrize(
    "given,text",
    [(42, "42"), (0.1, "0.1"), (-2.5, "-2.5"), (1e21, "1" + "0" * 21), (1e-7, "0.0000001"), (-0.0, "-0"),
     (True, "1")],
)
def test_finite_float_text(given, text):
    f = q.VirnFiniteF64(given)
    assert str(f) == text and repr(f) == f"VirnFiniteF64({text})"
    assert float(f) == f.value == float(given)
    assert type(f.value) is float


def test_finite_float_refusals():
    for value, shown in [(float("nan"), "NaN"), (float("inf"), "inf"), (float("-inf"), "-inf")]:
        with pytest.raises(ValueError) as e:
            q.VirnFiniteF64(value)
        assert str(e.value) == f"NaN or Infinity in numeric field: non-finite value: {shown}"
    with pytest.raises(TypeError) as e:
        q.VirnFiniteF64("1.0")
    assert "while processing 'value'" in e.value.__notes__
    with pytest.raises(OverflowError):
        q.VirnFiniteF64(10 ** 400)
    with pytest.raises(TypeError):
        q.VirnFiniteF64()

    class Half:
        def __float__(self):
            return 0.5

    assert q.VirnFiniteF64(value=Half()).value == 0.5


def test_dimension_verdict():
    v = q.VirnDimensionVerdict("Financial", "auto_approved", "within_limits")
    assert str(v) == "Financial: auto_approved (within_limits)"
    assert repr(v) == "VirnDimensionVerdict(dimension='Financial', zone='auto_approved', detail='within_limits')"
    odd = q.VirnDimensionVerdict(detail="d", zone="sideways", dimension="x")
    assert (odd.dimension, odd.zone, odd.detail) == ("x", "sideways", "d")
    with pytest.raises(TypeError) as e:
        q.VirnDimensionVerdict("a", 1, "c")
    assert "while processing 'zone'" in e.value.__notes__


def test_findings_text_forms():
    d = q.VirnDegenerateWarning("Financial", "budget $0.05, cannot afford a single LLM call")
    assert str(d) == "Financial: budget $0.05, cannot afford a single LLM call"
    assert repr(d) == "VirnDegenerateWarning(dimension='Financial', message='budget $0.05, cannot afford a single LLM call')"
    assert d.dimension == "Financial"
    w = q.VirnEnvelopeWarning("ZeroFinancialLimit", "max_transaction_cents = 0")
    assert str(w) == "max_transaction_cents = 0"
    assert repr(w) == "VirnEnvelopeWarning(variant='ZeroFinancialLimit', message='max_transaction_cents = 0')"
    t = q.VirnMonotonicTighteningError(variant="FinancialWidening", message="child's limit exceeds parent")
    assert t.variant == "FinancialWidening" and str(t) == "child's limit exceeds parent"
    assert repr(t) == "VirnMonotonicTighteningError(variant='FinancialWidening', message='child's limit exceeds parent')"
    assert not isinstance(t, Exception)
    with pytest.raises(TypeError):
        raise t
    # Identity, not value: equal fields are two distinct, hashable findings.
    assert q.VirnEnvelopeWarning("a", "b") != q.VirnEnvelopeWarning("a", "b")
    assert len({q.VirnDegenerateWarning("a", "b"), q.VirnDegenerateWarning("a", "b")}) == 2
    with pytest.raises(TypeError) as e:
        q.VirnDegenerateWarning("Financial")
    assert "message" in str(e.value)


@pytest.mark.parametrize("name", ["VirnRoleEnvelope", "VirnTaskEnvelope", "VirnEffectiveEnvelopeSnapshot",
                                  "VirnEnvelopeSnapshot"])
def test_engine_made_classes_have_no_constructor(name):
    cls = getattr(q, name)
    assert cls.__text_signature__ is None and cls.__doc__
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
