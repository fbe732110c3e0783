"""NodeRegistry, callback registration, WorkflowBuilder and Workflow."""
import json
import pytest

from quorvel import _quorvel as q


def upper(inputs):
    return {"result": inputs["text"].upper()}


@pytest.fixture
def registry():
    r = q.NodeRegistry()
    r.register_callback("UpperNode", upper, ["text"], ["result"])
    r.register_callback("SinkNode", lambda inputs, ctx: {}, ["text"], [])
    return r


def test_registry_reads(registry):
    assert registry.has_type("UpperNode")
    assert not registry.has_type("uppernode")
    types = registry.list_types()
    assert types == sorted(types)
    assert {"UpperNode", "SinkNode"} <= set(types)
    assert len(registry) == len(types)
    assert repr(registry) == f"NodeRegistry(types={len(types)})"


def test_duplicate_callback_keeps_the_first_and_warns(registry):
    before = len(registry)
    with pytest.warns(RuntimeWarning, match="'UpperNode' is already registered"):
        assert registry.register_callback("UpperNode", lambda i: {}, [], []) is None
    assert len(registry) == before


def test_empty_builder_fails_and_is_consumed(registry):
    b = q.WorkflowBuilder()
    with pytest.raises(RuntimeError, match="^workflow build failed: workflow has no nodes$"):
        b.build(registry)
    assert repr(b) == "WorkflowBuilder(consumed)"
    for call in (lambda: b.add_node("UpperNode", "a"), lambda: b.to_json(), lambda: b.get_node_ids(),
                 lambda: b.build(registry), lambda: b.enable_cycles(True)):
        with pytest.raises(RuntimeError, match=r"^WorkflowBuilder has already been consumed by build\(\)$"):
            call()


def test_unknown_type_is_found_by_build(registry):
    b = q.WorkflowBuilder()
    b.add_node("Nope", "a")
    with pytest.raises(RuntimeError, match="^workflow build failed: unknown node type: Nope$"):
        b.build(registry)


def test_auto_ids_share_one_counter(registry):
    b = q.WorkflowBuilder()
    assert [b.add_node_auto_id("UpperNode"), b.add_node_auto_id("SinkNode"), b.add_node_auto_id("UpperNode"),
            b.add_node_auto_id("JSONTransformNode")] == [
        "upper_node_0", "sink_node_1", "upper_node_2", "j_s_o_n_transform_node_3"]
    again = q.WorkflowBuilder.from_json(b.to_json())
    assert again.add_node_auto_id("UpperNode") == "upper_node_0"


def test_auto_ids_of_builtin_node_names():
    b = q.WorkflowBuilder()
    assert b.add_node_auto_id("NoOpNode") == "no_op_node_0"
    assert b.add_node_auto_id("LogNode") == "log_node_1"


def test_json_round_trip_and_key_order():
    b = q.WorkflowBuilder()
    assert b.to_json() == '{"version":"1.0","nodes":[],"connections":[],"enable_cycles":false}'
    b.add_node("UpperNode", "a", {"z": 1, "b": [None, 1.5]})
    b.connect("a", "result", "b", "text")
    b.enable_cycles(True)
    text = b.to_json()
    assert text == ('{"version":"1.0","nodes":[{"type_name":"UpperNode","node_id":"a","config":{"b":[null,1.5],"z":1}}],'
                    '"connections":[{"source_node":"a","source_output":"result","target_node":"b","target_input":"text"}],'
                    '"enable_cycles":true}')
    assert q.WorkflowBuilder.from_json(text).to_json() == text
    assert repr(b) == "WorkflowBuilder(active)"


@pytest.mark.parametrize("text", ["", "{", '{"version":"1.0"}', "[]x"])
def test_from_json_errors(text):
    with pytest.raises(RuntimeError, match="^deserialization failed: "):
        q.WorkflowBuilder.from_json(text)


def test_get_connections_shape():
    b = q.WorkflowBuilder()
    b.add_connection("a", "out", "b", "in")
    (conn,) = b.get_connections()
    assert list(conn.items()) == [("source", "a"), ("source_output", "out"), ("target", "b"), ("target_input", "in")]


def test_config_conversion_error_adds_nothing():
    b = q.WorkflowBuilder()
    with pytest.raises(TypeError, match="cannot convert Python type 'tuple' to Quorvel Value"):
        b.add_node("UpperNode", "a", {"x": (1,)})
    assert b.get_node_ids() == []


def test_built_workflow(registry):
    b = q.WorkflowBuilder()
    b.add_node("UpperNode", "a", {"k": "v"})
    b.add_node("SinkNode", "b")
    b.connect("a", "result", "b", "text")
    wf = b.build(registry)
    assert repr(wf) == "Workflow(nodes=2, connections=1, levels=2)"
    assert (wf.node_count(), wf.connection_count(), wf.level_count(), wf.has_cycles()) == (2, 1, 2, False)
    definition = wf.to_definition()
    assert definition == json.loads(wf.to_json())
    assert list(definition) == ["version", "nodes", "connections", "enable_cycles"]
    assert definition["nodes"][0] == {"type_name": "UpperNode", "node_id": "a", "config": {"k": "v"}}


def test_build_validation_errors(registry):
    b = q.WorkflowBuilder()
    b.add_node("UpperNode", "a")
    b.add_node("UpperNode", "a")
    with pytest.raises(RuntimeError, match="^workflow build failed: duplicate node ID: a$"):
        b.build(registry)
