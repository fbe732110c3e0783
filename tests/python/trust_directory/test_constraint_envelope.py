"""ConstraintEnvelope: its document, accessors, hash, readers, comparison, intersection
and the argument errors of its setters."""
import hashlib
import json
import math
import pathlib

import pytest

from quorvel import _quorvel as q
from trust_fixtures import envelope_json

VECTORS = json.loads((pathlib.Path(__file__).parents[2] / "cpp/zavov_odade/vectors/vectors.json").read_text())
# A new envelope writes what an envelope of empty dimension objects writes back.
NEW_DOCUMENT = next(v["file"] for v in VECTORS if v["kind"] == "envelope" and v["name"] == "empty dimensions")


def from_doc(**dimensions):
    return q.ConstraintEnvelope.from_json(json.dumps(envelope_json(**dimensions)))


def python_hash(e):
    # The five dimensions, canonical: keys sorted, no whitespace, ASCII.
    doc = json.loads(e.to_json())
    del doc["signed_by"], doc["signed_at"]
    return hashlib.sha256(json.dumps(doc, sort_keys=True, separators=(",", ":")).encode()).hexdigest()


@pytest.mark.parametrize("vector", [v for v in VECTORS if v["kind"] == "envelope"], ids=lambda v: v["name"])
def test_envelope_vectors(vector):
    e = q.ConstraintEnvelope.from_json(vector["input"])
    assert e.to_json() == vector["file"] and e.envelope_hash() == vector["hash"]


def test_a_new_envelope_is_permissive_and_unsigned():
    e = q.ConstraintEnvelope()
    assert e.to_json() == NEW_DOCUMENT
    for getter in ("get_allowed_actions", "get_read_paths", "get_write_paths", "get_allowed_channels",
                   "get_allowed_hours", "get_cooldown_minutes", "get_max_session_hours",
                   "get_max_cost_per_session", "get_max_cost_per_action", "get_signed_by", "get_signed_at"):
        assert getattr(e, getter)() is None, getter
    assert e.get_blocked_actions() == [] and e.get_budget_tracking() is False
    assert list(e.get_operational().items()) == [("allowed_actions", None), ("blocked_actions", [])]
    assert repr(e) == "ConstraintEnvelope(blocked_actions=0, blocked_paths=0)"


def test_dimension_dicts_have_the_documents_shape():
    e = from_doc(temporal={"allowed_hours": [[9, 17], [22, 2]], "cooldown_minutes": 5, "max_session_hours": 8.0},
                 data_access={"read_paths": ["/r"], "blocked_patterns": ["*.key"]},
                 financial={"max_cost_per_action": 2.5, "budget_tracking": True},
                 communication={"allowed_channels": [], "blocked_channels": ["sms"], "requires_review": True})
    doc = json.loads(e.to_json())
    assert list(e.get_data_access()) == list(doc["data_access"])
    assert e.get_data_access() == doc["data_access"]
    assert e.get_financial() == doc["financial"]
    assert e.get_communication() == doc["communication"] and e.get_allowed_channels() == []
    temporal = e.get_temporal()
    assert list(temporal) == ["max_session_hours", "allowed_hours", "cooldown_minutes"]
    assert temporal["allowed_hours"] == [(9, 17), (22, 2)] and e.get_allowed_hours() == [(9, 17), (22, 2)]
    assert temporal["cooldown_minutes"] == 5 and e.get_max_session_hours() == 8.0


def test_accessors_hand_out_copies():
    e = q.ConstraintEnvelope()
    e.set_blocked_actions(["a"])
    e.get_blocked_actions().append("b")
    e.get_operational()["blocked_actions"].append("c")
    assert e.get_blocked_actions() == ["a"]
    assert e.get_blocked_actions() is not e.get_blocked_actions()


def test_non_finite_limits_are_null_in_the_document_but_kept_by_the_getter():
    e = q.ConstraintEnvelope()
    e.set_max_cost_per_session(float("nan"))
    e.set_max_cost_per_action(float("inf"))
    doc = json.loads(e.to_json())
    assert doc["financial"]["max_cost_per_session"] is None and doc["financial"]["max_cost_per_action"] is None
    assert math.isnan(e.get_max_cost_per_session()) and e.get_max_cost_per_action() == math.inf
    e.set_max_session_hours(3)
    assert '"max_session_hours": 3.0' in e.to_json()


