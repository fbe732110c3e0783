"""Composed plans, recomposition actions and results: constructors, their
JSON forms in both directions, and the text rules of edge types and
recovery strategies."""
import json
import random

import pytest

from quorvel import _quorvel as q

P = q.OrchComposedPlan
A = q.OrchRecompositionAction
R = q.OrchRecompositionResult

EMPTY = '{"name":"p","nodes":[],"edges":[]}'
ONE_NODE = ('{"name":"p","nodes":[{"node_id":"fetch","subtask_index":0,"description":"search","optional":false}],'
            '"edges":[]}')
FULL = ('{"name":"r\u00e9","nodes":[{"node_id":"a","subtask_index":0,"description":"x\\"y","optional":false},'
        '{"node_id":"b","subtask_index":18446744073709551615,"description":"","optional":true}],'
        '"edges":[{"from":"a","to":"b","edge_type":"data_dependency"},'
        '{"from":"b","to":"z","edge_type":"completion_dependency"}]}')


@pytest.mark.parametrize("text, expected", [
    (EMPTY, EMPTY),
    (ONE_NODE, ONE_NODE),
    (FULL, FULL),
    (EMPTY + " \n\t\r", EMPTY),
    ('{"name":"p","nodes":[],"edges":[],"extra":{"x":[1,2]}}', EMPTY),
    ('{"edges":[],"nodes":[],"name":"p"}', EMPTY),
    ('["p",[["a",1,"d",true]],[["a","a",{"completion_dependency":null}]]]',
     '{"name":"p","nodes":[{"node_id":"a","subtask_index":1,"description":"d","optional":true}],'
     '"edges":[{"from":"a","to":"a","edge_type":"completion_dependency"}]}'),
])
def test_plan_json_round_trip(text, expected):
    plan = P.from_json(text)
    assert plan.to_json() == expected
    assert P.from_json(plan.to_json()).to_json() == expected


@pytest.mark.parametrize("text, fault", [
    ('{"name":"p","nodes":[{"node_id":"a","subtask_index":0,"description":"d"}],"edges":[]}',
     "missing field `optional`"),
    ('{"name":"p","nodes":[],"edges":[{"from":"a","to":"b"}]}', "missing field `edge_type`"),
    ('{"name":"p","nodes":[]}', "missing field `edges`"),
    ('{"name":"p","name":"q","nodes":[],"edges":[]}', "duplicate field `name`"),
    ('{"name":"p","nodes":[],"edges":[{"from":"a","to":"b","edge_type":"completion"}]}', "unknown variant"),
    ('{"name":"p","nodes":[],"edges":[{"from":"a","to":"b","edge_type":"Data_Dependency"}]}', "unknown variant"),
    ('{"name":"p","nodes":[{"node_id":"a","subtask_index":-1,"description":"d","optional":false}],"edges":[]}',
     "invalid value"),
    ('{"name":"p","nodes":[{"node_id":"a","subtask_index":1.5,"description":"d","optional":false}],"edges":[]}',
     "invalid type"),
    (EMPTY + " x", "trailing characters"),
    ('["p",[]]', "struct ComposedPlan with 3 elements"),
    ('["p",[],[],1]', "struct ComposedPlan with 3 elements"),
    ('{"name":"p","nodes":[["a",0,"d"]],"edges":[]}', "struct ComposedNode with 4 elements"),
    ('{"name":"p","nodes":[],"edges":[["a","b"]]}', "struct ComposedEdge with 3 elements"),
    ("", ""),
])
def test_plan_from_json_refusals(text, fault):
    with pytest.raises(ValueError) as info:
        P.from_json(text)
    message = str(info.value)
    assert message.startswith("JSON error: ") and fault in message and "column" in message


def test_plan_from_json_makes_no_graph_check():
    plan = P.from_json('{"name":"p","nodes":[{"node_id":"a","subtask_index":0,"description":"d","optional":false},'
                       '{"node_id":"a","subtask_index":0,"description":"d","optional":false}],'
                       '"edges":[{"from":"a","to":"z","edge_type":"data_dependency"},'
                       '{"from":"z","to":"a","edge_type":"data_dependency"}]}')
    assert [n.node_id for n in plan.nodes] == ["a", "a"] and len(plan.edges) == 2


