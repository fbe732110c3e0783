"""SuspensionRecord.from_plan: the frontier of a plan at one moment, the plan untouched."""
import json

import pytest

from quorvel import _quorvel as q

SPEC = q.AgentSpec("worker", "Worker")
R = q.SuspensionReason


def plan_with_states(states):
    p = q.Plan("p")
    for i in states:
        p.add_node(q.PlanNode(i, SPEC))
    d = json.loads(p.to_json())
    for i, state in states.items():
        d["nodes"][i]["state"] = state
    return q.Plan.from_json(json.dumps(d))


def test_frontier_lists_and_the_plan_unchanged():
    p = plan_with_states({"b": "Pending", "a": "Pending", "c": "Running", "d": {"Completed": {"output": 1}},
                          "e": {"Failed": {"error": "x"}}, "f": {"Skipped": {"reason": "y"}}})
    before = p.to_json()
    rec = q.SuspensionRecord.from_plan(R.explicit_cancellation("r", "h"), p)
    assert (rec.running_nodes, rec.ready_nodes, rec.pending_nodes, rec.resume_context) == (["c"], [], ["a", "b"], None)
    assert repr(rec) == "SuspensionRecord(reason=explicit_cancellation, running=1, ready=0, pending=2)"
    assert rec.reason.kind == "explicit_cancellation"
    assert rec.suspended_at.endswith("+00:00")
    assert p.to_json() == before and p.suspension is None and p.state.label == "Draft"


def test_lists_sort_by_bytes():
    rec = q.SuspensionRecord.from_plan(R.human_approval_gate("n", "why"),
                                       plan_with_states({"node2": "Ready", "node10": "Ready", "Z": "Ready"}))
    assert rec.ready_nodes == ["Z", "node10", "node2"]


def test_empty_plan_and_keyword_arguments():
    rec = q.SuspensionRecord.from_plan(plan=q.Plan("p"), reason=R.circuit_breaker_tripped("b", "n"))
    assert (rec.running_nodes, rec.ready_nodes, rec.pending_nodes) == ([], [], [])
    back = q.SuspensionRecord.from_json(rec.to_json())
    assert back.to_json() == rec.to_json()


def test_argument_errors():
    p, reason = q.Plan("p"), R.explicit_cancellation("r", "h")
    with pytest.raises(TypeError) as info:
        q.SuspensionRecord.from_plan(p, reason)
    assert "while processing 'reason'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        q.SuspensionRecord.from_plan(reason, "plan")
    assert "while processing 'plan'" in info.value.__notes__
    with pytest.raises(TypeError):
        q.SuspensionRecord.from_plan(reason)
    assert q.SuspensionRecord.from_plan.__text_signature__ == "(reason, plan)"
