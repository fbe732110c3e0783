"""The audit trail: records appended in order with their JSON context read
by the one JSON reader and written back sorted and without white space."""
import re

import pytest

from quorvel import _quorvel as q

A = "6f1c2e4a-8b3d-4c5e-9f70-112233445566"
RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$")


def ev(name="plan_created"):
    return q.OrchAuditEventType(name)


@pytest.fixture
def t():
    return q.OrchAuditTrail()


def test_new_trail(t):
    assert (t.len(), t.is_empty(), t.records(), repr(t)) == (0, True, [], "OrchAuditTrail(records=0)")
    assert bool(t) is True
    with pytest.raises(TypeError):
        len(t)


def test_minimal_record(t):
    r = t.record(ev(), "plan made")
    assert (r.context, r.agent_id, r.reasoning_trace_id, r.action) == ("{}", None, None, "plan made")
    assert RFC3339.match(r.timestamp)
    assert repr(r) == f"OrchAuditRecord(id={r.id}, action='plan made')"
    assert (t.len(), t.is_empty(), repr(t)) == (1, False, "OrchAuditTrail(records=1)")


# (context given, context read back)
CONTEXTS = [
    ('{ "b": 1, "a": 2, "a": 3 }', '{"a":3,"b":1}'),
    (' {"z": {"y": [1, 2.5, "x"], "b": null}, "a": true} ', '{"a":true,"z":{"b":null,"y":[1,2.5,"x"]}}'),
    ("[1, 2 ]", "[1,2]"),
    ("-12", "-12"),
    ('"text"', '"text"'),
    ("true", "true"),
    ("null", "null"),
    ("2.0", "2.0"),
    ("[" * 127 + "]" * 127, "[" * 127 + "]" * 127),
]


@pytest.mark.parametrize("given, shown", CONTEXTS)
def test_context_read_back(t, given, shown):
    assert t.record(ev(), "a", context_json=given).context == shown


@pytest.mark.parametrize("bad", ["", "{} x", "{", "[" * 128 + "]" * 128, "{'a': 1}"])
def test_bad_context_appends_nothing(t, bad):
    with pytest.raises(ValueError) as e:
        t.record(ev(), "a", bad)
    assert str(e.value).startswith("invalid JSON: ")
    assert re.search(r" at line \d+ column \d+$", str(e.value))
    assert t.len() == 0


def test_deep_context_names_the_recursion_limit(t):
    with pytest.raises(ValueError, match="recursion limit exceeded"):
        t.record(ev(), "a", "[" * 128 + "]" * 128)


def test_argument_refusals_and_their_order(t):
    with pytest.raises(ValueError, match="^invalid UUID: "):
        t.record(ev(), "a", "not json", agent_id="bad")
    with pytest.raises(TypeError) as e:
        t.record("plan_created", "a")
    assert e.value.__notes__ == ["while processing 'event_type'"]
    with pytest.raises(TypeError) as e:
        t.record(ev(), "a", None)
    assert e.value.__notes__ == ["while processing 'context_json'"]
    assert t.len() == 0


def test_records_for_agent_in_any_form(t):
    r1 = t.record(ev("agent_spawned"), "spawn", agent_id=A.upper())
    t.record(ev("plan_modified"), "no agent")
    r3 = t.record(ev("agent_terminated"), "end", agent_id="{" + A + "}")
    assert r1.agent_id == A
    for form in (A, A.upper(), A.replace("-", ""), "urn:uuid:" + A):
        assert [r.id for r in t.records_for_agent(form)] == [r1.id, r3.id]
    assert t.records_for_agent("00000000-0000-4000-8000-000000000001") == []
    with pytest.raises(ValueError):
        t.records_for_agent("x")


def test_records_are_snapshots_in_order(t):
    ids = [t.record(ev(), f"a{i}").id for i in range(5)]
    first = t.records()
    t.record(ev(), "later")
    assert [r.id for r in first] == ids
    assert [r.id for r in t.records()][:5] == ids
    assert t.records()[0] is not t.records()[0]
    assert len(set(ids)) == 5


def test_event_type_text_forms():
    e = q.OrchAuditEventType("governance_decision")
    assert e.name == "governance_decision"
    assert str(e) == repr(e) == "OrchAuditEventType('governance_decision')"
