"""Callback nodes run their Python calls on the runtime's callback threads:
time limits end blocking callbacks, blocked callbacks leave the runtime's
other work going, and nested runs still finish when every callback thread
is taken."""
import os
import threading
import time

import pytest

from quorvel import _quorvel as q
from runtime_helpers import one_node

CPUS = len(os.sched_getaffinity(0))


def thread_name():
    with open(f"/proc/self/task/{threading.get_native_id()}/comm") as f:
        return f.read().strip()


def wait_for(predicate, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not predicate() and time.monotonic() < deadline:
        time.sleep(0.005)
    return predicate()


def test_hard_limit_ends_a_blocking_callback_at_once():
    started, ended = [], []

    def sleeper(inputs):
        started.append(time.monotonic())
        time.sleep(0.5)
        ended.append(time.monotonic())
        return {"late": True}

    r = q.NodeRegistry()
    r.register_callback("Sleep", sleeper, [], ["late"])
    r.register_callback("Quick", lambda i: {"ok": True}, [], ["ok"])
    rt = q.Runtime(r)
    with pytest.raises(RuntimeError, match=r"^workflow execution failed: workflow execution timed out after 50ms$"):
        rt.execute_with_opts(one_node(r, "Sleep"), opts=q.ExecuteOpts(time_limit=0.05))
    returned = time.monotonic()
    assert started, "the callback never started"
    # The abandoned call finishes in the background, after the run returned;
    # the runtime keeps working.
    assert wait_for(lambda: ended)
    assert returned < ended[0]
    assert rt.execute(one_node(r, "Quick"))["results"] == {"n": {"ok": True}}


def test_blocked_callbacks_leave_other_runs_going():
    # As many blocked callbacks as the runtime has workers.
    release = threading.Event()
    lock = threading.Lock()
    started, ended = [], []

    def blocker(inputs):
        with lock:
            started.append(time.monotonic())
        release.wait(10)
        with lock:
            ended.append(time.monotonic())
        return {}

    r = q.NodeRegistry()
    r.register_callback("Block", blocker, [], [])
    rt = q.Runtime(r, q.RuntimeConfig(max_concurrent_nodes=4 * CPUS))
    b = q.WorkflowBuilder()
    for i in range(CPUS):
        b.add_node("Block", f"b{i}")
    blocked = threading.Thread(target=rt.execute, args=(b.build(r),))
    blocked.start()
    try:
        assert wait_for(lambda: len(started) == CPUS)
        result = rt.execute(one_node(r, "NoOpNode"), {"data": 1})
        other_done = time.monotonic()
    finally:
        release.set()
        blocked.join(10)
    assert result["results"] == {"n": {"data": 1}}
    assert len(ended) == CPUS
    assert other_done < min(ended)


def test_nested_runs_on_the_same_runtime_with_every_callback_thread_taken():
    # The first CPUS outer callbacks hold every callback thread at once, then
    # each waits for a nested run whose own callback needs a thread.
    outer_nodes = 2 * CPUS
    holder = {}
    seen = []
    lock = threading.Lock()
    all_taken = threading.Barrier(CPUS, timeout=10)
    arrivals = [0]

    def outer(inputs):
        with lock:
            first_wave = arrivals[0] < CPUS
            arrivals[0] += 1
        if first_wave:
            all_taken.wait()
        res = holder["rt"].execute(holder["inner"], {"text": inputs["text"]})["results"]["n"]["result"]
        with lock:
            seen.append(res)
        return {"out": res}

    r = q.NodeRegistry()
    r.register_callback("Upper", lambda i: {"result": i["text"].upper()}, ["text"], ["result"])
    r.register_callback("Outer", outer, ["text"], ["out"])
    rt = q.Runtime(r, q.RuntimeConfig(max_concurrent_nodes=8 * CPUS))
    holder.update(rt=rt, inner=one_node(r, "Upper"))
    b = q.WorkflowBuilder()
    for i in range(outer_nodes):
        b.add_node("Outer", f"o{i}")
    wf = b.build(r)
    done = []
    t = threading.Thread(target=lambda: done.append(rt.execute(wf, {"text": "abc"})), daemon=True)
    t.start()
    t.join(30)
    assert not t.is_alive(), "nested runs deadlocked"
    assert seen == ["ABC"] * outer_nodes
    assert done[0]["results"] == {f"o{i}": {"out": "ABC"} for i in range(outer_nodes)}


def test_callbacks_run_on_a_few_named_reused_threads():
    ids, names = set(), set()

    def probe(inputs):
        ids.add(threading.get_native_id())
        names.add(thread_name())
        return {"v": inputs.get("v", 0) + 1}

    r = q.NodeRegistry()
    r.register_callback("Probe", probe, ["v"], ["v"])
    b = q.WorkflowBuilder()
    for i in range(50):
        b.add_node("Probe", f"p{i}")
        if i:
            b.connect(f"p{i - 1}", "v", f"p{i}", "v")
    rt = q.Runtime(r)
    wf = b.build(r)
    for _ in range(4):
        assert rt.execute(wf)["results"]["p49"] == {"v": 50}
    assert names == {"quorvel-py-cb"}
    assert threading.get_native_id() not in ids
    assert len(ids) <= CPUS  # 200 sequential calls, no thread per call


def wide(r, type_name, ids):
    b = q.WorkflowBuilder()
    for node in ids:
        b.add_node(type_name, node)
    return b.build(r)


def test_a_wide_level_of_callbacks_keeps_every_outcome():
    # One level of callbacks handed over together: outputs, a raising
    # callback among them and each node's events all come through.
    seen = []
    lock = threading.Lock()

    def echo(inputs, ctx):
        with lock:
            seen.append(ctx.node_id)
        if ctx.node_id == "bad":
            raise ValueError("bad input")
        return {"id": ctx.node_id}

    r = q.NodeRegistry()
    r.register_callback("Echo", echo, [], ["id"])
    rt = q.Runtime(r)
    ids = [f"n{i}" for i in range(60)]
    assert rt.execute(wide(r, "Echo", ids))["results"] == {i: {"id": i} for i in ids}
    with pytest.raises(RuntimeError, match=r"node 'bad'.*Python callback raised: bad input"):
        rt.execute(wide(r, "Echo", ids + ["bad"]))
    assert sorted(seen) == sorted(ids * 2 + ["bad"])


@pytest.mark.parametrize("limit", [1, 3])
def test_a_wide_level_of_callbacks_stays_within_the_node_limit(limit):
    lock = threading.Lock()
    inside = [0, 0]  # now, most

    def busy(inputs):
        with lock:
            inside[0] += 1
            inside[1] = max(inside[1], inside[0])
        time.sleep(0.002)  # lets the lock go, as blocking callbacks do
        with lock:
            inside[0] -= 1
        return {}

    r = q.NodeRegistry()
    r.register_callback("Busy", busy, [], [])
    rt = q.Runtime(r, q.RuntimeConfig(max_concurrent_nodes=limit))
    result = rt.execute(wide(r, "Busy", [f"b{i}" for i in range(12)]))
    assert result["metadata"]["nodes_executed"] == 12
    assert 1 <= inside[1] <= limit


def test_blocking_callbacks_of_one_level_still_overlap():
    # Callbacks that block let the lock go: the rest of their level must not
    # wait behind them on the thread that took the level.
    barrier = threading.Barrier(4, timeout=10)

    def meet(inputs):
        barrier.wait()  # breaks (and fails the node) unless all four are inside at once
        return {}

    r = q.NodeRegistry()
    r.register_callback("Meet", meet, [], [])
    rt = q.Runtime(r, q.RuntimeConfig(max_concurrent_nodes=8))
    assert rt.execute(wide(r, "Meet", [f"m{i}" for i in range(4)]))["metadata"]["nodes_executed"] == 4


def test_node_time_limit_ends_one_callback_of_a_wide_level():
    release = threading.Event()

    def step(inputs, ctx):
        if ctx.node_id == "slow":
            release.wait(10)
        return {}

    r = q.NodeRegistry()
    r.register_callback("Step", step, [], [])
    rt = q.Runtime(r, q.RuntimeConfig(node_timeout=0.1))
    try:
        with pytest.raises(RuntimeError, match=r"node 'slow'.*timed out"):
            rt.execute(wide(r, "Step", [f"s{i}" for i in range(10)] + ["slow"]))
    finally:
        release.set()