def test_plan_constructor_and_getters():
    nodes = [q.OrchComposedNode("fetch", 0, "search"), q.OrchComposedNode("sum", 1, "summarise", True)]
    edges = [q.OrchComposedEdge("fetch", "sum"), q.OrchComposedEdge("fetch", "sum", "Completion")]
    plan = P("release", nodes, tuple(edges))
    assert repr(plan) == "OrchComposedPlan('release', 2 nodes, 2 edges)"
    assert [(n.node_id, n.subtask_index, n.description, n.optional) for n in plan.nodes] == [
        ("fetch", 0, "search", False), ("sum", 1, "summarise", True)]
    assert [(e.from_node, e.to_node, e.edge_type.name) for e in plan.edges] == [
        ("fetch", "sum", "data_dependency"), ("fetch", "sum", "completion_dependency")]
    assert plan.nodes[0] is not plan.nodes[0]
    assert repr(nodes[0]) == "OrchComposedNode('fetch', optional=false)"
    assert repr(edges[0]) == "OrchComposedEdge(fetch -> sum)"
    assert json.loads(plan.to_json())["edges"][1]["edge_type"] == "completion_dependency"


@pytest.mark.parametrize("args, exc", [
    (("p", "nodes", []), TypeError),
    (("p", [], "edges"), TypeError),
    (("p", [q.OrchComposedEdge("a", "b")], []), TypeError),
    (("p", None, []), TypeError),
    ((1, [], []), TypeError),
])
def test_plan_constructor_refusals(args, exc):
    with pytest.raises(exc):
        P(*args)


@pytest.mark.parametrize("text, name", [
    ("data", "data_dependency"), ("DATA", "data_dependency"), ("Data_Dependency", "data_dependency"),
    ("completion", "completion_dependency"), ("Completion_Dependency", "completion_dependency"),
])
def test_edge_type_text_rule(text, name):
    assert q.OrchComposedEdgeType(text).name == name
    assert repr(q.OrchComposedEdgeType(text)) == f"OrchComposedEdgeType('{name}')"
    assert q.OrchComposedEdge("a", "b", text).edge_type.name == name


@pytest.mark.parametrize("text", ["sequential", "co_start", "Data ", ""])
def test_edge_type_refused(text):
    with pytest.raises(ValueError, match=f"^unknown edge type: '{text}'$"):
        q.OrchComposedEdgeType(text)
    with pytest.raises(ValueError, match=f"^unknown edge type: '{text}'$"):
        q.OrchComposedEdge("a", "b", text)


def test_edge_refuses_none_and_enum_objects_and_negative_index():
    with pytest.raises(TypeError):
        q.OrchComposedEdge("a", "b", None)
    with pytest.raises(TypeError):
        q.OrchComposedEdge("a", "b", q.OrchComposedEdgeType("data"))
    with pytest.raises(OverflowError):
        q.OrchComposedNode("a", -1, "d")


# --- recomposition -------------------------------------------------------------

ACTIONS = [
    (lambda: A.retry_node("n1"), "retry_node", '{"type":"retry_node","node_id":"n1"}'),
    (lambda: A.replace_node("n1", "better", ["c1", "c2"]), "replace_node",
     '{"type":"replace_node","old_node_id":"n1","new_description":"better","new_capabilities":["c1","c2"]}'),
    (lambda: A.skip_node("n1", "optional"), "skip_node", '{"type":"skip_node","node_id":"n1","reason":"optional"}'),
    (lambda: A.add_node("fetch", [], []), "add_node",
     '{"type":"add_node","description":"fetch","capabilities":[],"depends_on":[]}'),
    (lambda: A.remove_node(""), "remove_node", '{"type":"remove_node","node_id":""}'),
    (lambda: A.abort_plan("no way"), "abort_plan", '{"type":"abort_plan","reason":"no way"}'),
]


@pytest.mark.parametrize("make, tag, text", ACTIONS)
def test_action_factories_and_json(make, tag, text):
    a = make()
    assert a.action_type == tag and repr(a) == f"OrchRecompositionAction('{tag}')"
    assert a.to_json() == text
    assert A.from_json(text).to_json() == text
    moved = json.loads(text)
    reordered = json.dumps(dict(reversed(list(moved.items()))))
    assert A.from_json(reordered).to_json() == text


@pytest.mark.parametrize("text, fault", [
    ('{"type":"retry","node_id":"n"}',
     "unknown variant `retry`, expected one of `retry_node`, `replace_node`, `skip_node`, `add_node`, "
     "`remove_node`, `abort_plan`"),
    ('{"node_id":"n"}', "missing field `type`"),
    ('{"type":"skip_node","node_id":"n"}', "missing field `reason`"),
    ('{"type":"retry_node","node_id":"n","node_id":"m"}', "duplicate field `node_id`"),
    ('["retry_node"]', "invalid length 0, expected struct variant RecompositionAction::RetryNode with 1 element"),
    ('["skip_node","n"]', "invalid length 1, expected struct variant RecompositionAction::SkipNode with 2 elements"),
    ('["skip_node","n","r","x"]',
     "invalid length 3, expected struct variant RecompositionAction::SkipNode with 2 elements"),
    ("[]", "missing field `type`"),
    ('"retry_node"', "invalid type: string \"retry_node\", expected internally tagged enum RecompositionAction"),
    ("7", "invalid type: integer `7`, expected internally tagged enum RecompositionAction"),
])
def test_action_from_json_refusals(text, fault):
    with pytest.raises(ValueError, match="^JSON error: ") as info:
        A.from_json(text)
    assert fault in str(info.value)


