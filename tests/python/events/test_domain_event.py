"""DomainEvent: construction, the payload conversion, the immutable with_*
copies, UUID arguments, tenant topics and the text forms."""
import datetime
import inspect
import re

import pytest

from quorvel import _quorvel as q

UUID_RE = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
TIMESTAMP_RE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$")


def test_new_event_defaults():
    e = q.DomainEvent("order.created", "orders", "api-gateway")
    assert UUID_RE.match(e.id)
    assert e.correlation_id == e.id
    assert e.causation_id is None
    assert e.schema_version == 1
    assert e.metadata == {}
    assert e.payload == {}
    assert (e.event_type, e.topic, e.actor) == ("order.created", "orders", "api-gateway")
    assert TIMESTAMP_RE.match(e.timestamp), e.timestamp
    stamp = datetime.datetime.fromisoformat(e.timestamp[:26] + "+00:00")
    assert abs(stamp - datetime.datetime.now(datetime.timezone.utc)) < datetime.timedelta(minutes=5)
    # Every event has its own id.
    assert q.DomainEvent("a", "b", "c").id != e.id
    assert q.DomainEvent("a", "b", "c", None).payload == {}


class Text:
    def __str__(self):
        return "custom text"


class BadStr:
    def __str__(self):
        raise LookupError("no text for you")


@pytest.mark.parametrize(
    "value, expected",
    [
        (None, None),
        (True, True),
        (False, False),
        (-(2**63), -(2**63)),
        (2**63 - 1, 2**63 - 1),
        (1.5, 1.5),
        (float("nan"), None),
        (float("inf"), None),
        (float("-inf"), None),
        ("héllo", "héllo"),
        ([1, "a", [None]], [1, "a", [None]]),
        ({"z": 1, "a": {"y": 2, "b": 3}}, {"a": {"b": 3, "y": 2}, "z": 1}),
        ((1, 2), "(1, 2)"),
        ({3}, "{3}"),
        (b"ab", "b'ab'"),
        (datetime.date(2026, 1, 15), "2026-01-15"),
        (datetime.datetime(2026, 1, 15, 10, 30), "2026-01-15 10:30:00"),
        (Text(), "custom text"),
    ],
    ids=lambda v: type(v).__name__,
)
def test_payload_values_convert_by_json_rules(value, expected):
    got = q.DomainEvent("t", "t", "a", {"v": value}).payload["v"]
    assert got == expected
    assert type(got) is type(expected)  # True stays a bool, never the int 1


def test_payload_keys_read_back_sorted_and_reads_are_copies():
    e = q.DomainEvent("t", "t", "a", {"b": 1, "a": {"d": 1, "c": 2}})
    assert list(e.payload) == ["a", "b"]
    assert list(e.payload["a"]) == ["c", "d"]
    got = e.payload
    got["x"] = 1
    got["a"]["c"] = 99
    assert e.payload == {"a": {"c": 2, "d": 1}, "b": 1}
    assert e.payload is not e.payload


@pytest.mark.parametrize(
    "payload, error, text",
    [
        ({"n": 2**63}, OverflowError, None),
        ({"n": -(2**63) - 1}, OverflowError, None),
        ({1: "x"}, TypeError, None),
        ({"nested": {("a",): 1}}, TypeError, None),
        ({"bad": BadStr()}, LookupError, "no text for you"),
        ({"s": "\ud800"}, UnicodeEncodeError, None),
        ([1, 2], TypeError, None),
        ("text", TypeError, None),
    ],
    ids=["int-too-big", "int-too-small", "int-key", "nested-tuple-key", "str-raises", "lone-surrogate",
         "list-payload", "str-payload"],
)
def test_payload_conversion_errors_propagate(payload, error, text):
    with pytest.raises(error) as info:
        q.DomainEvent("t", "t", "a", payload)
    if text:
        assert str(info.value) == text


def test_self_referencing_payloads_raise_instead_of_crashing():
    looped_list = []
    looped_list.append(looped_list)
    with pytest.raises(ValueError, match="circular reference"):
        q.DomainEvent("t", "t", "a", {"l": looped_list})
    looped_dict = {}
    looped_dict["self"] = looped_dict
    with pytest.raises(ValueError, match="circular reference"):
        q.DomainEvent("t", "t", "a", looped_dict)
    # A shared, non-circular value is fine.
    shared = [1]
    assert q.DomainEvent("t", "t", "a", {"x": [shared, shared]}).payload == {"x": [[1], [1]]}


def nested(depth):
    value = "leaf"
    for _ in range(depth):
        value = [value]
    return value


def test_payload_depth_is_bounded():
    deep = q.DomainEvent("t", "t", "a", {"v": nested(500)}).payload["v"]
    for _ in range(500):
        deep = deep[0]
    assert deep == "leaf"
    with pytest.raises(RecursionError):
        q.DomainEvent("t", "t", "a", {"v": nested(100_000)})


class Shrinker:
    """A value whose str() changes the dict being converted."""

    def __init__(self, target, mode):
        self.target, self.mode = target, mode

    def __str__(self):
        if self.mode == "size":
            self.target["added"] = 1
        else:
            self.target.pop("b")
            self.target["c"] = 1
        return "x"


@pytest.mark.parametrize("mode, text", [("size", "dictionary changed size during iteration"),
                                        ("keys", "dictionary keys changed during iteration")])
def test_payload_changed_while_converting_fails(mode, text):
    payload = {"a": None, "b": 1}
    payload["a"] = Shrinker(payload, mode)
    with pytest.raises(RuntimeError, match=f"^{text}$"):
        q.DomainEvent("t", "t", "a", payload)


