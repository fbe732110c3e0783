"""Cascades: the source and its subtree terminated through the shared
lifecycle, and one event recorded per successful cascade."""
import re

import pytest

from quorvel import _quorvel as q

RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$")


def trig(name="manual_override"):
    return q.OrchCascadeTrigger(name)


@pytest.fixture
def tree():
    m = q.OrchAgentLifecycleManager()
    p = m.spawn_for_node("p", "s")
    c1 = m.spawn_for_node("c1", "s", p)
    c2 = m.spawn_for_node("c2", "s", p)
    g1 = m.spawn_for_node("g1", "s", c1)
    return m, q.OrchCascadeManager(m), (p, c1, c2, g1)


def test_new_manager():
    c = q.OrchCascadeManager(q.OrchAgentLifecycleManager())
    assert c.events() == [] and repr(c) == "OrchCascadeManager(events=0)"


def test_cascade_lists_source_then_breadth_first(tree):
    m, c, (p, c1, c2, g1) = tree
    e = c.trigger_cascade(p.upper(), trig("trust_revocation"), "key leaked")
    assert e.source_agent == p and e.affected_agents == [p, c1, c2, g1]
    assert (e.reason, e.budget_reclaimed_microdollars) == ("key leaked", 0)
    assert RFC3339.match(e.timestamp)
    assert repr(e) == f"OrchCascadeEvent(source={p}, affected=4)"
    assert m.count_active() == 0
    assert repr(c) == "OrchCascadeManager(events=1)"


def test_cascade_of_a_leaf(tree):
    _, c, (_, _, c2, _) = tree
    assert c.trigger_cascade(c2, trig(), "r").affected_agents == [c2]


def test_cascade_on_ended_agents_succeeds_again_and_changes_nothing(tree):
    m, c, (p, c1, c2, g1) = tree
    m.transition(p, q.OrchLifecycleState("completed"))
    first = c.trigger_cascade(p, trig(), "one")
    second = c.trigger_cascade(p, trig(), "two")
    assert first.affected_agents == second.affected_agents == [p, c1, c2, g1]
    assert first.id != second.id
    with pytest.raises(RuntimeError, match="terminal state Completed"):
        m.transition(p, q.OrchLifecycleState("running"))
    assert [e.reason for e in c.events()] == ["one", "two"]


def test_never_spawned_agent_records_nothing(tree):
    _, c, _ = tree
    ghost = "00000000-0000-4000-8000-0000000000aa"
    with pytest.raises(RuntimeError) as e:
        c.trigger_cascade(ghost.upper(), trig(), "r")
    assert str(e.value) == f"cascade failed: failed to terminate agent {ghost}: agent instance not found: {ghost}"
    assert c.events() == []


def test_argument_refusals(tree):
    _, c, (p, *_) = tree
    with pytest.raises(ValueError, match="^invalid UUID: "):
        c.trigger_cascade("nope", trig(), "r")
    with pytest.raises(TypeError) as e:
        c.trigger_cascade(p, "manual_override", "r")
    assert e.value.__notes__ == ["while processing 'trigger'"]
    with pytest.raises(TypeError) as e:
        q.OrchCascadeManager(q.OrchAuditTrail())
    assert str(e.value) == "'OrchAuditTrail' object is not an instance of 'OrchAgentLifecycleManager'"
    assert e.value.__notes__ == ["while processing 'lifecycle'"]
    assert c.events() == []


def test_events_are_snapshots(tree):
    _, c, (p, c1, *_) = tree
    e1 = c.trigger_cascade(c1, trig(), "first")
    snapshot = c.events()
    c.trigger_cascade(p, trig(), "second")
    assert [e.reason for e in snapshot] == ["first"]
    assert e1.affected_agents == [c1, tree[2][3]]
    assert c.events()[0] is not c.events()[0]


@pytest.mark.parametrize("name", ["trust_revocation", "envelope_violation", "parent_termination",
                                  "dereliction_critical", "manual_override"])
def test_trigger_text_forms(name):
    t = q.OrchCascadeTrigger(name)
    assert (t.name, str(t), repr(t)) == (name, name, f"OrchCascadeTrigger('{name}')")


@pytest.mark.parametrize("bad", ["Manual_override", " manual_override", ""])
def test_unknown_triggers(bad):
    with pytest.raises(ValueError) as e:
        q.OrchCascadeTrigger(bad)
    assert str(e.value) == f"unknown cascade trigger: '{bad}'"
