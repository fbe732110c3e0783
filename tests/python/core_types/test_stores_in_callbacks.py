"""The in-memory store classes called from inside callback nodes, from many
threads at once, and the one shared runtime they run on."""
import asyncio
import os
import subprocess
import sys
import textwrap
import threading
import uuid

from quorvel import _quorvel as q
from thread_support import finishes

CPUS = len(os.sched_getaffinity(0))


class Stores:
    def __init__(self):
        self.checkpoints = q.InMemoryCheckpointStore()
        self.executions = q.InMemoryExecutionStore()
        self.dlq = q.InMemoryDlq(100_000)
        self.resources = q.ResourceRegistry()

    def use(self, rounds=1):
        """One pass over every store; gives what it read back."""
        seen = 0
        for _ in range(rounds):
            key = str(uuid.uuid4())
            cp = q.WorkflowCheckpoint(key, "h")
            self.checkpoints.save(cp)
            seen += self.checkpoints.load(cp.checkpoint_id) is not None
            self.executions.record(q.ExecutionRecord(key, "h", "completed", 1))
            seen += self.executions.get(key) is not None
            self.executions.search(q.ExecutionQuery().with_limit(3))
            self.dlq.push(q.DeadLetterEntry(key, "h", "boom"))
            seen += len(self.dlq) > 0
            seen += self.resources.count() == 0
            self.resources.shutdown_all()
        return seen


def workflow(registry, type_name, count):
    b = q.WorkflowBuilder()
    for i in range(count):
        b.add_node(type_name, f"n{i}")
    return b.build(registry)


def test_a_callback_node_uses_every_store():
    stores = Stores()
    r = q.NodeRegistry()
    r.register_callback("Use", lambda i: {"seen": stores.use()}, [], ["seen"])
    rt = q.Runtime(r)
    result = finishes(lambda: rt.execute(workflow(r, "Use", 1)))
    assert result["results"] == {"n0": {"seen": 4}}
    assert len(stores.executions.list_recent(10)) == 1 and stores.dlq.len() == 1


def test_callbacks_filling_every_thread_and_python_threads_share_the_stores():
    stores = Stores()
    nodes, rounds = 4 * CPUS, 20
    r = q.NodeRegistry()
    r.register_callback("Use", lambda i: {"seen": stores.use(rounds)}, [], ["seen"])
    rt = q.Runtime(r, q.RuntimeConfig(max_concurrent_nodes=8 * CPUS))
    wf = workflow(r, "Use", nodes)
    side = [threading.Thread(target=stores.use, args=(rounds,), daemon=True) for _ in range(4)]
    for t in side:
        t.start()
    result = finishes(lambda: rt.execute(wf))
    for t in side:
        t.join(60)
    assert not any(t.is_alive() for t in side)
    assert result["results"] == {f"n{i}": {"seen": 4 * rounds} for i in range(nodes)}
    assert stores.dlq.len() == (nodes + 4) * rounds


def test_nested_runs_whose_callbacks_use_stores():
    # Outer callbacks hold every callback thread and each runs an inner
    # workflow whose callback uses the stores.
    stores = Stores()
    r = q.NodeRegistry()
    r.register_callback("Inner", lambda i: {"seen": stores.use(2)}, [], ["seen"])
    holder = {}

    def outer(inputs):
        inner = holder["rt"].execute(holder["inner"])
        return {"seen": inner["results"]["n0"]["seen"] + stores.use()}

    r.register_callback("Outer", outer, [], ["seen"])
    rt = q.Runtime(r, q.RuntimeConfig(max_concurrent_nodes=8 * CPUS))
    holder.update(rt=rt, inner=workflow(r, "Inner", 1))
    result = finishes(lambda: rt.execute(workflow(r, "Outer", 2 * CPUS)))
    assert result["results"] == {f"n{i}": {"seen": 12} for i in range(2 * CPUS)}
    assert stores.dlq.len() == 2 * CPUS * 3


def test_callbacks_of_an_awaited_run_use_stores():
    stores = Stores()
    r = q.NodeRegistry()
    r.register_callback("Use", lambda i: {"seen": stores.use(5)}, [], ["seen"])
    rt = q.Runtime(r)
    wf = workflow(r, "Use", 3)

    async def main():
        # The event loop's own thread also calls a store meanwhile.
        runs = asyncio.gather(*(rt.execute_async(wf) for _ in range(3)))
        stores.use()
        return await runs

    results = finishes(lambda: asyncio.run(main()))
    assert [res["results"] for res in results] == [{f"n{i}": {"seen": 20} for i in range(3)}] * 3


def run_python(code):
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=120, env=dict(os.environ))
    assert proc.returncode == 0, proc.stderr
    return proc.stdout.strip()


TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORE_THREADS = f'''
import sys
sys.path.insert(0, {TESTS!r})
from thread_support import thread_names
def core_threads():
    return thread_names().count("quorvel-core-ru")
'''


def test_the_shared_runtime_is_made_on_first_use_inside_a_callback():
    out = run_python(CORE_THREADS + '''
from quorvel import _quorvel as q
before = core_threads()
store = q.InMemoryExecutionStore()
r = q.NodeRegistry()
def use(inputs):
    store.record(q.ExecutionRecord("run", "h", "running", 1))
    return {"n": len(store.list_recent(5))}
r.register_callback("Use", use, [], ["n"])
b = q.WorkflowBuilder()
b.add_node("Use", "u")
rt = q.Runtime(r)
res = rt.execute(b.build(r))
print(before, core_threads(), res["results"]["u"]["n"])
''')
    assert out == "0 2 1"


def test_concurrent_first_calls_share_one_runtime():
    out = run_python(CORE_THREADS + '''
import threading
from quorvel import _quorvel as q
objs = [q.InMemoryCheckpointStore(), q.InMemoryExecutionStore(), q.InMemoryDlq(), q.ResourceRegistry()] * 4
calls = [lambda o=o: o.load("x") if isinstance(o, q.InMemoryCheckpointStore) else
         o.get("x") if isinstance(o, q.InMemoryExecutionStore) else len(o) for o in objs]
gate = threading.Barrier(len(calls))
def go(call):
    gate.wait()
    call()
threads = [threading.Thread(target=go, args=(c,)) for c in calls]
before = core_threads()
for t in threads: t.start()
for t in threads: t.join()
print(before, core_threads())
''')
    assert out == "0 2"
