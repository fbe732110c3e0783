"""The governance bundle: ten component handles copied from their Python
objects, so the bundle and the objects share one state and the components
outlive the objects; and the governance snapshot value with its JSON form."""
import gc
import math

import pytest

from quorvel import _quorvel as q


def components():
    lifecycle = q.OrchAgentLifecycleManager()
    return dict(lifecycle=lifecycle, accountability=q.OrchAccountabilityTracker(),
                clearance=q.OrchClearanceEnforcer(), cascade=q.OrchCascadeManager(lifecycle),
                bypass=q.OrchBypassManager(), vacancy=q.OrchVacancyManager(), dereliction=q.OrchDerelictionDetector(),
                budget=q.OrchGovernanceBudgetTracker(10.0), audit=q.OrchAuditTrail(),
                transport=q.OrchMessageTransport())


def test_bundle_by_position_and_keyword():
    c = components()
    assert repr(q.OrchGovernanceHooks(**c)) == "OrchGovernanceHooks(clearance=restricted, address_prefix='D1-R1')"
    assert repr(q.OrchGovernanceHooks(*c.values())).startswith("OrchGovernanceHooks(")


@pytest.mark.parametrize("index", range(10))
def test_each_argument_must_be_its_class(index):
    c = components()
    names = list(c)
    wrong = c["lifecycle"] if index != 0 else c["audit"]
    c[names[index]] = wrong
    with pytest.raises(TypeError) as e:
        q.OrchGovernanceHooks(**c)
    assert str(e.value).endswith("' object is not an instance of '" + type(components()[names[index]]).__name__ + "'")
    assert e.value.__notes__ == [f"while processing '{names[index]}'"]


def test_the_lifecycle_object_as_cascade():
    c = components()
    c["cascade"] = c["lifecycle"]
    with pytest.raises(TypeError) as e:
        q.OrchGovernanceHooks(**c)
    assert str(e.value) == "'OrchAgentLifecycleManager' object is not an instance of 'OrchCascadeManager'"
    assert e.value.__notes__ == ["while processing 'cascade'"]


def test_missing_argument():
    c = components()
    del c["transport"]
    with pytest.raises(TypeError, match="transport"):
        q.OrchGovernanceHooks(**c)


def test_bundle_keeps_its_components_alive():
    c = components()
    hooks = q.OrchGovernanceHooks(**c)
    agent = c["lifecycle"].spawn_for_node("n", "s")
    q._orch_place_envelope(c["transport"], agent, agent, q.OrchTransportPayload.status(None, "x"))
    c["budget"].record_consumption("financial", 2.0)
    c["bypass"].hold(agent, "deploy", 60)
    c["cascade"].trigger_cascade(c["lifecycle"].spawn_for_node("m", "s"), q.OrchCascadeTrigger("manual_override"), "r")
    del c
    gc.collect()
    s = q._orch_hooks_snapshot(hooks)
    assert (s.budget_remaining_pct, s.budget_consumed_microdollars, s.held_actions_count, s.active_agents_count,
            s.cascade_events_count) == (80.0, 2_000_000, 1, 1, 1)


def test_default_snapshot():
    s = q.OrchGovernanceSnapshot()
    assert s.to_json() == ('{"budget_remaining_pct":100.0,"budget_consumed_microdollars":0,"plan_progress_pct":0.0,'
                           '"nodes_completed":0,"nodes_total":0,"held_actions_count":0,"active_agents_count":0,'
                           '"cascade_events_count":0}')
    assert repr(s) == "OrchGovernanceSnapshot(budget=100.0%, progress=0.0%)"
    assert (s.budget_remaining_pct, s.budget_consumed_microdollars, s.plan_progress_pct, s.nodes_completed,
            s.nodes_total, s.held_actions_count, s.active_agents_count, s.cascade_events_count) == (
        100.0, 0, 0.0, 0, 0, 0, 0, 0)


def test_snapshot_fields_in_order():
    s = q.OrchGovernanceSnapshot(12.5, nodes_completed=3, nodes_total=4, cascade_events_count=2**64 - 1)
    assert s.to_json() == ('{"budget_remaining_pct":12.5,"budget_consumed_microdollars":0,"plan_progress_pct":0.0,'
                           '"nodes_completed":3,"nodes_total":4,"held_actions_count":0,"active_agents_count":0,'
                           f'"cascade_events_count":{2**64 - 1}}}')
    assert repr(s) == "OrchGovernanceSnapshot(budget=12.5%, progress=0.0%)"
    odd = q.OrchGovernanceSnapshot(250, 1, math.inf, 9, 1)  # stored as given
    assert odd.to_json().startswith('{"budget_remaining_pct":250.0,"budget_consumed_microdollars":1,'
                                    '"plan_progress_pct":null,"nodes_completed":9,"nodes_total":1,')
    assert q.OrchGovernanceSnapshot(math.nan).to_json().startswith('{"budget_remaining_pct":null,')


@pytest.mark.parametrize("kw,error,param", [
    ({"held_actions_count": -1}, OverflowError, "held_actions_count"),
    ({"budget_remaining_pct": "x"}, TypeError, "budget_remaining_pct"),
    ({"nodes_total": 1.5}, TypeError, "nodes_total"),
])
def test_snapshot_refusals(kw, error, param):
    with pytest.raises(error) as e:
        q.OrchGovernanceSnapshot(**kw)
    assert e.value.__notes__ == [f"while processing '{param}'"]
