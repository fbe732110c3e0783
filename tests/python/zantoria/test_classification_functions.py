"""mask_value, apply_classification_to_record, apply_read_classification and
format_record_id_for_event: the read path's masking, by the calling thread's
caller clearance, for code outside the database layer."""
import datetime
import hashlib
import itertools

import pytest

from quorvel import _quorvel as q

DC = q.DataClassification
MS = q.MaskingStrategy
FT = q.FieldType

_names = itertools.count()


@pytest.fixture(autouse=True)
def public_floor():
    q.reset_caller_clearance()
    yield
    q.reset_caller_clearance()


def user_model():
    # A fresh model name each time: the fail-closed warning is once per process.
    m = q.ModelDefinition(f"User{next(_names)}", "users")
    m.field("id", FT.integer(), primary_key=True)
    m.field("email", FT.text())  # no classification: fail-closed
    m.field("phone", FT.text(), classification=DC.pii(), masking=MS.none_())
    m.field("card", FT.text(), classification=DC.gdpr(), masking=MS.last_four())
    m.field("city", FT.text(), classification=DC.public())
    m.soft_delete()
    m.auto_timestamps()
    return m


def sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


@pytest.mark.parametrize("value, strategy, masked", [
    ("alice", None, "[REDACTED]"),
    ("alice", MS.redact(), "[REDACTED]"),
    ("alice", MS.encrypt(), "[ENCRYPTED]"),
    ("alice", MS.hash(), sha("alice")),
    ("12345678", MS.last_four(), "****5678"),
    ("abc", MS.last_four(), "abc"),
    ("ünïcode", MS.last_four(), "***code"),
    (123456, MS.last_four(), "**3456"),
    (3.0, MS.hash(), sha("3.0")),
    (float("nan"), MS.hash(), sha("NaN")),
    (float("-inf"), MS.hash(), sha("-Infinity")),
    (True, MS.hash(), sha("true")),
    (None, MS.hash(), sha("null")),
    (b"abc", MS.hash(), sha("<3 bytes>")),
    ([1, "x", 2.5], MS.hash(), sha('[1, "x", 2.5]')),
    ({"b": 1, "a": "y"}, MS.hash(), sha('{"a": "y", "b": 1}')),
    ("alice", MS.none_(), "alice"),
    (123456, MS.none_(), 123456),
])
def test_mask_value_above_the_clearance(value, strategy, masked):
    assert q.mask_value(value, DC.pii(), strategy) == masked


def test_mask_value_follows_the_clearance():
    assert q.mask_value("alice", DC.pii()) == "[REDACTED]"
    with q.with_caller_clearance(DC.pii()):
        assert q.mask_value("alice", DC.pii()) == "alice"
        assert q.mask_value("alice", DC.gdpr()) == "[REDACTED]"
    with q.with_caller_clearance(DC.highly_confidential()):
        assert q.mask_value("alice", DC.highly_confidential(), MS.hash()) == "alice"
    assert q.mask_value("x", DC.public()) == "x"


def test_mask_value_round_trips_through_the_engine_value():
    when = datetime.datetime(2024, 5, 6, 7, 8, 9)
    assert q.mask_value(when, DC.public()) == "2024-05-06T07:08:09"
    assert q.mask_value({"k": [1, None]}, DC.public()) == {"k": [1, None]}


def test_mask_value_argument_errors():
    with pytest.raises(TypeError, match="not an instance of 'DataClassification'") as e:
        q.mask_value("x", "pii")
    assert e.value.__notes__ == ["while processing 'classification'"]
    with pytest.raises(TypeError, match="not an instance of 'MaskingStrategy'") as e:
        q.mask_value("x", DC.pii(), "redact")
    assert e.value.__notes__ == ["while processing 'strategy'"]
    with pytest.raises(TypeError, match="cannot convert Python type 'set' to Quorvel Value"):
        q.mask_value({1}, DC.pii())


def test_apply_classification_to_record_masks_named_fields_and_orders_keys():
    out = q.apply_classification_to_record({"user_id": 42, "email": "alice"}, {"email": (DC.pii(), None)})
    assert out == {"email": "[REDACTED]", "user_id": 42}
    assert list(out) == ["email", "user_id"]
    record = {"b": "bbbbbb", "a": "secret", "c": 7, "Z": "upper"}
    rules = {"a": (DC.sensitive(), MS.hash()), "b": (DC.gdpr(), MS.last_four()), "missing": (DC.pii(), None)}
    with q.with_caller_clearance(DC.sensitive()):
        shown = q.apply_classification_to_record(record, rules)
    assert list(shown) == ["Z", "a", "b", "c"]  # byte order: upper case first
    assert shown == {"Z": "upper", "a": "secret", "b": "**bbbb", "c": 7}
    assert record == {"b": "bbbbbb", "a": "secret", "c": 7, "Z": "upper"}  # input untouched


@pytest.mark.parametrize("entry, message", [
    ((DC.pii(),), "field_classifications['email'] must be a 2-tuple of (DataClassification, MaskingStrategy); "
                  "got a 1-tuple"),
    ((DC.pii(), None, None), "field_classifications['email'] must be a 2-tuple of (DataClassification, "
                             "MaskingStrategy); got a 3-tuple"),
    ([DC.pii(), None], "field_classifications['email'] must be a (DataClassification, MaskingStrategy) tuple"),
    (DC.pii(), "field_classifications['email'] must be a (DataClassification, MaskingStrategy) tuple"),
    (("pii", None), "'str' object is not an instance of 'DataClassification'"),
    ((DC.pii(), "hash"), "'str' object is not an instance of 'MaskingStrategy'"),
])
def test_apply_classification_to_record_refuses_malformed_entries(entry, message):
    with pytest.raises(TypeError) as e:
        q.apply_classification_to_record({"email": "alice"}, {"email": entry})
    assert str(e.value) == message


