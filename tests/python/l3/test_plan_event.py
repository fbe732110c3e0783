"""PlanEvent: the sixteen variants read from JSON, written back, as dicts,
the reader's error texts and a mutation sweep."""
import json
import random

import pytest

from quorvel import _quorvel as q

E = q.PlanEvent.from_json
UID = "6ba7b810-9dad-11d1-80b4-00c04fd430c8"

# one written form per variant, as to_json gives it
WRITTEN = [
    '{"NodeReady":{"node_id":"a"}}',
    '{"NodeStarted":{"node_id":"a","instance_id":"%s"}}' % UID,
    '{"NodeCompleted":{"node_id":"a","output":{"a":[1,2.5,null],"b":1}}}',
    '{"NodeFailed":{"node_id":"a","error":"boom","retryable":true}}',
    '{"NodeRetrying":{"node_id":"a","attempt":2,"max_attempts":3}}',
    '{"NodeHeld":{"node_id":"n","reason":"r","zone":"Held"}}',
    '{"NodeBlocked":{"node_id":"n","dimension":"financial","detail":"over"}}',
    '{"NodeSkipped":{"node_id":"n","reason":"r"}}',
    '{"NodeFlagged":{"node_id":"n","reason":"r"}}',
    '{"PlanCompleted":{"results":{}}}',
    '{"PlanFailed":{"failed_nodes":["a","b","a"],"reason":"2 nodes failed"}}',
    '"PlanSuspended"',
    '"PlanResumed"',
    '"PlanCancelled"',
    '{"EnvelopeWarning":{"node_id":"n","dimension":"d","usage_pct":85.5,"zone":"Flagged"}}',
    '{"ModificationApplied":{"modification_type":"add","timestamp":"2025-03-01T09:30:00.250Z"}}',
]
CRITICAL = {"NodeHeld", "NodeBlocked", "PlanFailed"}


@pytest.mark.parametrize("text", WRITTEN)
def test_round_trip_kind_and_dict(text):
    e = E(text)
    assert e.to_json() == text
    assert e.is_governance_critical is (e.kind in CRITICAL)
    crit = "true" if e.kind in CRITICAL else "false"
    assert repr(e) == f"PlanEvent(kind={e.kind}, governance_critical={crit})"
    d = e.to_dict()
    if text.startswith('"'):
        assert d == e.kind == json.loads(text)
    else:
        assert d == json.loads(text) and list(d) == [e.kind]
        assert list(d[e.kind]) == sorted(d[e.kind])  # byte-ordered keys


def test_kinds_are_the_sixteen_in_order():
    assert [E(t).kind for t in WRITTEN] == [
        "NodeReady", "NodeStarted", "NodeCompleted", "NodeFailed", "NodeRetrying", "NodeHeld", "NodeBlocked",
        "NodeSkipped", "NodeFlagged", "PlanCompleted", "PlanFailed", "PlanSuspended", "PlanResumed", "PlanCancelled",
        "EnvelopeWarning", "ModificationApplied"]


@pytest.mark.parametrize("text,written", [
    ('{"PlanCancelled":null}', '"PlanCancelled"'),
    (' \n"PlanResumed"\t', '"PlanResumed"'),
    ('{"NodeHeld":["n","r","Held"]}', WRITTEN[5]),
    ('{"NodeHeld":{"zone":"Held","x":[1,{}],"reason":"r","node_id":"n"}}', WRITTEN[5]),
    ('{"NodeHeld":{"node_id":"n","reason":"r","zone":{"Held":null}}}', WRITTEN[5]),
    ('{"NodeReady":{"node_id":"a"}} ', WRITTEN[0]),
    ('{"EnvelopeWarning":{"node_id":"n","dimension":"d","usage_pct":85,"zone":"Flagged"}}',
     '{"EnvelopeWarning":{"node_id":"n","dimension":"d","usage_pct":85.0,"zone":"Flagged"}}'),
    ('{"NodeRetrying":["a",18446744073709551615,3]}',
     '{"NodeRetrying":{"node_id":"a","attempt":18446744073709551615,"max_attempts":3}}'),
    ('{"NodeCompleted":{"node_id":"a","output":{"b":1,"a":[1,2.5,null]}}}', WRITTEN[2]),
    ('{"NodeCompleted":{"node_id":"a","output":3.0}}', '{"NodeCompleted":{"node_id":"a","output":3.0}}'),
    ('{"NodeCompleted":{"node_id":"a","output":3}}', '{"NodeCompleted":{"node_id":"a","output":3}}'),
    ('{"ModificationApplied":{"modification_type":"m","timestamp":"2025-03-01T10:30:00+01:00"}}',
     '{"ModificationApplied":{"modification_type":"m","timestamp":"2025-03-01T09:30:00Z"}}'),
    ('{"ModificationApplied":{"modification_type":"m","timestamp":"2025-03-01T09:30:00.000001Z"}}',
     '{"ModificationApplied":{"modification_type":"m","timestamp":"2025-03-01T09:30:00.000001Z"}}'),
] + [('{"NodeStarted":{"node_id":"a","instance_id":"%s"}}' % form, WRITTEN[1])
     for form in (UID.upper(), UID.replace("-", ""), "{" + UID + "}", "urn:uuid:" + UID)])
