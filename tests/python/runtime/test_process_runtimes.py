"""The process-wide runtimes of the binding areas: each area's first call
makes a runtime of its own, with its own worker count and thread name, and
later calls of that area reuse it. The areas run one after another in one
fresh interpreter, so a runtime handed to a second area shows as threads
that never appear.

One call of a store (in-memory stores, the durable stores, the task queue,
the locks) runs on the calling thread and makes no runtime at all; its
area's runtime is made only by calls from a runtime's own threads (here a
callback node), which keep the relay."""
import json
import os
import subprocess
import sys
import textwrap

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))

# (kernel thread name cut to 15 bytes, worker count, whether one call runs
# in place, calls of that area)
AREAS = [
    # Every Runtime runs on one, however many there are. First: the callback
    # nodes of the areas below run on Runtimes.
    ("quorvel-runtime", len(os.sched_getaffinity(0)), False, """
        r = q.NodeRegistry()
        b = q.WorkflowBuilder()
        b.add_node("NoOpNode", "n")
        workflow = b.build(r)
        runtimes = [q.Runtime(r) for _ in range(3)]  # alive when the threads are counted
        for rt in runtimes:
            assert rt.execute(workflow)["metadata"]["nodes_executed"] == 1
    """),
    ("quorvel-core-ru", 2, True, """
        q.InMemoryCheckpointStore().load("x")
        q.InMemoryExecutionStore().get("x")
    """),
    ("quorvel-infra", 2, False, """
        store = q.InMemorySagaStore()
        store.create(q.SagaDefinition("s", "r", [q.SagaStepDef("a")]))
        assert store.get("s").saga_id == "s"
    """),
    ("quorvel-durable", 2, True, """
        assert q.PostgresDlq("sqlite::memory:").len() == 0
    """),
    ("quorvel-taskq", 2, True, """
        assert q.SqlxTaskQueue("sqlite::memory:", "w1").claim() is None
    """),
    ("quorvel-lock", 2, True, """
        lock = q.InMemoryDistributedLock()
        lock.release(lock.try_acquire("k", 30.0))
    """),
    # Buses share one runtime however many are alive; their operations run
    # on it even from the main thread.
    ("quorvel-bus-rt", 2, False, """
        buses = [q.InMemoryEventBus() for _ in range(3)]
        for bus in buses:
            bus.publish(q.DomainEvent("e", "t", "a"))
        q.EventBridge(buses[0]).route_execution_event({"type": "WorkflowCompleted", "run_id": "r", "duration_ms": 1, "nodes_executed": 1})
    """),
    ("quorvel-schedul", len(os.sched_getaffinity(0)), False, """
        s = q.WorkflowScheduler.builder().build()
        sid = s.schedule_cron("hash", "0 0 9 * * *")
        s.pause_schedule(sid)
        s.resume_schedule(sid)
    """),
    # The trust bindings' ledger walks, however many ledgers there are.
    ("quorvel-ovex", len(os.sched_getaffinity(0)), False, """
        for ledger in (q.OvexInMemoryLedger(), q.OvexInMemoryLedger()):
            assert not ledger.verify_integrity() and ledger.export() == b"[]"
    """),
    # The enterprise objects' waits, however many registries there are.
    ("quorvel-enterpr", 2, False, """
        for registry in (q.TenantRegistry(), q.TenantRegistry()):
            registry.register(q.TenantInfo("t", "T"))
            assert registry.count() == 1 and registry.get("t").name == "T"
    """),
    # The database objects, however many there are (these connect nowhere,
    # so no thread of a connection's setup shares the name meanwhile).
    ("quorvel-db", len(os.sched_getaffinity(0)), False, """
        made = [q.SchemaCache(), q.MigrationManager(), q.SchemaCache(), q.MigrationManager()]
        assert repr(made[1]) == 'MigrationManager(table="_quorvel_migrations")'
    """),
    # The agent framework's objects, however many clients there are.
    ("quorvel-tamrix", 4, False, """
        for client in (q.LlmClient.mock(), q.LlmClient(provider="mock")):
            assert client.list_models() == []
    """),
]
NAMES = [name for name, _, _, _ in AREAS]

PRELUDE = f"""
import json, os, sys
sys.path.insert(0, {os.path.join(REPO, "tests", "python")!r})
from quorvel import _quorvel as q
from thread_support import thread_names

def counts():
    names = thread_names()
    return {{n: names.count(n) for n in {NAMES!r}}}

# Runs `calls` inside a callback node, on a callback thread of a runtime.
def in_callback(calls):
    failed = []
    def node(inputs):
        try:
            calls()
        except BaseException as e:
            failed.append(e)
        return {{}}
    r = q.NodeRegistry()
    r.register_callback("Calls", node, [], [])
    b = q.WorkflowBuilder()
    b.add_node("Calls", "c")
    q.Runtime(r).execute(b.build(r))
    if failed:
        raise failed[0]

seen = [counts()]
"""


def area_step(calls, in_place):
    # Each area's calls run twice: the second round must make nothing new.
    # Calls that run in place run from the main thread first (no runtime),
    # then from a callback node (the area's runtime, once).
    body = textwrap.indent(textwrap.dedent(calls).strip(), "    ")
    step = f"for _ in range(2):\n{body}\n    seen.append(counts())\n"
    if not in_place:
        return step
    return (step + "def calls():\n" + body + "\n"
            + "for _ in range(2):\n    in_callback(calls)\n    seen.append(counts())\n")


def test_each_area_makes_its_own_runtime_once():
    script = PRELUDE + "".join(area_step(calls, in_place) for _, _, in_place, calls in AREAS) + "print(json.dumps(seen))\n"
    env = dict(os.environ, PYTHONPATH=os.path.join(REPO, "python"))
    proc = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    seen = json.loads(proc.stdout)
    expected = {n: 0 for n in NAMES}
    wanted = [dict(expected)]
    for name, workers, in_place, _ in AREAS:
        if in_place:
            wanted += [dict(expected), dict(expected)]
        expected[name] = workers
        wanted += [dict(expected), dict(expected)]
    assert seen == wanted