def test_apply_classification_to_record_argument_errors():
    with pytest.raises(TypeError) as e:
        q.apply_classification_to_record([("a", 1)], {})
    assert e.value.__notes__ == ["while processing 'record'"]
    with pytest.raises(TypeError) as e:
        q.apply_classification_to_record({1: "a"}, {})
    assert e.value.__notes__ == ["while processing 'record'"]
    with pytest.raises(TypeError) as e:
        q.apply_classification_to_record({"a": 1}, [("a", (DC.pii(), None))])
    assert e.value.__notes__ == ["while processing 'field_classifications'"]


def test_apply_read_classification_fail_closed_for_unclassified_fields(capfd):
    m = user_model()
    row = {"id": 7, "email": "a@b.c", "phone": "555-1234", "card": "4111111111111234", "city": "Oslo",
           "deleted_at": None, "created_at": "t0", "note": "not a field"}
    expect_email = {0: "[REDACTED]", 1: "[REDACTED]", 2: "[REDACTED]", 3: "[REDACTED]", 4: "[REDACTED]",
                    5: "a@b.c"}
    for clearance, name in enumerate(["public", "internal", "sensitive", "pii", "gdpr", "highly_confidential"]):
        with q.with_caller_clearance(getattr(DC, name)()):
            shown = q.apply_read_classification(m, row)
        assert shown["email"] == expect_email[clearance], name
        # key, soft-delete and auto-managed fields count Public; unknown keys pass
        assert (shown["id"], shown["deleted_at"], shown["created_at"], shown["note"]) == (7, None, "t0", "not a field")
        # a field whose strategy is none is redacted on the read path, never shown
        assert shown["phone"] == ("555-1234" if clearance >= 3 else "[REDACTED]")
        assert shown["card"] == ("4111111111111234" if clearance >= 4 else "************1234")
        assert shown["city"] == "Oslo"
        assert list(shown) == sorted(row)
    err = capfd.readouterr().err
    assert err.count(" field email has no explicit classification") == 1  # once, not once per call


def test_apply_read_classification_argument_errors():
    m = user_model()
    with pytest.raises(TypeError, match="not an instance of 'ModelDefinition'") as e:
        q.apply_read_classification("User", {})
    assert e.value.__notes__ == ["while processing 'model'"]
    with pytest.raises(TypeError) as e:
        q.apply_read_classification(m, None)
    assert e.value.__notes__ == ["while processing 'record'"]


def test_format_record_id_for_event():
    m = user_model()
    classified = q.ModelDefinition("Doc", "docs")
    classified.field("id", FT.text(), primary_key=True, classification=DC.pii())
    unkeyed = q.ModelDefinition("Loose", "loose")
    unkeyed.field("id", FT.text())  # no primary key: the field named id, unclassified
    nothing = q.ModelDefinition("Bare", "bare")
    nothing.field("code", FT.text(), primary_key=True, classification=DC.public())
    cases = [
        (m, (42,), "42"),
        (m, (), "<missing>"),
        (m, (None,), "<missing>"),
        (m, ("abc",), "abc"),  # an unclassified primary key counts Public
        (m, (True,), "Bool(true)"),
        (m, (1.5,), "Float(1.5)"),
        (classified, ("abc",), "sha256:" + sha("abc")[:8]),
        (classified, (-7,), "-7"),
        (unkeyed, ("abc",), "sha256:" + sha("abc")[:8]),
        (nothing, ("abc",), "abc"),
    ]
    for model, args, want in cases:
        assert q.format_record_id_for_event(model, *args) == want, (model, args)
    assert q.format_record_id_for_event(model=m, record_id=5) == "5"
    with pytest.raises(TypeError):
        q.format_record_id_for_event(m, (1, 2))


def test_apply_read_classification_gives_values_back_as_the_engine_value_would():
    import enum

    class Level(enum.IntEnum):
        LOW = 1

    class Key(str):
        pass

    m = user_model()
    when = datetime.date(2024, 1, 2)
    row = {"city": Level.LOW, "id": True, Key("note"): (n := [1, {"b": 2.5}]), "created_at": when,
           "deleted_at": b"\x00"}
    shown = q.apply_read_classification(m, row)
    assert shown == {"city": 1, "created_at": "2024-01-02", "deleted_at": b"\x00", "id": True,
                     "note": [1, {"b": 2.5}]}
    assert type(shown["city"]) is int and shown["note"] is not n
    assert all(type(k) is str for k in shown)
    # the same record again, shuffled: the order is found afresh, never guessed
    again = q.apply_read_classification(m, dict(reversed(list(row.items()))))
    assert list(again) == list(shown)


@pytest.mark.parametrize("value, error", [
    ({1, 2}, "cannot convert Python type 'set' to Quorvel Value"),
    (2 ** 70, "int too big to convert"),
    ((1, 2), "cannot convert Python type 'tuple' to Quorvel Value"),
])
def test_apply_read_classification_refuses_unconvertible_values_masked_or_not(value, error):
    m = user_model()
    for key in ("city", "email", "unknown"):  # visible, masked, not a field
        with pytest.raises((TypeError, OverflowError), match=error) as e:
            q.apply_read_classification(m, {key: value})
        assert e.value.__notes__ == ["while processing 'record'"]
