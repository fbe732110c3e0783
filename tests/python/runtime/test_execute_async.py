"""Runtime.execute_async: awaitables completed through the event loop."""
import asyncio
import gc
import threading
import time

import pytest

from quorvel import _quorvel as q
from runtime_helpers import one_node


def test_asyncio_run_accepts_it(registry):
    rt = q.Runtime(registry)
    result = asyncio.run(rt.execute_async(one_node(registry, "Upper"), {"text": "x"}))
    assert list(result) == ["results", "run_id", "metadata"]
    assert result["results"] == {"n": {"result": "X"}}


def test_loop_keeps_ticking_during_gathered_runs():
    spans = []
    lock = threading.Lock()

    def sleepy(inputs):
        start = time.monotonic()
        time.sleep(0.2)
        with lock:
            spans.append((start, time.monotonic()))
        return {"i": inputs["i"]}

    r = q.NodeRegistry()
    r.register_callback("Sleepy", sleepy, ["i"], ["i"])
    rt = q.Runtime(r)
    wf = one_node(r, "Sleepy")
    ticks = []

    async def ticker(stop):
        while not stop.is_set():
            ticks.append(time.monotonic())
            await asyncio.sleep(0.01)

    async def main():
        stop = asyncio.Event()
        tick_task = asyncio.create_task(ticker(stop))
        results = await asyncio.gather(*(rt.execute_async(wf, {"i": i}) for i in range(4)))
        stop.set()
        await tick_task
        return results

    results = asyncio.run(main())
    assert [res["results"]["n"]["i"] for res in results] == [0, 1, 2, 3]
    assert len(spans) == 4
    first_end = min(e for _, e in spans)
    last_start = max(s for s, _ in spans)
    assert last_start < first_end  # the runs overlapped
    # The loop ran while the callbacks slept.
    assert any(s < t < e for t in ticks for s, e in spans)


def test_argument_errors_raise_at_the_call(registry):
    rt = q.Runtime(registry)
    with pytest.raises(TypeError) as e:
        rt.execute_async(object())
    assert e.value.__notes__ == ["while processing 'workflow'"]
    with pytest.raises(TypeError):
        rt.execute_async(one_node(registry, "Upper"), ["x"])


def test_failure_raises_from_the_await():
    r = q.NodeRegistry()
    r.register_callback("Bad", lambda i: [], [], [])
    rt = q.Runtime(r)
    with pytest.raises(RuntimeError, match="^workflow execution failed: "):
        asyncio.run(rt.execute_async(one_node(r, "Bad")))


def test_awaited_twice_is_refused_and_runs_once():
    calls = []
    r = q.NodeRegistry()
    r.register_callback("Count", lambda i: calls.append(1) or {}, [], [])
    rt = q.Runtime(r)
    wf = one_node(r, "Count")

    async def main():
        aw = rt.execute_async(wf)
        await aw
        with pytest.raises(RuntimeError, match="^execute_async coroutine was awaited more than once$"):
            await aw

    asyncio.run(main())
    assert calls == [1]


def test_never_awaited_never_runs():
    calls = []
    r = q.NodeRegistry()
    r.register_callback("Count", lambda i: calls.append(1) or {}, [], [])
    rt = q.Runtime(r)
    aw = rt.execute_async(one_node(r, "Count"))
    del aw
    gc.collect()
    time.sleep(0.05)
    assert calls == []


def test_runtime_and_workflow_may_go_before_the_await(registry):
    rt = q.Runtime(registry)
    aw = rt.execute_async(one_node(registry, "Upper"), {"text": "late"})
    del rt
    gc.collect()

    async def main():
        return await aw

    assert asyncio.run(main())["results"] == {"n": {"result": "LATE"}}


def test_cancelled_await_does_not_break_the_loop():
    r = q.NodeRegistry()
    r.register_callback("Sleep", lambda i: time.sleep(0.2) or {}, [], [])
    rt = q.Runtime(r)
    wf = one_node(r, "Sleep")

    async def main():
        with pytest.raises(asyncio.TimeoutError):
            await asyncio.wait_for(rt.execute_async(wf), 0.01)
        await asyncio.sleep(0.3)  # the run ends meanwhile; its result is dropped
        return await rt.execute_async(wf)

    assert asyncio.run(main())["metadata"]["nodes_executed"] == 1


def test_a_small_run_completes_without_a_trip_through_the_loop():
    # A run of a node that never waits is done at the await itself: a task
    # scheduled before it has not had its turn yet when the await returns.
    r = q.NodeRegistry()
    rt = q.Runtime(r)
    b = q.WorkflowBuilder()
    b.add_node("ArrayOperationsNode", "a", {"operation": "sort"})
    wf = b.build(r)

    async def main():
        order = []

        async def other():
            order.append("other")

        task = asyncio.get_running_loop().create_task(other())
        result = await rt.execute_async(wf, {"array": [3, 1, 2]})
        order.append("run")
        with pytest.raises(RuntimeError, match="^workflow execution failed: "):
            await rt.execute_async(wf, {"array": "not an array"})
        await task
        return order, result

    order, result = asyncio.run(main())
    assert order == ["run", "other"]
    assert result["results"]["a"]["result"] == [1, 2, 3]
