"""What a Vorda reports of its registrations, its health and its state, and
the dependency-override snapshot, clear and context manager."""
import gc
import sys
import weakref

import pytest

from log_support import run_logged
from quorvel import _quorvel as q

GUARD = ("Vorda.start() has been called; this Vorda instance is no longer mutable. Construct a new Vorda() to "
         "register additional handlers, plugins, or routes.")

COUNTS = ["handler_count", "extract_handler_count", "endpoint_count", "plugin_count", "custom_router_count",
          "ws_route_count", "sse_route_count", "scheduled_task_count", "workflow_count"]
GUARDED = COUNTS + ["plugin_names", "list_workflows", "get_registered_handlers", "health_check",
                    "monitoring_config", "event_bus"]


def consumed():
    v = q.Vorda()
    q._vorda_take_core(v)
    return v


def workflow():
    b = q.WorkflowBuilder()
    b.add_node("NoOpNode", "n0")
    return b.build(q.NodeRegistry())


class Plugin:
    def __init__(self, name):
        self._name = name

    def name(self):
        return self._name

    def on_register(self):
        pass


def test_fresh_vorda_reports_nothing():
    v = q.Vorda()
    assert {name: getattr(v, name)() for name in COUNTS} == dict.fromkeys(COUNTS, 0)
    assert v.plugin_names() == [] and v.list_workflows() == [] and v.get_registered_handlers() == []
    health = v.health_check()
    assert health == {"status": "ok", "handlers": 0} and list(health) == ["status", "handlers"]
    assert v.monitoring_config() is None and v.state() is None and v.dependency_overrides() == {}


def test_counts_follow_registrations():
    v = q.Vorda()
    v.handler("plain", lambda d: d)
    v.handler("described", lambda d: d, [q.HandlerParam("a"), q.HandlerParam("b"), q.HandlerParam("c")], "docs")
    v.handler_extract("ex", lambda body: body)
    v.endpoint("/api/e", [q.HttpMethod.post()], lambda d: d)
    v.add_plugin(Plugin("first"))
    v.add_plugin(Plugin("second"))
    v.register_workflow("w1", workflow())
    v.register_workflow("w2", workflow())
    v.register_websocket("/ws", lambda i, m: None)
    v.register_sse("/sse", lambda c: [])
    got = {name: getattr(v, name)() for name in COUNTS}
    assert got == {"handler_count": 2, "extract_handler_count": 1, "endpoint_count": 1, "plugin_count": 2,
                   "custom_router_count": 0, "ws_route_count": 1, "sse_route_count": 1, "scheduled_task_count": 0,
                   "workflow_count": 2}
    assert v.plugin_names() == ["first", "second"]
    assert sorted(v.list_workflows()) == ["w1", "w2"]
    handlers = v.get_registered_handlers()
    assert handlers == [{"name": "plain", "description": None, "param_count": 0},
                        {"name": "described", "description": "docs", "param_count": 3}]
    assert [list(h) for h in handlers] == [["name", "description", "param_count"]] * 2
    assert v.health_check() == {"status": "ok", "handlers": 2}


def test_monitoring_config_is_a_copy():
    v = q.Vorda()
    given = q.MonitoringConfig(metrics=False, health_path="/hz")
    v.set_monitoring_config(given)
    got = v.monitoring_config()
    assert got is not given and got is not v.monitoring_config()
    assert (got.metrics, got.audit, got.health_path, got.metrics_path, got.metrics_allow_unauthenticated) == \
        (False, True, "/hz", "/metrics", False)


def test_consumed_vorda_guards_its_reads():
    v = consumed()
    for name in GUARDED:
        with pytest.raises(RuntimeError) as info:
            getattr(v, name)()
        assert str(info.value) == GUARD, name
    assert v.state() is None and v.dependency_overrides() == {}
    assert v.clear_dependency_overrides() is None


def test_state_is_the_object_bound_now():
    state = object()
    v = q.Vorda(state=state)
    assert v.state() is state
    other = []
    v.set_state(other)
    assert v.state() is other
    q._vorda_take_core(v)
    assert v.state() is other


def real():
    return "real"


def test_dependency_overrides_snapshot_and_clear():
    v = q.Vorda()
    fake = lambda: "fake"  # noqa: E731
    v.set_dependency_override(real, fake)
    snap = v.dependency_overrides()
    assert snap == {id(real): fake}
    snap[1] = fake
    assert v.dependency_overrides() == {id(real): fake}
    base = sys.getrefcount(fake)
    assert v.clear_dependency_overrides() is None
    assert v.dependency_overrides() == {} and sys.getrefcount(fake) == base - 1
    assert v.clear_dependency_override(real) is False


def test_a_dropped_dependable_keeps_its_override_until_cleared():
    v = q.Vorda()

    def dependable():
        return 1
    watch = weakref.ref(dependable)
    key = id(dependable)
    v.set_dependency_override(dependable, print)
    with v.override(dependable, len):
        pass
    del dependable
    gc.collect()
    # Held by the map: its id cannot pass to a new object meanwhile.
    assert watch() is not None and v.dependency_overrides() == {key: print}
    v.clear_dependency_overrides()
    gc.collect()
    assert watch() is None


def test_override_enter_and_nesting():
    v = q.Vorda()
    f1, f2 = (lambda: 1), (lambda: 2)
    outer = v.override(real, f1)
    with outer as entered:
        assert entered is outer
        assert v.dependency_overrides() == {id(real): f1}
        with v.override(real, f2):
            assert v.dependency_overrides() == {id(real): f2}
        assert v.dependency_overrides() == {id(real): f1}
    assert v.dependency_overrides() == {}
    with pytest.raises(RuntimeError) as info:
        outer.__enter__()
    assert str(info.value) == ("vorda.override(...) context manager already entered; construct a fresh override() "
                               "per with-block.")
    assert v.dependency_overrides() == {}
    v.set_dependency_override(real, f2)
    with v.override(real, f1):
        assert v.dependency_overrides() == {id(real): f1}
    assert v.dependency_overrides() == {id(real): f2}


def test_override_works_after_start():
    v = consumed()
    with v.override(real, print):
        assert v.dependency_overrides() == {id(real): print}
    assert v.dependency_overrides() == {}


def test_clear_and_enter_log_at_debug():
    out, lines = run_logged(
        "from quorvel import _quorvel as q\n"
        "v = q.Vorda()\n"
        "def real(): pass\n"
        "v.clear_dependency_overrides()\n"
        "v.set_dependency_override(real, print)\n"
        "v.set_dependency_override(len, print)\n"
        "v.clear_dependency_overrides()\n"
        "with v.override(real, print):\n"
        "    pass\n"
        "print(id(real))\n", level="debug")
    clears = [line for line in lines if "_quorvel::vorda: vorda.dependency_overrides.clear" in line]
    assert len(clears) == 2
    assert "cleared=0" in clears[0] and "cleared=2" in clears[1]
    enters = [line for line in lines if "_quorvel::vorda: vorda.override.enter" in line]
    assert len(enters) == 1 and f"dep_key={out.strip()}" in enters[0]


def test_docs_name_the_signatures():
    assert q.Vorda.handler_count.__doc__.startswith("Returns the number of registered handlers.")
    assert q.Vorda.clear_dependency_overrides.__doc__ == "Remove every active dependency override."
    assert q.Vorda.handler_count.__text_signature__ == "($self)"
    assert q._VordaOverride.__enter__.__doc__.startswith(
        "Install the override; capture any prior override for restoration.")
