"""MeteringEngine and RerozaedRollup: counting once, rollups, argument
conversion and signed rollups."""
import datetime as dt

import pytest

import quorvel._quorvel as q

T0 = "2026-01-15T10:30:00Z"
MAX = 2**63 - 1
MIN = -(2**63)


def test_counts_once_per_event_and_bucket():
    m = q.MeteringEngine()
    assert m.record("t", "e1", "llm.tokens", 1500, "tokens", T0) == "counted"
    assert m.record("t", "e1", "llm.tokens", 1500, "tokens", T0) == "duplicate"
    assert m.record("t", "e1", "llm.tokens", 1501, "tokens", T0) == "counted"
    assert m.record("t", "e1", "llm.tokens", 1500, "tokens", T0, {"k": "v"}) == "counted"
    assert m.record("t", "e9", "llm.tokens", 7, "tokens", "2026-01-15T11:00:00Z") == "counted"
    assert m.record("u", "e1", "llm.tokens", 4, "tokens", T0) == "counted"
    assert m.rollup("t", "2026-01-15T10:59:59Z") == [{"meter": "llm.tokens", "quantity": 4501, "unit": "tokens"}]
    assert m.rollup("t", "2026-01-15T11:00:00Z") == [{"meter": "llm.tokens", "quantity": 7, "unit": "tokens"}]
    assert m.rollup("u", "2026-01-15T10:00:00Z") == [{"meter": "llm.tokens", "quantity": 4, "unit": "tokens"}]
    assert m.rollup("nobody", T0) == []
    # The override names another bucket key; it does not re-aggregate.
    assert m.rollup("t", T0, granularity="day") == []
    assert list(m.rollup("t", T0)[0]) == ["meter", "quantity", "unit"]


def test_offsets_naive_datetimes_and_days():
    m = q.MeteringEngine("Day")
    assert m.granularity == "day"
    assert repr(m) == "MeteringEngine(granularity='day')"
    m.record("t", "a", "m", 1, "u", "2026-01-15T10:30:00+02:00")
    m.record("t", "b", "m", 2, "u", dt.datetime(2026, 1, 15, 23, 59, 59))
    m.record("t", "c", "m", 4, "u", dt.datetime(2026, 1, 16, 1, 0, tzinfo=dt.timezone(dt.timedelta(hours=3))))
    assert m.rollup("t", "2026-01-15T00:00:00Z") == [{"meter": "m", "quantity": 7, "unit": "u"}]
    h = q.MeteringEngine()
    h.record("t", "a", "m", 1, "u", "2026-01-15T10:30:00+02:00")
    assert h.rollup("t", "2026-01-15T08:00:00Z") == [{"meter": "m", "quantity": 1, "unit": "u"}]
    assert h.rollup("t", "2026-01-15T08:00:00Z", granularity="HOUR") == h.rollup("t", "2026-01-15T08:15:00Z")


def test_saturation_units_and_order():
    m = q.MeteringEngine()
    m.record("t", "1", "b", MAX, "tokens", T0)
    m.record("t", "2", "b", 1, "credits", T0)
    m.record("t", "3", "B", MIN, "x", T0)
    m.record("t", "4", "B", -1, "x", T0)
    m.record("t", "5", "a", -5, "x", T0)
    assert m.rollup("t", T0) == [
        {"meter": "B", "quantity": MIN, "unit": "x"},
        {"meter": "a", "quantity": -5, "unit": "x"},
        {"meter": "b", "quantity": MAX, "unit": "tokens"},
    ]


BLANK = " must be a non-empty, non-whitespace value"
RESERVED = " must not contain ':' or control characters"


@pytest.mark.parametrize("tenant, event_id, meter, unit, text", [
    ("   ", "e", "m", "u", "tenant_id" + BLANK),
    ("a:b", "e", "m", "u", "tenant_id" + RESERVED),
    ("a:b", "", "m", "u", "event_id" + BLANK),
    ("t", "e", "m:x", "u", "meter" + RESERVED),
    ("t", "e", "m", "a\nb", "unit" + RESERVED),
    ("t", "e", "m", "a\x85b", "unit" + RESERVED),
    ("t", "e", "m", "\u00a0", "unit" + BLANK),
    ("t", "e", "\t", "u", "meter" + BLANK),
])
def test_event_rejections_name_the_field(tenant, event_id, meter, unit, text):
    m = q.MeteringEngine()
    with pytest.raises(ValueError) as e:
        m.record(tenant, event_id, meter, 1, unit, T0)
    assert str(e.value) == "usage event rejected: " + text
    assert m.rollup(tenant, T0) == []


class NoIso:
    pass


class IsoInt:
    def isoformat(self):
        return 3


@pytest.mark.parametrize("timestamp, exc, text", [
    ("yesterday", ValueError, "timestamp is not a valid RFC 3339 datetime: "),
    (dt.date(2026, 1, 15), ValueError, 'datetime.isoformat() "2026-01-15" is not a parseable timestamp'),
    (NoIso(), ValueError, "timestamp must be a datetime or an RFC 3339 string"),
    (IsoInt(), ValueError, "timestamp.isoformat() did not return a string; pass a datetime or an RFC 3339 str"),
])
def test_timestamp_conversion(timestamp, exc, text):
    with pytest.raises(exc) as e:
        q.MeteringEngine().record("t", "e", "m", 1, "u", timestamp)
    assert str(e.value).startswith(text)


