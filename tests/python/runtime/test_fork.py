"""The module in a child made by os.fork(): fresh ids, objects made before
the fork fail clearly instead of waiting for threads the child does not
have, and objects made after it work."""
import asyncio
import json
import os
import select
import signal
import time

import pytest

from quorvel import _quorvel as q
from runtime_helpers import one_node

CHILD_LIMIT = 60.0  # seconds; a child still running then is hung


def in_child(body):
    """Runs `body()` in a forked child; returns what it returned (as JSON).

    The child leaves through os._exit, so nothing of the parent's teardown
    runs twice. A child that does not finish within CHILD_LIMIT is killed and
    the test fails.
    """
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            os.close(read_end)
            payload = json.dumps({"ok": body()})
            status = 0
        except BaseException as e:  # noqa: BLE001 (the parent reports it)
            payload = json.dumps({"error": f"{type(e).__name__}: {e}"})
        finally:
            try:
                data = payload.encode()
                while data:
                    data = data[os.write(write_end, data):]
            finally:
                os._exit(status)
    os.close(write_end)
    chunks = []
    deadline = time.monotonic() + CHILD_LIMIT
    try:
        while True:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([read_end], [], [], max(left, 0))
            if not ready:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                pytest.fail(f"the child did not finish within {CHILD_LIMIT} s")
            chunk = os.read(read_end, 65536)
            if not chunk:
                break
            chunks.append(chunk)
    finally:
        os.close(read_end)
    os.waitpid(pid, 0)
    return json.loads(b"".join(chunks))


def noop_workflow():
    registry = q.NodeRegistry()
    return registry, one_node(registry, "NoOpNode")


def test_parent_and_child_draw_no_common_id():
    draws = 1000
    q.WorkflowCheckpoint("warm", "h")  # the generator is in use before the fork
    registry, workflow = noop_workflow()
    q.Runtime(registry).execute(workflow)

    def draw():
        ids = [q.WorkflowCheckpoint("r", "h").checkpoint_id for _ in range(draws)]
        return ids

    child = in_child(draw)
    assert "ok" in child, child
    parent = {q.WorkflowCheckpoint("r", "h").checkpoint_id for _ in range(draws)}
    assert len(parent) == draws and len(set(child["ok"])) == draws
    assert parent.isdisjoint(child["ok"])


FORK_TEXT = ("RuntimeError: this Runtime was created before os.fork(); its worker threads do not exist in the "
             "child process: create it again in the child")


def execute_on(runtime, workflow):
    return runtime.execute(workflow)["results"]


def execute_with_opts_on(runtime, workflow):
    return runtime.execute_with_opts(workflow, None, q.ExecuteOpts(time_limit=5.0))["results"]


def execute_async_on(runtime, workflow):
    async def run():
        return (await runtime.execute_async(workflow))["results"]

    return asyncio.run(run())


@pytest.mark.parametrize("call", [execute_on, execute_with_opts_on, execute_async_on])
def test_a_runtime_made_before_the_fork_raises_in_the_child_and_a_new_one_works(call):
    registry = q.NodeRegistry()
    registry.register_callback("Pid", lambda i: {"pid": os.getpid()}, [], ["pid"])
    workflow = one_node(registry, "Pid")
    runtime = q.Runtime(registry)
    parent_pid = os.getpid()
    assert call(runtime, workflow) == {"n": {"pid": parent_pid}}

    def in_the_child():
        nonlocal runtime
        try:
            call(runtime, workflow)
        except RuntimeError as e:
            error = f"RuntimeError: {e}"
        else:
            error = None
        runtime = None  # dropping it must not join threads that are not here
        fresh = call(q.Runtime(registry), workflow)["n"]["pid"] == os.getpid()
        return {"error": error, "fresh runtime runs callbacks here": fresh}

    assert in_child(in_the_child) == {"ok": {"error": FORK_TEXT, "fresh runtime runs callbacks here": True}}
    assert call(runtime, workflow) == {"n": {"pid": parent_pid}}  # the parent's is untouched


def test_in_memory_stores_made_before_the_fork_work_in_the_child():
    dlq = q.InMemoryDlq(10)
    dlq.push(q.DeadLetterEntry("before", "hash", "failed"))  # the shared runtime runs now
    checkpoints = q.InMemoryCheckpointStore()
    checkpoints.save(q.WorkflowCheckpoint("before", "hash"))

    def use_them():
        dlq.push(q.DeadLetterEntry("in-child", "hash", "failed"))
        checkpoints.save(q.WorkflowCheckpoint("in-child", "hash"))
        return {"dlq": [e.run_id for e in dlq.peek(10)],
                "checkpoints": [checkpoints.load_latest(r).run_id for r in ("before", "in-child")]}

    assert in_child(use_them) == {"ok": {"dlq": ["before", "in-child"], "checkpoints": ["before", "in-child"]}}
    assert [e.run_id for e in dlq.peek(10)] == ["before"]  # the child's pushes stayed in the child


