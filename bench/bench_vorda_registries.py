"""The platform's registries against what a program would do without them.

execute  WorkflowRegistry.execute of a registered 10-node NoOpNode chain
         (lookup, the run on the Runtime's engine with the interpreter lock
         released, the result dict) beside Runtime.execute of the same
         workflow. Goal: ours at most 1.1x the peer's time.
plugins  10,000 PluginManager.load + unload cycles of a minimal plug-in
         (name() and on_register() only; validation, the dependency and
         dependents checks, the hooks) beside a dict-based Python manager
         making the same checks and calls. Goal: ours at least 2x faster.

Each round times a batch; figures are the medians with the spread (min..max)
of the rounds, the sides alternating. Run after a build:
PYTHONPATH=python /usr/bin/python3 bench/bench_vorda_registries.py [execute|plugins]
"""
import os

from bench_support import alternate, rounds, section_wanted, show, verdict
from quorvel import _quorvel as q

RUNS = 500
CYCLES = 10_000


def chain(registry, n):
    b = q.WorkflowBuilder()
    for i in range(n):
        b.add_node("NoOpNode", f"n{i}")
        if i:
            b.connect(f"n{i - 1}", "data", f"n{i}", "data")
    return b.build(registry)


def bench_execute():
    registry = q.NodeRegistry()
    wf = chain(registry, 10)
    rt = q.Runtime(registry)
    workflows = q.WorkflowRegistry()
    workflows.register("chain", wf)
    inputs = {"data": 1}
    ours_out, peer_out = workflows.execute("chain", rt, inputs), rt.execute(wf, inputs)
    assert ours_out["results"] == peer_out["results"] and ours_out["metadata"]["nodes_executed"] == 10

    def ours():
        for _ in range(RUNS):
            workflows.execute("chain", rt, inputs)

    def peer():
        for _ in range(RUNS):
            rt.execute(wf, inputs)

    ours(), peer()
    mine, theirs = alternate(ours, peer, rounds(9))
    print(f"WorkflowRegistry.execute of a 10-node chain ({RUNS} runs a round, load {os.getloadavg()[0]:.1f})")
    m = show("ours: WorkflowRegistry.execute", [t / RUNS for t in mine], 40)
    p = show("peer: Runtime.execute", [t / RUNS for t in theirs], 40)
    print(f"  time (ours/peer) {m / p:.2f}x  goal <= 1.1x  {verdict(m / p <= 1.1, missed='MISSED')}")


class Minimal:
    def name(self):
        return "minimal"

    def on_register(self):
        pass


class DictManager:
    """What a program would write: a dict in load order, the same checks."""

    def __init__(self):
        self.plugins = {}
        self.deps = {}

    def load(self, plugin):
        if not hasattr(plugin, "name"):
            raise TypeError("plugin object must implement name() method")
        if not hasattr(plugin, "on_register"):
            raise TypeError("plugin object must implement on_register() method")
        name = plugin.name()
        if not isinstance(name, str) or not name:
            raise ValueError("plugin name() must return a non-empty string")
        deps = list(plugin.dependencies()) if hasattr(plugin, "dependencies") else []
        if name in self.plugins:
            raise RuntimeError(f"plugin error: plugin '{name}' is already loaded")
        for dep in deps:
            if dep not in self.plugins:
                raise RuntimeError(f"plugin error: Plugin '{name}' requires plugin '{dep}' which is not loaded")
        try:
            plugin.on_register()
        except Exception as e:
            raise RuntimeError(f"plugin error: plugin '{name}' failed to register: {e}") from None
        self.plugins[name] = plugin
        self.deps[name] = deps

    def unload(self, name):
        if name not in self.plugins:
            raise RuntimeError(f"plugin error: plugin '{name}' is not loaded")
        for other, deps in self.deps.items():
            if other != name and name in deps:
                raise RuntimeError(f"plugin error: Cannot unload '{name}': plugin '{other}' depends on it")
        plugin = self.plugins[name]
        unload = getattr(plugin, "on_unload", None)
        if unload is not None:
            unload()
        del self.plugins[name]
        del self.deps[name]


def bench_plugins():
    plugin = Minimal()
    manager, peer_manager = q.PluginManager(), DictManager()
    for m in (manager, peer_manager):
        m.load(plugin)
        m.unload("minimal")
    assert manager.list() == [] and peer_manager.plugins == {}

    def ours():
        for _ in range(CYCLES):
            manager.load(plugin)
            manager.unload("minimal")

    def peer():
        for _ in range(CYCLES):
            peer_manager.load(plugin)
            peer_manager.unload("minimal")

    ours(), peer()
    mine, theirs = alternate(ours, peer, rounds(9))
    print(f"{CYCLES:,} load + unload cycles of a minimal plug-in (load {os.getloadavg()[0]:.1f})")
    m = show("ours: PluginManager", [t / CYCLES for t in mine], 40)
    p = show("peer: dict-based Python manager", [t / CYCLES for t in theirs], 40)
    print(f"  speed (peer/ours) {p / m:.2f}x  goal >= 2x  {verdict(p / m >= 2, missed='MISSED')}")


def main():
    if section_wanted("execute"):
        bench_execute()
    if section_wanted("plugins"):
        bench_plugins()


if __name__ == "__main__":
    main()
