"""The composed-plan classes as Python sees them: docs, conversions,
read-only properties and independence of copies."""
import numpy as np
import pytest

from quorvel import _quorvel as q

N, E, T, P = q.OrchComposedNode, q.OrchComposedEdge, q.OrchComposedEdgeType, q.OrchComposedPlan


def test_class_shape():
    for cls, doc in [
        (T, 'Edge type in a composed plan.\n\nValues: ``"data_dependency"``, ``"completion_dependency"``.'),
        (E, "An edge in a composed plan."),
        (N, "A node in a composed plan."),
        (P, "A composed plan with nodes and edges."),
    ]:
        assert (cls.__module__, cls.__qualname__, cls.__doc__) == ("builtins", cls.__name__, doc)
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


@pytest.mark.parametrize(
    "obj, attr, value",
    [
        (N("a", 0, "d"), "optional", True),
        (N("a", 0, "d"), "node_id", "b"),
        (N("a", 0, "d"), "anything", 1),
        (E("a", "b"), "to_node", "c"),
        (T("data"), "name", "completion_dependency"),
        (P("p", [], []), "name", "q"),
    ],
)
def test_assignment_is_refused(obj, attr, value):
    with pytest.raises(AttributeError):
        setattr(obj, attr, value)


class Index:
    def __index__(self):
        return 5


@pytest.mark.parametrize(
    "args, result",
    [
        (("a", 2**64 - 1, "d"), (2**64 - 1, False)),
        (("a", Index(), "d"), (5, False)),
        (("a", True, "d"), (1, False)),
        (("a", 0, "d", True), (0, True)),
        (("a", 0, "d", np.bool_(True)), (0, True)),
        (("a", 0, "d", np.bool_(False)), (0, False)),
    ],
)
def test_node_conversions(args, result):
    n = N(*args)
    assert (n.subtask_index, n.optional) == result


@pytest.mark.parametrize(
    "args, exc, name",
    [
        (("fetch", -1, "d"), OverflowError, "subtask_index"),
        (("fetch", 2**64, "d"), OverflowError, "subtask_index"),
        (("fetch", 1.5, "d"), TypeError, "subtask_index"),
        (("fetch", "1", "d"), TypeError, "subtask_index"),
        (("fetch", 0, "d", 1), TypeError, "optional"),
        (("fetch", 0, "d", None), TypeError, "optional"),
        ((None, 0, "d"), TypeError, "node_id"),
    ],
)
def test_node_refusals(args, exc, name):
    with pytest.raises(exc) as info:
        N(*args)
    assert f"while processing '{name}'" in info.value.__notes__


def test_keywords_and_copies():
    node = N(node_id="fetch", subtask_index=3, description="d", optional=True)
    edge = E(from_node="fetch", to_node="report", edge_type="completion")
    one, two = P("one", [node], [edge]), P(name="two", nodes=(node,), edges=[edge, edge])
    assert repr(two) == "OrchComposedPlan('two', 1 nodes, 2 edges)"
    listed = one.nodes
    listed.append(node)
    assert len(one.nodes) == 1 and one.nodes is not one.nodes and one.edges[0] is not one.edges[0]
    assert one.to_json() == (
        '{"name":"one","nodes":[{"node_id":"fetch","subtask_index":3,"description":"d","optional":true}],'
        '"edges":[{"from":"fetch","to":"report","edge_type":"completion_dependency"}]}'
    )
    assert repr(E("a", "b")) == "OrchComposedEdge(a -> b)"
    assert repr(N("fetch", 0, "d", True)) == "OrchComposedNode('fetch', optional=true)"
    assert N("a", 0, "d") != N("a", 0, "d")


def test_from_json_edge_forms():
    base = '{"name":"p","nodes":[],"edges":[%s]}'
    for edge in ['["a","b","data_dependency"]', '{"edge_type":{"data_dependency":null},"to":"b","from":"a"}',
                 '{"from":"a","to":"b","edge_type":"data_dependency","priority":1}']:
        assert P.from_json(base % edge).edges[0].edge_type.name == "data_dependency"
    with pytest.raises(ValueError) as info:
        P.from_json(base % '{"from":"a","to":"b","edge_type":"data"}')
    assert "unknown variant `data`, expected `data_dependency` or `completion_dependency`" in str(info.value)
    with pytest.raises(ValueError) as info:
        P.from_json('{"name":"p","nodes":[{"node_id":"a","subtask_index":0,"description":"d"}],"edges":[]}')
    assert str(info.value).startswith("JSON error: missing field `optional` at line 1 column ")
