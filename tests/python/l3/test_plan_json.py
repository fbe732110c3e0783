"""The plan's JSON form: what Plan.to_json writes and Plan.from_json reads."""
import json
import uuid

import pytest

from quorvel import _quorvel as q

P, N, E = q.Plan, q.PlanNode, q.PlanEdge
SPEC = q.AgentSpec("worker", "Worker")
DEFAULT_ENVELOPE = ('{"operational":{"allowed_actions":null,"blocked_actions":[]},"data_access":{"read_paths":null,'
                    '"write_paths":null,"blocked_paths":[],"blocked_patterns":[]},"financial":{"max_cost_per_session":'
                    'null,"max_cost_per_action":null,"budget_tracking":false},"temporal":{"max_session_hours":null,'
                    '"allowed_hours":null,"cooldown_minutes":null},"communication":{"allowed_channels":null,'
                    '"blocked_channels":[],"requires_review":false},"signed_by":null,"signed_at":null}')
KEYS = ["plan_id", "name", "envelope", "gradient", "nodes", "edges", "state", "created_at", "modified_at", "suspension"]


def built():
    p = P("p")
    a = N("a", q.AgentSpec("sa", "A", max_lifetime_secs=3600, metadata={"model": "m"}))
    b = N("b", SPEC, optional=True)
    b.add_input("doc", q.PlanNodeOutput("a", "text"))
    p.add_node(a)
    p.add_node(b)
    p.add_edge(E.data("a", "b"))
    p.add_edge(E.completion("a", "b"))
    p.add_edge(E.co_start("b", "b"))
    return p


def test_a_new_plan_is_written_member_by_member():
    text = P("p").to_json()
    assert " " not in text
    d = json.loads(text)
    assert list(d) == KEYS
    assert (d["nodes"], d["edges"], d["state"], d["suspension"]) == ({}, [], "Draft", None)
    assert d["created_at"] == d["modified_at"] and d["created_at"].endswith("Z")
    assert '"envelope":' + DEFAULT_ENVELOPE + ',"gradient":' in text


def test_nodes_and_edges_are_written_in_order():
    text = built().to_json()
    d = json.loads(text)
    assert list(d["nodes"]["b"]) == ["node_id", "agent_spec", "input_mapping", "state", "instance_id", "optional",
                                     "retry_count"]
    assert d["nodes"]["a"]["input_mapping"] == {} and d["nodes"]["a"]["instance_id"] is None
    assert d["nodes"]["b"]["input_mapping"] == {"doc": {"source_node": "a", "output_key": "text"}}
    assert (d["nodes"]["b"]["optional"], d["nodes"]["b"]["retry_count"], d["nodes"]["b"]["state"]) == (True, 0, "Pending")
    assert '"max_lifetime":3600.0' in text
    assert [e["edge_type"] for e in d["edges"]] == ["DataDependency", "CompletionDependency", "CoStart"]
    assert list(d["edges"][0]) == ["from", "to", "edge_type"]


def test_round_trip_keeps_everything():
    p = built()
    back = P.from_json(p.to_json())
    assert (back.plan_id, back.name, back.node_ids(), back.edge_count) == (p.plan_id, p.name, ["a", "b"], 3)
    assert json.loads(back.to_json()) == json.loads(p.to_json())
    assert repr(back.get_node("b")) == repr(p.get_node("b"))


def stored(**changes):
    d = json.loads(built().to_json())
    d.update(changes)
    return d


def test_read_plans_keep_states_suspension_and_keys():
    d = stored(state={"Failed": {"failed_nodes": ["a"]}})
    node = d["nodes"].pop("a")
    node.update(node_id="b-inside", state={"Completed": {"output": {"k": [1, 2.5, None]}}}, retry_count=7,
                instance_id=str(uuid.UUID(int=5)).upper())
    d["nodes"]["a"] = node
    d["suspension"] = json.loads(q.SuspensionRecord.from_plan(
        q.SuspensionReason.budget_exceeded("financial", 0.97, "a"), built()).to_json())
    p = P.from_json(json.dumps(d))
    n = p.get_node("a")
    assert (n.node_id, n.state, n.retry_count, n.is_terminal) == ("b-inside", "Completed", 7, True)
    assert n.instance_id == str(uuid.UUID(int=5))
    assert "a" in p.node_ids() and p.state.label == "Failed"
    assert p.suspension.reason.kind == "budget_exceeded" and p.suspension.pending_nodes == ["a", "b"]
    again = json.loads(p.to_json())
    assert again["nodes"]["a"]["node_id"] == "b-inside" and again["suspension"] == d["suspension"]