@pytest.mark.parametrize("given, in_json, from_getter", [
    ("2026-01-02T03:04:05.5Z", "2026-01-02T03:04:05.500Z", "2026-01-02T03:04:05.500+00:00"),
    ("2026-01-02T03:04:05Z", "2026-01-02T03:04:05Z", "2026-01-02T03:04:05+00:00"),
    ("2026-01-02T05:04:05.000001+02:00", "2026-01-02T03:04:05.000001Z", "2026-01-02T03:04:05.000001+00:00"),
    ("2026-01-02T03:04:05.123456789Z", "2026-01-02T03:04:05.123456789Z", "2026-01-02T03:04:05.123456789+00:00"),
])
def test_signing_time_ends_in_z_in_the_document_and_offset_from_the_getter(given, in_json, from_getter):
    e = from_doc(signed_by="authority", signed_at=given)
    assert json.loads(e.to_json())["signed_at"] == in_json
    assert e.get_signed_at() == from_getter and e.get_signed_by() == "authority"


def test_hash_covers_the_dimensions_only_and_list_order():
    plain = from_doc(operational={"blocked_actions": ["a", "b"]}, financial={"max_cost_per_session": 2.5})
    signed = from_doc(operational={"blocked_actions": ["a", "b"]}, financial={"max_cost_per_session": 2.5},
                      signed_by="x", signed_at="2026-01-02T03:04:05Z")
    swapped = from_doc(operational={"blocked_actions": ["b", "a"]}, financial={"max_cost_per_session": 2.5})
    h = plain.envelope_hash()
    assert len(h) == 64 and h == h.lower() and int(h, 16) >= 0
    assert h == signed.envelope_hash() == python_hash(plain)
    assert swapped.envelope_hash() != h
    assert q.ConstraintEnvelope().envelope_hash() == python_hash(q.ConstraintEnvelope())


def test_a_setter_keeps_the_signer():
    e = from_doc(signed_by="authority", signed_at="2026-01-02T03:04:05Z")
    e.set_blocked_paths(["/etc"])
    assert e.get_signed_by() == "authority" and e.get_blocked_paths() == ["/etc"]
    assert repr(e) == "ConstraintEnvelope(blocked_actions=0, blocked_paths=1)"


def test_json_round_trip():
    e = from_doc(operational={"allowed_actions": ["read"], "blocked_actions": ["rm \"-rf\"\n"]},
                 temporal={"allowed_hours": [[0, 24]]}, signed_by="a", signed_at="2026-01-02T03:04:05.25Z")
    again = q.ConstraintEnvelope.from_json(e.to_json())
    assert again.to_json() == e.to_json() and again is not e
    assert again.get_blocked_actions() == ['rm "-rf"\n']


@pytest.mark.parametrize("text, message", [
    ("{", "EOF while parsing an object at line 1 column 1"),
    ("[]", None),
    ('{"operational": {}}', "missing field `data_access`"),
    (json.dumps(envelope_json()) + "x", "trailing characters"),
    (json.dumps(envelope_json(temporal={"allowed_hours": [[9, 256]]})), None),
    (json.dumps(envelope_json(temporal={"cooldown_minutes": -1})), None),
])
def test_from_json_refuses_with_value_error(text, message):
    with pytest.raises(ValueError) as caught:
        q.ConstraintEnvelope.from_json(text)
    assert not isinstance(caught.value, RuntimeError)
    if message is not None:
        assert message in str(caught.value)


def test_from_json_takes_only_a_str():
    with pytest.raises(TypeError) as caught:
        q.ConstraintEnvelope.from_json(b"{}")
    assert caught.value.__notes__ == ["while processing 's'"]


