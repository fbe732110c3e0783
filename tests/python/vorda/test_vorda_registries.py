"""The registries a program holds beside a Vorda: WorkflowRegistry (named
workflows run on a Runtime), PluginManager (Python plug-ins with load order,
dependencies and health) and BackgroundServiceRegistry."""
import re
import sys
import threading
import time

import pytest

from quorvel import _quorvel as q


class Nodes:
    """A node registry with "Fail" (raises) and "Held" (waits for `gate`,
    having set `started`)."""

    def __init__(self):
        self.registry = q.NodeRegistry()
        self.gate, self.started = threading.Event(), threading.Event()


@pytest.fixture
def nodes():
    kit = Nodes()
    r = kit.registry
    r.register_callback("Fail", lambda i: 1 / 0, ["x"], ["y"])

    def held(i):
        kit.started.set()
        kit.gate.wait(30)
        return {"y": 1}

    r.register_callback("Held", held, ["x"], ["y"])
    return kit


def chain(nodes, n, node_type="NoOpNode"):
    nodes = nodes.registry if isinstance(nodes, Nodes) else nodes
    b = q.WorkflowBuilder()
    for i in range(n):
        b.add_node(node_type, f"n{i}")
        if i and node_type == "NoOpNode":
            b.connect(f"n{i - 1}", "data", f"n{i}", "data")
    return b.build(nodes)


RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00$")


# WorkflowRegistry -------------------------------------------------------------

def test_a_new_workflow_registry():
    r = q.WorkflowRegistry()
    assert r.list() == [] and len(r) == 0 and r.count() == 0
    assert repr(r) == "WorkflowRegistry(count=0)"
    assert r.get("w") is None and r.contains("w") is False
    assert q.WorkflowRegistry.__doc__.startswith("Registry for storing, retrieving, and executing named workflows.")


def test_register_describes_and_keeps_the_first_entry(nodes):
    r = q.WorkflowRegistry()
    wf = chain(nodes, 3)
    assert r.register("w", wf) is None
    got = r.get("w")
    assert list(got) == ["name", "description", "registered_at", "node_count"]
    assert got["name"] == "w" and got["description"] is None and got["node_count"] == 3
    assert RFC3339.match(got["registered_at"]), got["registered_at"]
    with pytest.raises(RuntimeError) as e:
        r.register("w", chain(nodes, 1), "second")
    assert str(e.value) == "duplicate handler name: workflow 'w' is already registered"
    assert r.get("w") == got
    r.register("W", chain(nodes, 1), description="upper")
    assert r.get("W")["description"] == "upper"
    assert sorted(r.list()) == ["W", "w"] and len(r) == 2 and repr(r) == "WorkflowRegistry(count=2)"


def test_remove_then_not_found(nodes):
    r = q.WorkflowRegistry()
    with pytest.raises(RuntimeError) as e:
        r.remove("x")
    assert str(e.value) == "handler not found: Workflow 'x' not found in registry"
    r.register("", chain(nodes, 1))
    assert r.contains("") and r.remove("") is None and not r.contains("")
    with pytest.raises(RuntimeError, match="^handler not found: Workflow '' not found in registry$"):
        r.remove("")


@pytest.mark.parametrize("call, param", [
    (lambda r, wf: r.register(1, wf), "name"),
    (lambda r, wf: r.register("w", "not a workflow"), "workflow"),
    (lambda r, wf: r.register("w", wf, description=2), "description"),
    (lambda r, wf: r.get(None), "name"),
    (lambda r, wf: r.execute("w", object()), "runtime"),
    (lambda r, wf: r.execute("w", q.Runtime(q.NodeRegistry()), inputs=[1]), "inputs"),
])
def test_arguments_are_checked_before_anything_runs(nodes, call, param):
    r = q.WorkflowRegistry()
    with pytest.raises(TypeError) as e:
        call(r, chain(nodes, 1))
    assert f"while processing '{param}'" in "".join(getattr(e.value, "__notes__", []))
    assert r.count() == 0


