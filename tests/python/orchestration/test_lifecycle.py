"""Agents per plan node: spawning, states, termination of subtrees, the
records and the counts; the lifecycle state and spawn-policy values."""
import re

import pytest

from quorvel import _quorvel as q

RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$")


def state(name, detail=None):
    return q.OrchLifecycleState(name, detail)


@pytest.fixture
def m():
    return q.OrchAgentLifecycleManager()


def test_new_manager(m):
    assert repr(m) == "OrchAgentLifecycleManager(active=0, total=0)"
    assert m.count_active() == m.count_total() == 0


def test_spawn_and_record(m):
    p = m.spawn_for_node("fetch", "spec-a")
    c = m.spawn_for_node("parse", "spec-b", parent_id=p.upper())
    r = m.get_record(p)
    assert (r.agent_id, r.node_id, r.spec_id, r.parent_id, r.children) == (p, "fetch", "spec-a", None, [c])
    assert RFC3339.match(r.spawned_at)
    assert repr(r) == f"OrchAgentRecord(agent={p}, node='fetch', spec='spec-a')"
    assert m.get_record(c).parent_id == p
    assert repr(m) == "OrchAgentLifecycleManager(active=2, total=2)"
    # A record is a copy: later children do not show in it.
    m.spawn_for_node("third", "s", p)
    assert r.children == [c]


def test_second_spawn_for_a_node_is_refused_also_after_the_agent_ended(m):
    a = m.spawn_for_node("fetch", "s")
    msg = "governance violation: node 'fetch' already has an assigned agent"
    with pytest.raises(RuntimeError) as e:
        m.spawn_for_node("fetch", "s")
    assert str(e.value) == msg
    m.terminate(a, "done")
    with pytest.raises(RuntimeError) as e:
        m.spawn_for_node("fetch", "other")
    assert str(e.value) == msg
    assert m.count_total() == 1


def test_unknown_parent_is_kept_on_the_record_only(m):
    ghost = "00000000-0000-4000-8000-000000000001"
    a = m.spawn_for_node("n", "s", ghost)
    assert m.get_record(a).parent_id == ghost
    assert m.get_record(ghost) is None


def test_bad_parent_uuid_spawns_nothing(m):
    with pytest.raises(ValueError, match="^invalid UUID: "):
        m.spawn_for_node("n", "s", "not-a-uuid")
    assert m.count_total() == 0
    m.spawn_for_node("n", "s")  # the node is still free


def test_terminate_lists_descendants_breadth_first_with_the_cascade_detail(m):
    p = m.spawn_for_node("p", "s")
    c1 = m.spawn_for_node("c1", "s", p)
    c2 = m.spawn_for_node("c2", "s", p)
    g1 = m.spawn_for_node("g1", "s", c1)
    assert m.terminate(p, "stop") == [c1, c2, g1]
    assert m.count_active() == 0 and m.count_total() == 4
    # Terminal now: any further move names the state and its detail is kept.
    for agent in (c1, c2, g1):
        with pytest.raises(RuntimeError) as e:
            m.transition(agent, state("running"))
        assert str(e.value) == (f"invalid state transition: agent {agent} is in terminal state Terminated, "
                                "cannot transition to Running")


def test_terminate_of_a_leaf(m):
    a = m.spawn_for_node("a", "s")
    assert m.terminate(a, "r") == []
    assert (m.count_active(), m.count_total()) == (0, 1)


def test_terminate_of_a_completed_agent_still_ends_its_live_descendants(m):
    p = m.spawn_for_node("p", "s")
    c = m.spawn_for_node("c", "s", p)
    m.transition(p, state("completed"))
    assert m.terminate(p, "r") == [c]
    with pytest.raises(RuntimeError, match="terminal state Completed"):
        m.transition(p, state("running"))
    assert m.count_active() == 0


# (first move, second move, refusal naming the states or None)
TRANSITIONS = [
    ("running", "pending", None),
    ("running", "running", None),
    ("waiting", "failed", None),
    ("completed", "running", "terminal state Completed, cannot transition to Running"),
    ("failed", "waiting", "terminal state Failed, cannot transition to Waiting"),
    ("terminated", "completed", "terminal state Terminated, cannot transition to Completed"),
]


@pytest.mark.parametrize("first, second, refusal", TRANSITIONS)
def test_transitions(m, first, second, refusal):
    a = m.spawn_for_node("n", "s")
    m.transition(a, state(first))
    if refusal is None:
        m.transition(a, state(second))
    else:
        with pytest.raises(RuntimeError) as e:
            m.transition(a, state(second))
        assert str(e.value) == f"invalid state transition: agent {a} is in {refusal}"


def test_unknown_agent(m):
    ghost = "00000000-0000-4000-8000-000000000002"
    for call in (lambda: m.transition(ghost, state("running")), lambda: m.terminate(ghost, "r")):
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value) == f"agent instance not found: {ghost}"
    assert m.get_record(ghost) is None
    with pytest.raises(ValueError):
        m.get_record("nope")


def test_state_object_is_only_read_and_may_be_reused(m):
    s = state("failed", "boom")
    a, b = m.spawn_for_node("a", "s"), m.spawn_for_node("b", "s")
    m.transition(a, s)
    m.transition(b, s)
    assert m.count_active() == 0 and s.variant == "failed"


# (name, terminal)
STATES = [("pending", False), ("running", False), ("waiting", False),
          ("completed", True), ("failed", True), ("terminated", True)]


@pytest.mark.parametrize("name, terminal", STATES)
def test_state_values(name, terminal):
    s = q.OrchLifecycleState(name, detail="ignored or kept")
    assert (s.variant, s.is_terminal, repr(s)) == (name, terminal, f"OrchLifecycleState('{name}')")


def test_state_detail_must_be_text():
    with pytest.raises(TypeError) as e:
        q.OrchLifecycleState("failed", 3)
    assert e.value.__notes__ == ["while processing 'detail'"]


# (keyword arguments, repr, getters)
POLICIES = [
    ({}, "OrchSpawnPolicyConfig(complexity=0.5, tools=3, budget=0.1)", (0.5, 3, 0.1)),
    ({"complexity_threshold": 1.0}, "OrchSpawnPolicyConfig(complexity=1, tools=3, budget=0.1)", (1.0, 3, 0.1)),
    ({"min_budget_pct": -1.0, "tool_count_threshold": 2**64 - 1},
     f"OrchSpawnPolicyConfig(complexity=0.5, tools={2**64 - 1}, budget=-1)", (0.5, 2**64 - 1, -1.0)),
    ({"complexity_threshold": None, "tool_count_threshold": True},
     "OrchSpawnPolicyConfig(complexity=0.5, tools=1, budget=0.1)", (0.5, 1, 0.1)),
]


@pytest.mark.parametrize("kwargs, shown, values", POLICIES)
def test_spawn_policy(kwargs, shown, values):
    c = q.OrchSpawnPolicyConfig(**kwargs)
    assert repr(c) == shown
    assert (c.complexity_threshold, c.tool_count_threshold, c.min_budget_pct) == values


def test_spawn_policy_refusals():
    with pytest.raises(OverflowError):
        q.OrchSpawnPolicyConfig(tool_count_threshold=-1)
    with pytest.raises(TypeError):
        q.OrchSpawnPolicyConfig(tool_count_threshold=1.5)
    nan = q.OrchSpawnPolicyConfig(complexity_threshold=float("nan"))
    assert nan.complexity_threshold != nan.complexity_threshold