def test_accepted_forms(text, written):
    assert E(text).to_json() == written


def test_big_attempt_is_a_float_in_the_dict():
    d = E('{"NodeRetrying":["a",18446744073709551615,3]}').to_dict()["NodeRetrying"]
    assert isinstance(d["attempt"], float) and d["max_attempts"] == 3


def test_results_dict_sorted_whatever_the_json_order():
    e = E('{"PlanCompleted":{"results":{"b":1,"a":{"z":1,"y":2},"c":null}}}')
    d = e.to_dict()["PlanCompleted"]["results"]
    assert list(d) == ["a", "b", "c"] and list(d["a"]) == ["y", "z"]
    assert json.loads(e.to_json()) == {"PlanCompleted": {"results": {"a": {"y": 2, "z": 1}, "b": 1, "c": None}}}


@pytest.mark.parametrize("text,message", [
    ('"NodeReady"', "invalid type: unit variant, expected struct variant"),
    ('{"NodeHeld":["n","r"]}', "invalid length 2, expected struct variant PlanEvent::NodeHeld with 3 elements"
                               " at line 1 column 21"),
    ('{"NodeReady":[]}', "invalid length 0, expected struct variant PlanEvent::NodeReady with 1 element"
                         " at line 1 column 15"),
])
def test_exact_errors(text, message):
    with pytest.raises(ValueError) as e:
        E(text)
    assert str(e.value) == message


@pytest.mark.parametrize("text,start", [
    ('"Foo"', "unknown variant `Foo`, expected one of `NodeReady`, `NodeStarted`"),
    ('"nodeready"', "unknown variant"),
    ('{"Foo":{}}', "unknown variant"),
    ('{"NodeHeld":{"node_id":"n","reason":"r"}}', "missing field `zone`"),
    ('{"NodeReady":{"node_id":"a","node_id":"b"}}', "duplicate field `node_id`"),
    ('{"NodeStarted":{"node_id":"a","instance_id":"abc"}}', "UUID parsing failed: "),
    ('{"NodeReady":{"node_id":"a"}}x', "trailing characters"),
    ('{"NodeReady":5}', "invalid type: integer `5`, expected struct variant PlanEvent::NodeReady"),
    ('{"NodeHeld":{"node_id":"n","reason":"r","zone":"held"}}', "unknown variant `held`"),
])
def test_error_beginnings(text, start):
    with pytest.raises(ValueError) as e:
        E(text)
    assert str(e.value).startswith(start)


@pytest.mark.parametrize("text", [
    "", '{"PlanCancelled":{}}', '{"NodeReady":{"node_id":"a"},"x":1}', '{"NodeRetrying":["a",-1,3]}',
    '{"NodeRetrying":["a",1.5,3]}', '{"NodeStarted":{"node_id":"a","instance_id":7}}',
    '{"NodeStarted":{"node_id":"a","instance_id":"{%s}"}}' % UID.replace("-", ""),
    '{"NodeHeld":["n","r","Held",1]}', '{}', '[]', 'null',
    '{"ModificationApplied":{"modification_type":"m","timestamp":"yesterday"}}',
    '{"NodeCompleted":{"node_id":"a","output":' + "[" * 200 + "]" * 200 + "}}",
])
def test_refused(text):
    with pytest.raises(ValueError):
        E(text)


def test_error_position_of_an_unknown_name():
    with pytest.raises(ValueError) as e:
        E('"Foo"')
    assert str(e.value).endswith(" at line 1 column 5")


def test_no_constructor_and_argument_type():
    with pytest.raises(TypeError):
        q.PlanEvent()
    with pytest.raises(TypeError):
        E(5)
    assert E(s='"PlanResumed"').kind == "PlanResumed"
    a, b = E(WRITTEN[0]), E(WRITTEN[0])
    assert a != b and a.to_json() == b.to_json()


def test_mutated_texts_raise_only_value_error():
    rng = random.Random(105)
    alphabet = '{}[]":,0123456789.-eE tnrufalsNodeHldPlanSuspended\\'
    accepted = 0
    for i in range(20_000):
        chars = list(rng.choice(WRITTEN))
        for _ in range(rng.randint(1, 4)):
            op, pos = rng.random(), rng.randrange(len(chars) + 1)
            if op < 0.4 and pos < len(chars):
                chars[pos] = rng.choice(alphabet)
            elif op < 0.7:
                chars.insert(pos, rng.choice(alphabet))
            elif pos < len(chars):
                del chars[pos]
        text = "".join(chars)
        try:
            e = E(text)
        except ValueError:
            continue
        accepted += 1
        assert E(e.to_json()).to_json() == e.to_json()
    assert accepted > 0
