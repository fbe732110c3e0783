"""EventBridge: execution-event dicts routed as domain events onto the bus."""
import gc
import inspect

import pytest

from quorvel import _quorvel as q
from event_helpers import Recorder, flush

I64_MAX = 2**63 - 1


@pytest.fixture
def bus():
    b = q.InMemoryEventBus()
    yield b
    b.shutdown()


@pytest.mark.parametrize(
    "event_dict, name, payload",
    [
        ({"type": "WorkflowStarted", "run_id": "run-1", "node_count": 5},
         "workflow.started", {"node_count": 5, "run_id": "run-1"}),
        ({"type": "NodeStarted", "node_id": "n1", "type_name": "NoOpNode", "extra": 1},
         "node.started", {"node_id": "n1", "type_name": "NoOpNode"}),
        ({"type": "NodeCompleted", "node_id": "n1", "type_name": "NoOpNode", "duration_ms": 1500},
         "node.completed", {"duration_ms": 1500, "node_id": "n1", "type_name": "NoOpNode"}),
        ({"type": "NodeCompleted", "node_id": "n1", "type_name": "T", "duration_ms": 0},
         "node.completed", {"duration_ms": 0, "node_id": "n1", "type_name": "T"}),
        ({"type": "NodeFailed", "node_id": "n2", "type_name": "T", "error": "bad input"},
         "node.failed", {"error": "bad input", "node_id": "n2", "type_name": "T"}),
        ({"type": "WorkflowCompleted", "run_id": "run-1", "duration_ms": 42, "nodes_executed": 3},
         "workflow.completed", {"duration_ms": 42, "nodes_executed": 3, "run_id": "run-1"}),
        # Beyond the engine's integer range counts clamp and durations
        # saturate instead of wrapping round.
        ({"type": "WorkflowCompleted", "run_id": "r", "duration_ms": 2**64 - 1, "nodes_executed": 2**64 - 1},
         "workflow.completed", {"duration_ms": I64_MAX // 10**6, "nodes_executed": I64_MAX, "run_id": "r"}),
    ],
    ids=["started", "node-started", "node-completed", "zero-duration", "node-failed", "completed", "huge"],
)
def test_routes_each_type_to_its_topic(bus, event_dict, name, payload):
    rec, by_type_name = Recorder(), Recorder()
    bus.subscribe(name, rec)
    bus.subscribe(event_dict["type"], by_type_name)
    bridge = q.EventBridge(bus)
    assert bridge.route_execution_event(event_dict) is None
    [got] = rec.wait_for(1)
    flush(bus)
    assert by_type_name.calls == []
    assert (got["event_type"], got["topic"], got["actor"]) == (name, name, "quorvel-runtime")
    assert got["payload"] == payload and list(got["payload"]) == sorted(payload)
    assert got["correlation_id"] == got["id"] and got["causation_id"] is None
    assert got["schema_version"] == 1 and got["metadata"] == {}


@pytest.mark.parametrize(
    "event_dict, error, text",
    [
        ({}, ValueError, "event dict must have a 'type' key"),
        ({"run_id": "r"}, ValueError, "event dict must have a 'type' key"),
        ({"type": 1}, TypeError, None),
        ({"type": None}, TypeError, None),
        ({"type": "Bogus"}, ValueError, "unknown execution event type: Bogus"),
        ({"type": "nodestarted"}, ValueError, "unknown execution event type: nodestarted"),
        ({"type": "WorkflowFailed", "run_id": "r"}, ValueError, "unknown execution event type: WorkflowFailed"),
        ({"type": "NodeFailed", "node_id": "n", "type_name": "T"}, ValueError, "missing required key: error"),
        ({"type": "NodeFailed", "type_name": "T"}, ValueError, "missing required key: node_id"),
        ({"type": "WorkflowStarted", "node_count": 1}, ValueError, "missing required key: run_id"),
        ({"type": "WorkflowCompleted", "run_id": "r", "duration_ms": 1}, ValueError,
         "missing required key: nodes_executed"),
        ({"type": "NodeCompleted", "node_id": "n", "type_name": "T", "duration_ms": -1}, OverflowError, None),
        ({"type": "WorkflowStarted", "run_id": "r", "node_count": 2**64}, OverflowError, None),
        ({"type": "NodeCompleted", "node_id": "n", "type_name": "T", "duration_ms": 1.5}, TypeError, None),
        ({"type": "NodeCompleted", "node_id": "n", "type_name": "T", "duration_ms": None}, TypeError, None),
        ({"type": "NodeStarted", "node_id": 7, "type_name": "T"}, TypeError, None),
        # The first bad key decides, in the table's order.
        ({"type": "WorkflowCompleted", "run_id": 1, "nodes_executed": -1}, TypeError, None),
    ],
)
def test_invalid_dicts_raise_and_publish_nothing(bus, event_dict, error, text):
    rec = Recorder()
    for topic in ("workflow.started", "node.started", "node.completed", "node.failed", "workflow.completed"):
        bus.subscribe(topic, rec)
    bridge = q.EventBridge(bus)
    with pytest.raises(error) as info:
        bridge.route_execution_event(event_dict)
    if text is not None:
        assert str(info.value) == text
    flush(bus)
    assert rec.calls == []


def test_argument_types():
    with pytest.raises(TypeError):
        q.EventBridge(None)
    with pytest.raises(TypeError):
        q.EventBridge(q.DomainEvent("e", "t", "a"))
    bridge = q.EventBridge(q.InMemoryEventBus())
    with pytest.raises(TypeError):
        bridge.route_execution_event([("type", "NodeStarted")])
    with pytest.raises(TypeError):
        bridge.route_execution_event()
    assert str(inspect.signature(bridge.route_execution_event)) == "(event_dict)"


def test_repr_follows_the_bus():
    bus = q.InMemoryEventBus()
    bridge = q.EventBridge(bus)
    assert repr(bridge) == "EventBridge { bus_subscriptions: 0 }"
    a = bus.subscribe("x", print)
    bus.subscribe("y", print)
    assert repr(bridge) == "EventBridge { bus_subscriptions: 2 }"
    bus.unsubscribe(a)
    assert repr(bridge) == "EventBridge { bus_subscriptions: 1 }"
    bus.shutdown()
    assert repr(bridge) == "EventBridge { bus_subscriptions: 0 }"


def test_shut_down_bus_refuses_only_after_the_dict_is_read():
    bus = q.InMemoryEventBus()
    bridge = q.EventBridge(bus)
    bus.shutdown()
    with pytest.raises(ValueError, match="^missing required key: type_name$"):
        bridge.route_execution_event({"type": "NodeStarted", "node_id": "n"})
    with pytest.raises(RuntimeError, match="^bus shutdown$"):
        bridge.route_execution_event({"type": "NodeStarted", "node_id": "n", "type_name": "T"})


def test_bridge_keeps_the_bus_working_after_the_bus_object_goes():
    bus = q.InMemoryEventBus()
    rec = Recorder()
    bus.subscribe("node.started", rec)
    bridge = q.EventBridge(bus)
    other = q.EventBridge(bus)
    del bus
    gc.collect()
    bridge.route_execution_event({"type": "NodeStarted", "node_id": "a", "type_name": "T"})
    other.route_execution_event({"type": "NodeStarted", "node_id": "b", "type_name": "T"})
    calls = rec.wait_for(2)
    assert sorted(c["payload"]["node_id"] for c in calls) == ["a", "b"]
    assert repr(bridge) == "EventBridge { bus_subscriptions: 1 }"