@pytest.mark.parametrize("text, written", [
    ('["retry_node","a"]', '{"type":"retry_node","node_id":"a"}'),
    (' [ "add_node" , "v", ["s"], [] ] ', '{"type":"add_node","description":"v","capabilities":["s"],"depends_on":[]}'),
    ('{"node_id":"a","type":"remove_node"}', '{"type":"remove_node","node_id":"a"}'),
    ('{"type":"remove_node","node_id":"a","reason":"x"}', '{"type":"remove_node","node_id":"a"}'),
])
def test_action_other_accepted_forms(text, written):
    assert A.from_json(text).to_json() == written


def test_action_has_no_constructor():
    with pytest.raises(TypeError):
        A()


RESULT = ('{"strategy":"RESTRUCTURE","description":"fix","actions":[{"type":"remove_node","node_id":"a"},'
          '{"type":"add_node","description":"b2","capabilities":["x"],"depends_on":["a"]}]}')


def test_result_round_trip_and_getters():
    r = R.from_json(RESULT)
    assert r.to_json() == RESULT
    assert repr(r) == "OrchRecompositionResult(strategy='restructure', 2 actions)"
    assert (r.strategy.name, r.description, [a.action_type for a in r.actions]) == (
        "restructure", "fix", ["remove_node", "add_node"])
    built = R("Restructure", "fix", r.actions)
    assert built.to_json() == RESULT
    assert R.from_json('["ABORT","x",[]]').to_json() == '{"strategy":"ABORT","description":"x","actions":[]}'


@pytest.mark.parametrize("text, fault", [
    ('{"strategy":"retry","description":"","actions":[]}', "unknown variant `retry`"),
    ('{"strategy":"RETRY","description":""}', "missing field `actions`"),
    ('{"strategy":"RETRY","description":"","actions":[{"type":"x"}]}', "unknown variant `x`"),
    ('["RETRY",""]', "struct RecompositionResult with 3 elements"),
])
def test_result_from_json_refusals(text, fault):
    with pytest.raises(ValueError, match="^JSON error: ") as info:
        R.from_json(text)
    assert fault in str(info.value)


@pytest.mark.parametrize("text, name", [("retry", "retry"), ("Skip", "skip"), ("RESTRUCTURE", "restructure"),
                                        ("Abort", "abort"), ("replace", "replace")])
def test_recovery_strategy_text_rule(text, name):
    s = q.OrchRecoveryStrategy(text)
    assert (s.name, str(s), repr(s)) == (name, name, f"OrchRecoveryStrategy('{name}')")


@pytest.mark.parametrize("text", ["pause", "retry ", ""])
def test_recovery_strategy_refused(text):
    with pytest.raises(ValueError, match=f"^unknown recovery strategy: '{text}'$"):
        q.OrchRecoveryStrategy(text)
    with pytest.raises(ValueError, match=f"^unknown recovery strategy: '{text}'$"):
        R(text, "", [])


def test_result_refuses_foreign_actions():
    with pytest.raises(TypeError):
        R("retry", "", ["retry_node"])
    with pytest.raises(TypeError):
        R("retry", "", "abc")


def test_mutated_texts_raise_only_value_error():
    rng = random.Random(7)
    seeds = [(P.from_json, FULL), (R.from_json, RESULT), (A.from_json, ACTIONS[1][2]),
             (q.OrchDesignedAgentSpec.from_json, '{"name":"n","description":"d","capabilities":["a"],"tool_ids":[]}')]
    alphabet = '{}[]",:0123456789-.eE\\ntruefalsnul \x00\u00e9'
    for read, seed in seeds:
        for _ in range(400):
            chars = list(seed)
            for _ in range(rng.randint(1, 4)):
                i = rng.randrange(len(chars))
                op = rng.randrange(3)
                if op == 0:
                    del chars[i]
                elif op == 1:
                    chars.insert(i, rng.choice(alphabet))
                else:
                    chars[i] = rng.choice(alphabet)
            try:
                read("".join(chars))
            except ValueError as e:
                assert str(e).startswith("JSON error: ")