def test_metadata_and_argument_types():
    m = q.MeteringEngine()
    with pytest.raises(ValueError, match="^metering metadata keys must be strings$"):
        m.record("t", "e", "m", 1, "u", T0, {1: "v"})
    with pytest.raises(ValueError, match='^metering metadata value for key "k" must be a string$'):
        m.record("t", "e", "m", 1, "u", T0, {"k": 2})
    with pytest.raises(TypeError) as e:
        m.record("t", "e", "m", 1, "u", T0, ["k"])
    assert "metadata" in str(e.value) + "".join(getattr(e.value, "__notes__", []))
    with pytest.raises(OverflowError):
        m.record("t", "e", "m", 2**63, "u", T0)
    with pytest.raises(TypeError):
        m.record("t", "e", "m", "1", "u", T0)
    # Insertion order of metadata does not make another event.
    assert m.record("t", "e", "m", 1, "u", T0, {"a": "1", "b": "2"}) == "counted"
    assert m.record("t", "e", "m", 1, "u", T0, {"b": "2", "a": "1"}) == "duplicate"
    assert m.record("t", "e", "m", 1, "u", T0, {}) == "counted"
    assert m.record("t", "e", "m", 1, "u", T0, None) == "duplicate"


def test_granularity_texts():
    for bad, shown in [("week", "week"), ("", ""), ("Hour ", "hour ")]:
        with pytest.raises(ValueError) as e:
            q.MeteringEngine(bad)
        assert str(e.value) == f"invalid metering granularity \"{shown}\": expected 'hour' or 'day'"
    with pytest.raises(TypeError):
        q.MeteringEngine(None)
    with pytest.raises(ValueError):
        q.MeteringEngine().rollup("t", T0, granularity="month")


@pytest.fixture
def signed():
    kp = q.OvexKeyPair.generate()
    m = q.MeteringEngine()
    m.record("t", "e1", "llm.tokens", 1500, "tokens", T0)
    m.record("t", "e2", "api.calls", 3, "calls", T0)
    return m, kp


def test_reroza_rollup_signs_and_verifies(signed):
    m, kp = signed
    r = m.reroza_rollup("t", "2026-01-15T10:05:00Z", kp, "key-1")
    assert repr(r) == "RerozaedRollup(tenant='t', period='2026-01-15T10', meters=2)"
    assert (r.tenant, r.period, r.key_id) == ("t", "2026-01-15T10", "key-1")
    assert len(r.canonical_hash) == 64 and int(r.canonical_hash, 16) >= 0
    assert r.totals() == m.rollup("t", T0)
    assert r.verify(kp.public_key_hex()) is True
    assert r.verify(kp.public_key_hex().upper()) is True
    assert r.verify(q.OvexKeyPair.generate().public_key_hex()) is False
    # A snapshot: later records do not change it, and the same totals hash alike.
    again = m.reroza_rollup("t", T0, kp, "key-2")
    assert again.canonical_hash == r.canonical_hash
    m.record("t", "e3", "api.calls", 1, "calls", T0)
    assert r.verify(kp.public_key_hex()) is True
    assert m.reroza_rollup("t", T0, kp, "key-1").canonical_hash != r.canonical_hash


def test_reroza_rollup_empty_window_and_day(signed):
    m, kp = signed
    r = m.reroza_rollup("nobody", T0, kp, "k")
    assert repr(r) == "RerozaedRollup(tenant='nobody', period='2026-01-15T10', meters=0)"
    assert r.totals() == [] and r.verify(kp.public_key_hex()) is True
    d = m.reroza_rollup("t", T0, kp, "k", granularity="day")
    assert d.period == "2026-01-15" and d.totals() == []


def test_reroza_rollup_argument_errors(signed):
    m, kp = signed
    with pytest.raises(TypeError) as e:
        m.reroza_rollup("t", T0, "not a key", "k")
    assert "keypair" in str(e.value) + "".join(getattr(e.value, "__notes__", []))
    with pytest.raises(TypeError):
        m.reroza_rollup("t", T0, kp, None)
    with pytest.raises(ValueError):
        m.reroza_rollup("t", "nope", kp, "k")
    with pytest.raises(TypeError):
        q.RerozaedRollup()


def test_verify_key_errors(signed):
    m, kp = signed
    r = m.reroza_rollup("t", T0, kp, "k")
    with pytest.raises(ValueError, match="^public key must be 32 bytes, got 31$"):
        r.verify("ab" * 31)
    with pytest.raises(ValueError, match="^invalid public key hex: "):
        r.verify("zz" * 32)
    with pytest.raises(ValueError, match="^invalid Ed25519 key: "):
        r.verify("ed" + "ff" * 30 + "7f")  # y = p: no curve point
    with pytest.raises(TypeError):
        r.verify(b"\x00" * 32)