def test_execute_runs_the_workflow_as_the_runtime_does(nodes):
    r = q.WorkflowRegistry()
    rt = q.Runtime(nodes.registry)
    wf = chain(nodes, 3)
    r.register("w", wf)
    got = r.execute("w", rt, {"data": {"k": [1, 2]}})
    assert list(got) == ["results", "run_id", "metadata"]
    assert got["results"] == rt.execute(wf, {"data": {"k": [1, 2]}})["results"]
    assert set(got["results"]) == {"n0", "n1", "n2"}
    assert list(got["metadata"]) == ["duration_ms", "nodes_executed", "levels_executed"]
    assert got["metadata"]["nodes_executed"] == 3 and got["metadata"]["levels_executed"] == 3
    assert isinstance(got["metadata"]["duration_ms"], int) and got["metadata"]["duration_ms"] >= 0
    assert isinstance(got["run_id"], str) and got["run_id"] != r.execute("w", rt)["run_id"]
    assert r.execute("w", rt, inputs=None)["results"]["n0"] == {}


def test_execute_failures(nodes):
    r = q.WorkflowRegistry()
    rt = q.Runtime(nodes.registry)
    with pytest.raises(RuntimeError) as e:
        r.execute("nope", rt)
    assert str(e.value) == "handler not found: Workflow 'nope' not found in registry"
    r.register("bad", chain(nodes, 1, "Fail"))
    with pytest.raises(RuntimeError) as e:
        r.execute("bad", rt, {"x": 1})
    assert str(e.value) == "execution error: node 'n0' failed"


def test_changes_wait_for_no_run_and_lookups_go_on(nodes):
    r = q.WorkflowRegistry()
    rt = q.Runtime(nodes.registry)
    r.register("held", chain(nodes, 1, "Held"))
    r.register("quick", chain(nodes, 2))
    out = {}
    runner = threading.Thread(target=lambda: out.setdefault("held", r.execute("held", rt, {"x": 1})))
    runner.start()
    try:
        assert nodes.started.wait(30)
        for change in (lambda: r.register("other", chain(nodes, 1)), lambda: r.remove("quick")):
            with pytest.raises(RuntimeError, match="^Already borrowed$"):
                change()
        assert r.contains("held") and r.get("quick")["node_count"] == 2 and len(r) == 2
        assert r.execute("quick", rt)["metadata"]["nodes_executed"] == 2
    finally:
        nodes.gate.set()
        runner.join(30)
    assert out["held"]["results"] == {"n0": {"y": 1}}
    r.remove("quick")
    assert r.list() == ["held"]


# Plug-ins ---------------------------------------------------------------------

class Plugin:
    def __init__(self, name, deps=None, log=None, **hooks):
        self._name, self._deps, self.log = name, deps, log if log is not None else []
        for hook, body in hooks.items():
            setattr(self, hook, body)

    def name(self):
        return self._name

    def on_register(self):
        self.log.append(("register", self._name))


def with_deps(p, deps):
    p.dependencies = lambda: deps
    return p


def test_a_new_plugin_manager():
    m = q.PluginManager()
    assert m.list() == [] and m.plugin_count() == 0 and m.health_check_all() == {}
    assert repr(m) == "PluginManager(plugins=0)"
    assert q.PluginManager.__doc__.startswith("Plugin lifecycle manager for Vorda.")


class NoName:
    def on_register(self):
        pass


class Neither:
    pass


class NoRegister:
    def name(self):
        return "p"


class NamedAs:
    def __init__(self, value):
        self.value = value

    def name(self):
        return self.value

    def on_register(self):
        pass


class RaisingLookup(NamedAs):
    def __getattr__(self, attr):
        raise KeyError(attr)


@pytest.mark.parametrize("plugin, error, text", [
    (NoName(), TypeError, "plugin object must implement name() method"),
    (Neither(), TypeError, "plugin object must implement name() method"),
    (NoRegister(), TypeError, "plugin object must implement on_register() method"),
    (NamedAs(""), ValueError, "plugin name() must return a non-empty string"),
    (NamedAs(5), TypeError, "'int' object is not an instance of 'str'"),
    (with_deps(NamedAs("p"), "a"), TypeError, "Can't extract `str` to `Vec`"),
    (with_deps(NamedAs("p"), [1]), TypeError, "'int' object is not an instance of 'str'"),
])
def test_validation_refusals(plugin, error, text):
    m = q.PluginManager()
    with pytest.raises(error) as e:
        m.load(plugin)
    assert str(e.value) == text
    assert m.plugin_count() == 0


