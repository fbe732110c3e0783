"""Plan, PlanNode and PlanEdge: building a plan, reading it back and validating it."""
import json

import pytest

from quorvel import _quorvel as q

P, N, E = q.Plan, q.PlanNode, q.PlanEdge
SPEC = q.AgentSpec("worker", "Worker")


def plan_of(ids, edges=()):
    p = P("p")
    for i in ids:
        p.add_node(N(i, SPEC))
    for e in edges:
        p.add_edge(e)
    return p


def test_a_new_plan():
    p, other = P("p"), P("p")
    assert (p.node_count, p.edge_count, p.is_empty, p.state.label, p.suspension, p.node_ids()) == \
        (0, 0, True, "Draft", None, [])
    assert len(p.plan_id) == 36 and p.plan_id[14] == "4" and p.plan_id[19] in "89ab"
    assert p.plan_id != other.plan_id
    assert repr(P("my plan")) == "Plan(name=my plan, nodes=0, edges=0, state=Draft)"
    d = json.loads(p.to_json())
    assert d["created_at"] == d["modified_at"]


@pytest.mark.parametrize("ids, edges, expected", [
    ([], [], ["[INV-PLAN-05] plan must have at least one node"]),
    ([], [E.data("a", "a")], ["[INV-PLAN-05] plan must have at least one node"]),
    (["a"], [], []),
    (["a", "b"], [E.data("a", "b")], []),
    (["a", "b"], [E.data("a", "b"), E.data("b", "a")],
     ["[INV-PLAN-01] cycle detected in plan DAG",
      "[INV-PLAN-03] no root node found: every node has incoming Data/Completion edges",
      "[INV-PLAN-04] no leaf node found: every node has outgoing Data/Completion edges"]),
    (["a"], [E.data("x", "y")],
     ["[INV-PLAN-02] edge references non-existent source node: x",
      "[INV-PLAN-02] edge references non-existent target node: y"]),
    (["a", "b"], [E.co_start("a", "a")],
     ["[INV-PLAN-01] self-edge detected: a -> a", "[INV-PLAN-01] cycle detected in plan DAG"]),
    # co-start edges close cycles but do not make roots or leaves
    (["a", "b"], [E.co_start("a", "b"), E.co_start("b", "a")], ["[INV-PLAN-01] cycle detected in plan DAG"]),
    (["a", "b"], [E.completion("a", "b"), E.completion("a", "b")], []),
])
def test_validate(ids, edges, expected):
    p = plan_of(ids, edges)
    assert P.validate(p) == expected
    assert p.state.label == "Draft"


def test_validate_reports_input_mappings():
    p = P("p")
    a, b = N("a", SPEC), N("b", SPEC)
    b.add_input("doc", q.PlanNodeOutput("a", "text"))
    b.add_input("ghost", q.PlanNodeOutput("z", "text"))
    p.add_node(a)
    p.add_node(b)
    p.add_edge(E.co_start("a", "b"))
    found = P.validate(p)
    assert "[INV-PLAN-02] node b input_mapping 'ghost' references non-existent source node: z" in found
    assert "[INV-PLAN-02] node b input_mapping 'doc' from 'a' has no Data/CompletionDependency edge" in found


def test_validate_is_static_and_checks_its_argument():
    p = plan_of(["a"])
    with pytest.raises(TypeError):
        p.validate()
    assert p.validate(p) == []
    with pytest.raises(TypeError) as info:
        P.validate("plan")
    assert "while processing 'plan'" in info.value.__notes__


def test_duplicate_node_changes_nothing():
    p = plan_of(["reviewer"])
    before = json.loads(p.to_json())
    with pytest.raises(ValueError, match="^duplicate node ID: reviewer$"):
        p.add_node(N("reviewer", q.AgentSpec("other", "Other")))
    assert p.node_count == 1
    assert json.loads(p.to_json()) == before


def test_adding_moves_modified_at_only():
    p = P("p")
    d0 = json.loads(p.to_json())
    p.add_node(N("a", SPEC))
    d1 = json.loads(p.to_json())
    p.add_edge(E.data("a", "nowhere"))
    d2 = json.loads(p.to_json())
    assert d0["created_at"] == d1["created_at"] == d2["created_at"]
    assert len({d0["modified_at"], d1["modified_at"], d2["modified_at"]}) == 3