@pytest.mark.parametrize("written, back", [
    ("2025-01-02T03:04:05+02:00", "2025-01-02T01:04:05Z"),
    ("2025-01-02T03:04:05.120Z", "2025-01-02T03:04:05.120Z"),
    ("2025-01-02T03:04:05.000001Z", "2025-01-02T03:04:05.000001Z"),
    ("2025-01-02T03:04:05.000000Z", "2025-01-02T03:04:05Z"),
    ("2025-01-02T03:04:05.123456789Z", "2025-01-02T03:04:05.123456789Z"),
])
def test_times_are_written_in_utc(written, back):
    p = P.from_json(json.dumps(stored(created_at=written, modified_at=written)))
    d = json.loads(p.to_json())
    assert d["created_at"] == d["modified_at"] == back


def test_lenient_members():
    pid = str(uuid.uuid4())
    p = P.from_json(json.dumps(stored(plan_id=pid.upper(), version=3)))
    assert p.plan_id == pid and json.loads(p.to_json())["plan_id"] == pid
    d = stored()
    del d["suspension"]
    assert P.from_json(json.dumps(d)).suspension is None
    d = stored()
    d["edges"][0]["edge_type"] = {"CoStart": None}
    d["edges"][1] = ["x", "y", "DataDependency"]
    p = P.from_json(json.dumps(d) + "\n")
    assert json.loads(p.to_json())["edges"][:2] == [{"from": "a", "to": "b", "edge_type": "CoStart"},
                                                    {"from": "x", "to": "y", "edge_type": "DataDependency"}]
    assert "[INV-PLAN-02] edge references non-existent source node: x" in P.validate(p)


def test_array_form():
    d = stored()
    nine = [d[k] for k in KEYS[:9]]
    assert P.from_json(json.dumps(nine)).suspension is None
    assert P.from_json(json.dumps(nine + [None])).node_count == 2
    with pytest.raises(ValueError, match="invalid length 8, expected struct Plan with 10 elements"):
        P.from_json(json.dumps(nine[:8]))
    node = d["nodes"]["b"]
    d["nodes"]["b"] = [node[k] for k in ("node_id", "agent_spec", "input_mapping", "state", "instance_id", "optional",
                                         "retry_count")]
    assert P.from_json(json.dumps(d)).get_node("b").optional is True


def without(key):
    d = stored()
    del d[key]
    return json.dumps(d)


def node_with(**changes):
    d = stored()
    d["nodes"]["a"].update(changes)
    return json.dumps(d)


@pytest.mark.parametrize("text, message", [
    (without("created_at"), "^missing field `created_at`"),
    (without("plan_id"), "^missing field `plan_id`"),
    ('{"plan_id":"%s","plan_id":"x"}' % uuid.uuid4(), "^duplicate field `plan_id`"),
    (json.dumps(stored(edges=[{"from": "a", "to": "b", "edge_type": "data"}])), "unknown variant `data`"),
    (node_with(retry_count=-1), "at line 1 column"),
    (node_with(retry_count=1.5), "at line 1 column"),
    (node_with(optional=1), "at line 1 column"),
    (node_with(instance_id="nope"), "at line 1 column"),
    (json.dumps(stored(plan_id="nope")), "at line 1 column"),
    (json.dumps(stored(created_at="2025-13-01T00:00:00Z")), "at line 1 column"),
    (json.dumps(stored(state="Running")), "unknown variant `Running`"),
    (json.dumps(stored(gradient=dict(json.loads(q.PlanGradient().to_json()), budget_flag_threshold=1.5))),
     "threshold budget_flag_threshold = 1.5 outside \\[0.0, 1.0\\] at line 1 column"),
    (json.dumps(stored(envelope={})), "missing field `operational`"),
    (json.dumps(stored()) + "x", "trailing characters"),
    ('"plan"', "at line 1 column"),
    (json.dumps(stored(extra=json.loads("[" * 130 + "]" * 130))), "recursion limit exceeded"),
], ids=["no-created_at", "no-plan_id", "twice", "edge-type", "retry-negative", "retry-float", "optional-int",
        "instance-id", "plan-id", "created-at", "plan-state", "gradient", "envelope", "trailing", "string", "deep"])
def test_refusals(text, message):
    with pytest.raises(ValueError, match=message):
        P.from_json(text)


def test_from_json_argument_type():
    with pytest.raises(TypeError) as info:
        P.from_json(b"{}")
    assert "while processing 's'" in info.value.__notes__