def test_exceptions_of_name_and_dependencies_propagate_unchanged():
    class Raises(NamedAs):
        def name(self):
            raise LookupError("no name")
    m = q.PluginManager()
    with pytest.raises(LookupError, match="^no name$"):
        m.load(Raises("p"))
    with pytest.raises(ZeroDivisionError):
        m.load(type("D", (NamedAs,), {"dependencies": lambda self: 1 / 0})("p"))
    # Only hooks treat a raising attribute test as a missing attribute: the
    # validation's own tests let the error through.
    with pytest.raises(KeyError):
        m.load(RaisingLookup("p"))
    assert m.list() == []


def test_dependencies_order_and_unload_checks():
    log = []
    m = q.PluginManager()
    a, b = Plugin("A", log=log), with_deps(Plugin("B", log=log), ["A"])
    with pytest.raises(RuntimeError) as e:
        m.load(b)
    assert str(e.value) == "plugin error: Plugin 'B' requires plugin 'A' which is not loaded"
    assert log == []
    m.load(a)
    m.load(b)
    assert m.list() == ["A", "B"] and m.is_loaded("B") and not m.is_loaded("b")
    with pytest.raises(RuntimeError) as e:
        m.load(Plugin("A"))
    assert str(e.value) == "plugin error: plugin 'A' is already loaded"
    with pytest.raises(RuntimeError) as e:
        m.unload("A")
    assert str(e.value) == "plugin error: Cannot unload 'A': plugin 'B' depends on it"
    for name in ("reload", "unload"):
        with pytest.raises(RuntimeError) as e:
            getattr(m, name)("Z")
        assert str(e.value) == "plugin error: plugin 'Z' is not loaded"
    m.unload("B")
    m.unload("A")
    assert m.list() == [] and log == [("register", "A"), ("register", "B")]


def raise_(exc):
    def hook():
        raise exc
    return hook


def test_hook_failures_become_plugin_errors():
    m = q.PluginManager()
    with pytest.raises(RuntimeError) as e:
        m.load(Plugin("p", on_register=raise_(ValueError("T"))))
    assert str(e.value) == "plugin error: plugin 'p' failed to register: plugin error: on_register failed: T"
    assert m.list() == []
    m.load(Plugin("u", on_unload=raise_(OSError("disk"))))
    with pytest.raises(RuntimeError) as e:
        m.unload("u")
    assert str(e.value) == "plugin error: plugin 'u' on_unload failed: plugin error: on_unload failed: disk"
    assert m.list() == ["u"]


def test_reload_paths():
    log = []
    m = q.PluginManager()
    cases = {
        "plain": Plugin("plain", log=log, on_unload=lambda: log.append(("unload", "plain"))),
        "own": Plugin("own", log=log, on_reload=lambda: log.append(("reload", "own")) or 42),
        "raising": Plugin("raising", log=log, on_reload=raise_(RuntimeError("nope")),
                          on_unload=lambda: log.append(("unload", "raising"))),
    }
    for p in cases.values():
        m.load(p)
    log.clear()
    for name in cases:
        assert m.reload(name) is None
    assert log == [("unload", "plain"), ("register", "plain"), ("reload", "own"),
                   ("unload", "raising"), ("register", "raising")]
    m.load(Plugin("half", on_reload=raise_(RuntimeError("x")), on_unload=raise_(RuntimeError("stuck"))))
    with pytest.raises(RuntimeError) as e:
        m.reload("half")
    assert str(e.value) == ("plugin error: plugin 'half' on_unload during reload failed: plugin error: "
                            "on_unload failed: stuck")
    assert m.list() == ["plain", "own", "raising", "half"]