def test_node_ids_sort_by_bytes():
    assert plan_of(["b", "a", "ab", "B", "é", "z"]).node_ids() == ["B", "a", "ab", "b", "z", "é"]


def test_get_node_gives_copies():
    p = P("p")
    early = N("n", SPEC)
    early.add_input("doc", q.PlanNodeOutput("src", "out"))
    p.add_node(early)
    early.add_input("late", q.PlanNodeOutput("src", "other"))
    assert p.get_node("missing") is None
    one, two = p.get_node("n"), p.get_node("n")
    assert one is not two and repr(one) == repr(two)
    one.add_input("x", q.PlanNodeOutput("src", "x"))
    stored = json.loads(p.to_json())["nodes"]["n"]["input_mapping"]
    assert stored == {"doc": {"source_node": "src", "output_key": "out"}}


def test_plan_node():
    n = N("n", SPEC)
    assert (n.node_id, n.state, n.is_terminal, n.retry_count, n.instance_id, n.optional, n.spec_id) == \
        ("n", "Pending", False, 0, None, False, "worker")
    assert repr(N("n", SPEC, optional=True)) == "PlanNode(id=n, state=Pending, optional=true)"
    assert repr(n) == "PlanNode(id=n, state=Pending, optional=false)"
    assert N("", SPEC).node_id == ""
    for bad in (1, 0, "yes", None):
        with pytest.raises(TypeError) as info:
            N("n", SPEC, optional=bad)
        assert "while processing 'optional'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        N("n", "worker")
    assert "while processing 'agent_spec'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        n.add_input("k", ("a", "b"))
    assert "while processing 'source'" in info.value.__notes__


def test_plan_node_keeps_a_copy_of_the_spec():
    spec = q.AgentSpec("s1", "S")
    n = N("n", spec)
    assert n.spec_id == "s1"


@pytest.mark.parametrize("factory, label", [
    (E.data, "DataDependency"), (E.completion, "CompletionDependency"), (E.co_start, "CoStart")])
def test_edges(factory, label):
    e = factory("w", "c")
    assert (e.from_node, e.to_node, e.edge_type) == ("w", "c", label)
    assert repr(e) == f"PlanEdge(w -> c, type={label})"
    assert factory("", "").from_node == ""


def test_edge_has_no_constructor_and_checks_types():
    with pytest.raises(TypeError):
        E("a", "b")
    with pytest.raises(TypeError) as info:
        E.data("a", 2)
    assert "while processing 'to_node'" in info.value.__notes__
    assert repr(E.co_start("a", "a")) == "PlanEdge(a -> a, type=CoStart)"


def test_constructor_arguments():
    with pytest.raises(TypeError) as info:
        P("p", envelope=42)
    assert "while processing 'envelope'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        P("p", gradient={})
    assert "while processing 'gradient'" in info.value.__notes__
    g = q.PlanGradient(retry_budget=5)
    d = json.loads(P("p", envelope=None, gradient=g).to_json())
    assert d["gradient"]["retry_budget"] == 5
    assert json.loads(P("p").to_json())["gradient"] == json.loads(q.PlanGradient().to_json())
    with pytest.raises(TypeError):
        P("p").add_node(E.data("a", "b"))
    with pytest.raises(TypeError):
        P("p").add_edge(N("a", SPEC))


def test_classes_cannot_be_subclassed_and_docstrings():
    for cls in (P, N, E):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    assert P.__text_signature__ == "(name, envelope=None, gradient=None)"
    assert N.__text_signature__ == "(node_id, agent_spec, optional=False)"
    assert P.__doc__.startswith("A directed acyclic graph of agent tasks with dependency edges.")
    assert P.validate.__text_signature__ == "(plan)"
    assert P.get_node.__text_signature__ == "($self, node_id)"
    assert E.data.__text_signature__ == "(from_node, to_node)"
    assert N.add_input.__text_signature__ == "($self, key, source)"
    assert E.__doc__.startswith("A directed dependency between two plan nodes.")