def test_with_methods_copy_and_keep_identity():
    e = q.DomainEvent("order.created", "orders", "api", {"order_id": 42})
    m = e.with_metadata("env", "production")
    assert (m.id, m.timestamp, m.payload, m.correlation_id) == (e.id, e.timestamp, e.payload, e.correlation_id)
    assert m.metadata == {"env": "production"} and e.metadata == {}
    m2 = m.with_metadata("env", "staging").with_metadata("a", "1")
    assert m2.metadata == {"a": "1", "env": "staging"} and list(m2.metadata) == ["a", "env"]
    assert m.metadata == {"env": "production"}

    other = q.DomainEvent("x", "x", "x")
    c = e.with_correlation(other.id.upper())
    assert c.correlation_id == other.id and c.id == e.id and e.correlation_id == e.id
    k = c.with_causation(other.id)
    assert k.causation_id == other.id and k.correlation_id == other.id and c.causation_id is None
    assert k.metadata == {} and k.timestamp == e.timestamp


@pytest.mark.parametrize(
    "text",
    [
        "67e55044-10b1-426f-9247-bb680e5fe0c8",
        "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "67e5504410b1426f9247bb680e5fe0c8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
    ],
)
def test_uuid_arguments_accept_the_standard_forms(text):
    e = q.DomainEvent("t", "t", "a").with_causation(text)
    assert e.causation_id == "67e55044-10b1-426f-9247-bb680e5fe0c8"


@pytest.mark.parametrize(
    "text, fault",
    [
        ("zz", "invalid character: found `z` at 1"),
        ("67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"),
        ("67e55044-10b-1426f-9247-bb680e5fe0c8", "invalid group length in group 2: expected 4, found 3"),
        ("67e5504410b1426f9247bb680e5fe0c", "invalid length: found 31"),
        ("", "invalid length: found 0"),
        ("{67e5504410b1426f9247bb680e5fe0c8}", "failed to parse a UUID"),
    ],
)
def test_bad_uuid_arguments_raise_value_error(text, fault):
    e = q.DomainEvent("t", "t", "a")
    for method in (e.with_causation, e.with_correlation):
        with pytest.raises(ValueError) as info:
            method(text)
        assert str(info.value) == "invalid UUID: " + fault
    assert e.causation_id is None and e.correlation_id == e.id


@pytest.mark.parametrize(
    "tenant, event_type, topic",
    [
        ("acme", "order.created", "acme:order.created"),
        ("a:b", "c", "a%3Ab:c"),
        ("50%", "x", "50%25:x"),
        ("a%3A", "x", "a%253A:x"),
        ("a", "b:c", "a:b:c"),
        ("", "x", ":x"),
    ],
)
def test_tenant_topic(tenant, event_type, topic):
    assert q.DomainEvent.tenant_topic(tenant, event_type) == topic
    assert q.DomainEvent("t", "t", "a").tenant_topic(tenant_id=tenant, event_type=event_type) == topic


def test_repr_and_str():
    e = q.DomainEvent("order.created", "orders", 'api "gw"')
    text = f"DomainEvent(id={e.id}, type=order.created, topic=orders, actor=api \"gw\")"
    assert repr(e) == text and str(e) == text


def test_events_are_immutable_and_compare_by_identity():
    e = q.DomainEvent("t", "t", "a")
    for name in ("id", "payload", "metadata", "schema_version", "causation_id"):
        with pytest.raises(AttributeError):
            setattr(e, name, None)
    with pytest.raises(AttributeError):
        e.extra = 1
    same = e.with_metadata("k", "v").with_metadata("k", "v")
    assert e == e and e != same and e != q.DomainEvent("t", "t", "a")
    assert hash(e) == hash(e)


@pytest.mark.parametrize(
    "call",
    [
        lambda: q.DomainEvent("t", "t"),
        lambda: q.DomainEvent("t", "t", 1),
        lambda: q.DomainEvent(b"t", "t", "a"),
        lambda: q.DomainEvent("t", "t", "a", {}, 1),
        lambda: q.DomainEvent("t", "t", "a", payloads={}),
        lambda: q.DomainEvent("t", "t", "a").with_metadata("k", 1),
        lambda: q.DomainEvent("t", "t", "a").with_causation(None),
        lambda: q.DomainEvent.tenant_topic("a"),
    ],
)
def test_argument_errors_are_type_errors(call):
    with pytest.raises(TypeError):
        call()


def test_keyword_arguments_and_signatures():
    e = q.DomainEvent(actor="a", topic="t", event_type="e", payload={"k": 1})
    assert (e.event_type, e.topic, e.actor, e.payload) == ("e", "t", "a", {"k": 1})
    assert str(inspect.signature(e.with_metadata)) == "(key, value)"
    assert str(inspect.signature(q.DomainEvent.tenant_topic)) == "(tenant_id, event_type)"
    assert q.DomainEvent.id.__doc__ == "Unique event ID (UUID string)."


def test_timestamp_uses_the_fewest_exact_fraction_digits():
    for _ in range(200):
        stamp = q.DomainEvent("t", "t", "a").timestamp
        assert TIMESTAMP_RE.match(stamp), stamp
        fraction = stamp[20:-6]
        # 6 or 9 digits only when 3 or 6 would lose something.
        assert not (len(fraction) > 3 and fraction.endswith("000")), stamp
        assert fraction == "" or int(fraction) != 0, stamp