@pytest.mark.parametrize("hook, text", [
    (None, "healthy"),
    (lambda: "healthy", "healthy"),
    (lambda: "degraded:", "degraded:"),
    (lambda: "degraded:slow disk", "degraded:slow disk"),
    (lambda: "unhealthy:down", "unhealthy:down"),
    (lambda: "Healthy", "unhealthy:health check failed: invalid input: invalid plugin health string: \"Healthy\", "
                        "expected 'healthy', 'degraded:reason', or 'unhealthy:reason'"),
    (lambda: " healthy", "unhealthy:health check failed: invalid input: invalid plugin health string: \" healthy\", "
                         "expected 'healthy', 'degraded:reason', or 'unhealthy:reason'"),
    (lambda: 1, "unhealthy:health check failed: plugin error: health_check must return a string: TypeError: 'int' "
                "object is not an instance of 'str'"),
    (raise_(LookupError("gone")), "unhealthy:health check failed: plugin error: health_check failed: gone"),
])
def test_health_texts(hook, text):
    m = q.PluginManager()
    m.load(Plugin("p") if hook is None else Plugin("p", health_check=hook))
    assert m.health_check_all() == {"p": text}


def test_a_raising_attribute_test_counts_as_a_missing_hook():
    class Shy(NamedAs):
        def __getattribute__(self, attr):
            if attr in ("on_unload", "on_reload", "health_check"):
                raise KeyError(attr)
            return object.__getattribute__(self, attr)
    m = q.PluginManager()
    m.load(Shy("s"))
    assert m.health_check_all() == {"s": "healthy"}
    m.reload("s")
    m.unload("s")
    assert m.list() == []


def test_odd_plugins_leak_no_reference_over_many_cycles():
    class Odd(NamedAs):
        def health_check(self):
            return object()

        def on_reload(self):
            raise ValueError(self)

        def on_unload(self):
            return ["ignored"]

    plugins = [Plugin("plain"), Odd("odd"), Plugin("raising", on_register=raise_(KeyError("k")))]
    m = q.PluginManager()
    m.load(Plugin("keeper"))
    before = [sys.getrefcount(p) for p in plugins]
    for _ in range(1000):
        for p in plugins[:2]:
            m.load(p)
            m.reload(p.name())
            m.health_check_all()
            m.unload(p.name())
        with pytest.raises(RuntimeError):
            m.load(plugins[2])
    del p
    assert [sys.getrefcount(p) for p in plugins] == before
    assert m.list() == ["keeper"]


def test_a_hook_reaching_back_into_its_manager_is_refused():
    m = q.PluginManager()
    seen = []
    m.load(Plugin("p", health_check=lambda: seen.append(m.list()) or "healthy"))
    assert m.health_check_all() == {"p": "healthy"} and seen == [["p"]]
    with pytest.raises(RuntimeError) as e:
        m.load(Plugin("q", on_register=lambda: m.unload("p")))
    assert str(e.value) == "plugin error: plugin 'q' failed to register: plugin error: on_register failed: " \
                           "Already borrowed"
    assert m.list() == ["p"]


# BackgroundServiceRegistry ----------------------------------------------------

def test_a_new_background_service_registry():
    r = q.BackgroundServiceRegistry()
    assert r.len() == 0 and len(r) == 0 and r.is_empty() is True and not r
    assert r.health_check() == {}
    assert repr(r) == "BackgroundServiceRegistry(services=0)"
    assert q.BackgroundServiceRegistry.__doc__.startswith(
        "Registry for managing background services in a Vorda application.")


def test_a_poisoned_background_service_lock():
    r = q.BackgroundServiceRegistry()
    q._vorda_poison_lock(r)
    for call in (r.len, r.is_empty, r.health_check, lambda: len(r), lambda: bool(r)):
        with pytest.raises(RuntimeError, match="^lock failed: poisoned lock: another task failed inside$"):
            call()
    assert repr(r) == "BackgroundServiceRegistry(services=0)"


def test_registries_are_their_own():
    a, b = q.WorkflowRegistry(), q.WorkflowRegistry()
    a.register("w", chain(q.NodeRegistry(), 1))
    assert b.count() == 0 and a.count() == 1
