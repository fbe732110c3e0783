"""GraphDatabaseNode over the registry's in-memory graph: counter ids, node
removal that keeps the id index right, the MATCH reader and the input
checks."""
import pytest

from datastore_support import Session


@pytest.fixture
def g():
    return Session()


def graph(g, op, **inputs):
    return g.run("GraphDatabaseNode", {"operation": op, **inputs})


def create(g, labels, **props):
    return graph(g, "create_node", labels=labels, properties=props)["node_id"]


def ids(out):
    return [n["id"] for n in out["result"]]


def test_ids_count_from_one_and_are_never_reused(g):
    first = graph(g, "create_node", labels=["Person"])
    assert first == {"result": None, "success": True, "count": 1, "node_id": "node_1"}
    assert create(g, ["Person"]) == "node_2"
    assert graph(g, "delete_node", node_id="node_1") == {"result": True, "success": True, "count": 1}
    assert create(g, ["Person"]) == "node_3"
    assert g.fails("GraphDatabaseNode", {"operation": "delete_node", "node_id": "node_1"}) == \
        "node execution failed: node not found: node_1"


def test_deleting_moves_the_last_node_and_keeps_ids_and_relationships_right(g):
    a, b, c = create(g, ["X"], n="a"), create(g, ["X"], n="b"), create(g, ["X"], n="c")
    graph(g, "delete_node", node_id=a)
    # c moved into a's place: matches list it first, and its id still finds it.
    assert ids(graph(g, "match", labels=["X"])) == [c, b]
    graph(g, "create_relationship", from_id=c, to_id=b, relationship_type="KNOWS")
    graph(g, "create_relationship", from_id=c, to_id=c, relationship_type="SELF")
    graph(g, "delete_node", node_id=c)
    assert ids(graph(g, "match", labels=["X"])) == [b]
    assert graph(g, "match", labels=["X"])["result"][0]["properties"] == {"n": "b"}
    # c is gone for relationships too.
    assert g.fails("GraphDatabaseNode", {"operation": "create_relationship", "from_id": b, "to_id": c,
                                         "relationship_type": "R"}) == \
        f"node execution failed: target node not found: {c}"


def test_relationship_endpoint_errors_name_the_source_first(g):
    a = create(g, ["X"])
    cases = [
        ({"from_id": "nope", "to_id": "nada"}, "source node not found: nope"),
        ({"from_id": a, "to_id": "nada"}, "target node not found: nada"),
    ]
    for ends, message in cases:
        assert g.fails("GraphDatabaseNode", {"operation": "create_relationship", "relationship_type": "R",
                                             **ends}) == "node execution failed: " + message
    assert graph(g, "create_relationship", from_id=a, to_id=a, relationship_type="R",
                 properties={"w": 1})["result"] is True


QUERY_CASES = [
    ("match (n:Person {age: 30})", ["str30"]),
    ("   MATCH (n:Person {age: 30})", ["str30"]),
    ("MATCH (n:Person)", ["str30", "int30", "ann"]),
    ("MATCH (n:person)", []),
    ("MATCHING n:Person", ["str30", "int30", "ann"]),
    ("MATCH (p:Person {name: \"Ann\", city: 'Oslo'}) RETURN p", ["ann"]),
    ("MATCH (n:Person {name}) ", ["str30", "int30", "ann"]),
    ("MATCH (n:Person {time: 10:30})", ["ann"]),
    ("MATCH (n:Person) } {age: 30}", ["str30", "int30", "ann"]),
]


@pytest.mark.parametrize("text,expected", QUERY_CASES)
def test_match_reader(g, text, expected):
    create(g, ["Person"], tag="str30", age="30")
    create(g, ["Person", "Employee"], tag="int30", age=30)
    create(g, ["Employee", "Person"], tag="ann", name="Ann", city="Oslo", time="10:30")
    create(g, [], tag="unlabelled", age="30")
    out = graph(g, "query", query=text)
    assert [n["properties"]["tag"] for n in out["result"]] == expected
    assert out["count"] == len(expected)


@pytest.mark.parametrize("text", ["MATCH (n)", "RETURN 1", "MATCH (n: {a: 1})", "  "])
def test_unsupported_queries(g, text):
    assert g.fails("GraphDatabaseNode", {"operation": "query", "query": text}) == \
        f"node execution failed: unsupported query syntax: {text}"


def test_create_and_match_inputs(g):
    node = create(g, ["Person", 7, "Employee"], age="30")
    assert graph(g, "match", labels=["Employee", "Nope"])["result"] == [
        {"id": node, "labels": ["Person", "Employee"], "properties": {"age": "30"}}]
    assert graph(g, "match", labels=["Person"], filter={"age": 30})["count"] == 0


INPUT_ERRORS = [
    ({}, "missing required input: operation"),
    ({"operation": "MATCH"},
     "invalid input 'operation': expected query, create_node, create_relationship, delete_node, or match, got MATCH"),
    ({"operation": "create_node", "labels": "Person"}, "missing required input: labels"),
    ({"operation": "match", "labels": []}, "missing required input: labels"),
    ({"operation": "match", "labels": [1, "Person"]}, "missing required input: labels"),
    ({"operation": "query", "query": {"q": 1}}, "missing required input: query"),
    ({"operation": "create_relationship", "from_id": "node_1", "to_id": "node_1"},
     "missing required input: relationship_type"),
    ({"operation": "delete_node"}, "missing required input: node_id"),
]


@pytest.mark.parametrize("inputs,message", INPUT_ERRORS)
def test_input_errors(g, inputs, message):
    create(g, ["Person"])
    assert g.fails("GraphDatabaseNode", inputs) == message


def test_graphs_are_per_registry():
    a, b = Session(), Session()
    create(a, ["P"])
    assert create(b, ["P"]) == "node_1"
    assert graph(a, "match", labels=["P"])["count"] == 1