def test_an_in_memory_event_bus_made_before_the_fork_works_in_the_child():
    # Its operations run on the event-bus runtime of whichever process calls,
    # as the in-memory stores' do.
    bus = q.InMemoryEventBus()
    bus.publish(q.DomainEvent("e", "t", "before"))  # the shared runtime runs now

    def use_it():
        sid = bus.subscribe("t", lambda event: None)
        counted = bus.subscription_count()
        bus.unsubscribe(sid)
        bus.publish(q.DomainEvent("e", "t", "in-child"))
        bridge = q.EventBridge(bus)
        bridge.route_execution_event({"type": "WorkflowStarted", "run_id": "r", "node_count": 1})
        return {"counted": counted, "left": bus.subscription_count()}

    assert in_child(use_it) == {"ok": {"counted": 1, "left": 0}}
    assert bus.subscription_count() == 0  # the child's subscription stayed in the child
    bus.publish(q.DomainEvent("e", "t", "after"))


def test_pooled_stores_made_before_the_fork_fail_clearly_in_the_child(tmp_path):
    # Their connection pool's threads and connections are the parent's.
    url = f"sqlite://{tmp_path / 'fork.db'}"
    dlq = q.PostgresDlq(url)
    dlq.push(q.DeadLetterEntry("before", "hash", "failed"))

    def use_it():
        nonlocal dlq
        try:
            dlq.push(q.DeadLetterEntry("in-child", "hash", "failed"))
        except Exception as e:  # noqa: BLE001 - the text is what is checked
            error = str(e)
        else:
            error = None
        dlq = None  # dropping it must neither wait for the parent's threads nor close its connections
        fresh = q.PostgresDlq(url)
        fresh.push(q.DeadLetterEntry("after", "hash", "failed"))
        return {"names the fork": error is not None and "before os.fork()" in error,
                "fresh": sorted(e.run_id for e in fresh.peek(10))}

    assert in_child(use_it) == {"ok": {"names the fork": True, "fresh": ["after", "before"]}}
    assert sorted(e.run_id for e in dlq.peek(10)) == ["after", "before"]  # the parent's pool still works


DATABASE_FORK_TEXT = ("RuntimeError: this object's async runtime was created before os.fork(); its worker threads do "
                      "not exist in the child process: create it again in the child")


def test_database_objects_made_before_the_fork_raise_in_the_child_and_new_ones_work(tmp_path):
    # They share the database runtime, whose workers are the parent's; a
    # database object made in the child runs on a fresh one.
    url = f"sqlite://{tmp_path / 'fork.db'}"
    db = q.Zantoria(url)
    db.execute_raw("CREATE TABLE t (id INTEGER PRIMARY KEY)")
    ex, manager, lazy, cache = q.ZantoriaExpress(url), q.MigrationManager(), q.LazyZantoria(url), q.SchemaCache()
    sync = q.ZantoriaExpressSync(url)  # on the durable stores' runtime; its pool names the fork
    # Sampling all the time, so a fork often finds a worker inside the monitor's locks.
    monitor = q.PoolMonitorHandle.spawn(db, 0.00001)
    calls = {
        "Zantoria.execute_raw": lambda: db.execute_raw("SELECT 1"),
        "Zantoria.health_check": lambda: db.health_check(),
        "ZantoriaExpress.execute_raw": lambda: ex.execute_raw("SELECT 1"),
        "MigrationManager.status": lambda: manager.status(db),
        "LazyZantoria.get": lambda: lazy.get(),
        "SchemaCache.get_tables": lambda: cache.get_tables(db),
        "PoolMonitorHandle.metrics": lambda: monitor.metrics(),
        "PoolMonitorHandle.shutdown": lambda: monitor.shutdown(),
        "Zantoria.close": lambda: db.close(),
    }

    def use_them():
        nonlocal db, ex, manager, lazy, cache, monitor, sync
        errors = {}
        for name, call in calls.items():
            try:
                call()
            except RuntimeError as e:
                errors[name] = f"RuntimeError: {e}"
        try:
            sync.execute_raw_blocking("SELECT 1")
            sync_error = ""
        except RuntimeError as e:
            sync_error = str(e)
        # Dropping them must neither wait for the parent's threads nor close its connections.
        db = ex = manager = lazy = cache = monitor = sync = None
        calls.clear()
        fresh = q.Zantoria(url)
        return {"errors": errors, "sync names the fork": "created before os.fork()" in sync_error,
                "fresh": fresh.execute_raw("SELECT count(*) AS n FROM t")}

    child = in_child(use_them)
    assert child == {"ok": {"errors": {name: DATABASE_FORK_TEXT for name in calls}, "sync names the fork": True,
                            "fresh": [{"n": 0}]}}
    assert db.execute_raw("SELECT 1 AS one") == [{"one": 1}]  # the parent's are untouched
    assert ex.execute_raw("SELECT 1 AS one") == [{"one": 1}] and lazy.get() is None
    assert sync.execute_raw_blocking("SELECT 1 AS one") == [{"one": 1}]