def test_from_legacy_sorts_sentences_by_keyword():
    plain = q.ConstraintEnvelope.from_legacy(["plain words"])
    assert plain.get_blocked_actions() == ["plain words"]
    fresh = json.loads(q.ConstraintEnvelope().to_json())
    doc = json.loads(plain.to_json())
    doc["operational"]["blocked_actions"] = []
    assert doc == fresh  # nothing else configured
    mixed = q.ConstraintEnvelope.from_legacy(("no /tmp writes", "budget $5", "no slack"))
    assert mixed.get_blocked_paths() == ["no /tmp writes"] and mixed.get_budget_tracking() is True
    assert mixed.get_blocked_channels() == ["no slack"]
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`") as caught:
        q.ConstraintEnvelope.from_legacy("words")
    assert caught.value.__notes__ == ["while processing 'constraints'"]


def test_intersect_is_a_new_tighter_unsigned_envelope():
    a = from_doc(operational={"allowed_actions": ["read", "write"]}, financial={"max_cost_per_session": 10.0},
                 signed_by="x", signed_at="2026-01-02T03:04:05Z")
    b = from_doc(operational={"allowed_actions": ["read"], "blocked_actions": ["rm"]},
                 financial={"max_cost_per_session": 3.0})
    before_a, before_b = a.to_json(), b.to_json()
    c = a.intersect(b)
    assert c is not a and c is not b and type(c) is q.ConstraintEnvelope
    assert c.get_allowed_actions() == ["read"] and c.get_blocked_actions() == ["rm"]
    assert c.get_max_cost_per_session() == 3.0 and c.get_signed_by() is None
    assert c.is_tighter_than(a) and c.is_tighter_than(b) and not a.is_tighter_than(c)
    c.set_blocked_actions(["other"])
    assert (a.to_json(), b.to_json()) == (before_a, before_b)
    with pytest.raises(TypeError, match=r"^'None' is not an instance of 'ConstraintEnvelope'$") as caught:
        a.intersect(None)
    assert caught.value.__notes__ == ["while processing 'other'"]


def test_setters_replace_one_field_and_refuse_without_change():
    e = q.ConstraintEnvelope()
    e.set_blocked_actions(["x"])
    cases = [
        (e.set_blocked_actions, "x", TypeError, "Can't extract `str` to `Vec`", "actions"),
        (e.set_blocked_channels, None, TypeError, "'None' is not an instance of 'Sequence'", "channels"),
        (e.set_blocked_patterns, [1], TypeError, "'int' object is not an instance of 'str'", "patterns"),
        (e.set_requires_review, 0, TypeError, "'int' object is not an instance of 'bool'", "required"),
        (e.set_max_session_hours, "8", TypeError, "must be real number, not str", "hours"),
    ]
    for method, value, kind, message, param in cases:
        with pytest.raises(kind) as caught:
            method(value)
        assert message in str(caught.value) and caught.value.__notes__ == [f"while processing '{param}'"]
    assert e.to_json() == NEW_DOCUMENT.replace('"blocked_actions": []', '"blocked_actions": [\n      "x"\n    ]')
    e.set_max_cost_per_session(5)
    assert e.get_max_cost_per_session() == 5.0
    e.set_max_cost_per_session(None)
    assert e.get_max_cost_per_session() is None
    e.set_max_cost_per_action(-1.0)
    assert e.get_max_cost_per_action() == -1.0


@pytest.mark.parametrize("call, message", [
    (lambda: q.ConstraintEnvelope(1), "ConstraintEnvelope.__new__() takes 0 positional arguments but 1 was given"),
    (lambda: q.ConstraintEnvelope(x=1), "ConstraintEnvelope.__new__() got an unexpected keyword argument 'x'"),
    (lambda: q.ConstraintEnvelope().set_blocked_actions(),
     "ConstraintEnvelope.set_blocked_actions() missing 1 required positional argument: 'actions'"),
    (lambda: q.ConstraintEnvelope().to_json(1), "ConstraintEnvelope.to_json() takes 0 positional arguments but 1 was given"),
])
def test_call_shapes_are_refused(call, message):
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value) == message


def test_setters_take_keywords():
    e = q.ConstraintEnvelope()
    e.set_allowed_actions(actions=("a",))
    e.set_budget_tracking(enabled=True)
    assert e.get_allowed_actions() == ["a"] and e.get_budget_tracking() is True


def test_a_reading_method_meets_a_setter_in_progress():
    e = q.ConstraintEnvelope()
    seen = []

    class Reader:
        def __float__(self):
            try:
                e.get_blocked_actions()
            except RuntimeError as err:
                seen.append(str(err))
            return 1.0

    e.set_max_cost_per_session(Reader())
    assert seen == ["Already mutably borrowed"] and e.get_max_cost_per_session() == 1.0


def test_method_order_and_docs():
    names = [n for n in vars(q.ConstraintEnvelope) if not n.startswith("__")]
    assert names[:17] == [
        "set_blocked_actions", "get_blocked_actions", "set_allowed_actions", "set_blocked_paths",
        "set_blocked_patterns", "set_max_cost_per_session", "set_max_cost_per_action", "set_budget_tracking",
        "set_max_session_hours", "set_requires_review", "set_blocked_channels", "envelope_hash", "is_tighter_than",
        "intersect", "from_json", "to_json", "from_legacy"]
    assert names[-1] == "get_signed_at" and len(names) == 38
    assert q.ConstraintEnvelope.is_tighter_than.__text_signature__ == "($self, other)"
    assert q.ConstraintEnvelope.from_json.__text_signature__ == "(s)"
    assert "envelope_hash()" in q.ConstraintEnvelope.__doc__
