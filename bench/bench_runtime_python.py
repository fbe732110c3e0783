"""Runtime overhead from Python, each figure beside a pure-Python baseline.

1. Per-call overhead of Runtime.execute on a one-node workflow (p50, p99),
   from 1 and 8 threads, against ThreadPoolExecutor.submit(f).result().
2. Cost per callback node on a 100-node chain, against calling the same
   functions in a Python loop. Each call is handed to the runtime's callback
   threads and its outputs posted back to the engine, so the figure includes
   two thread hand-offs. Those threads keep their interpreter thread state
   between calls, which more than repays them at the median: against calls
   made on the engine's own threads, p50 is about 10% lower and p99 about 10%
   higher (the hand-off wake-ups).
3. A 10,000-node no-op workflow (100 levels of 100) against a pure-Python
   level loop over networkx.topological_generations doing the same input
   mapping.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_runtime_python.py
"""
import statistics
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import networkx as nx

from quorvel import _quorvel as q


def percentiles(samples):
    s = sorted(samples)
    return s[len(s) // 2], s[min(len(s) - 1, int(len(s) * 0.99))]


def timed_calls(fn, n):
    out = []
    for _ in range(n):
        t0 = time.perf_counter_ns()
        fn()
        out.append(time.perf_counter_ns() - t0)
    return out


def threaded(fn, threads, per_thread):
    samples, lock = [], threading.Lock()

    def worker():
        local = timed_calls(fn, per_thread)
        with lock:
            samples.extend(local)

    ts = [threading.Thread(target=worker) for _ in range(threads)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    return samples


def report(name, ours, base):
    (p50, p99), (b50, b99) = percentiles(ours), percentiles(base)
    print(f"{name:38s} p50 {p50 / 1e3:8.1f} us  p99 {p99 / 1e3:8.1f} us | baseline p50 {b50 / 1e3:7.1f} us"
          f"  p99 {b99 / 1e3:7.1f} us | ratio p50 {p50 / b50:5.2f}")


def bench_call_overhead():
    reg = q.NodeRegistry()
    b = q.WorkflowBuilder()
    b.add_node("NoOpNode", "n")
    wf = b.build(reg)
    rt = q.Runtime(reg)
    pool = ThreadPoolExecutor(max_workers=8)
    noop = lambda: None  # noqa: E731
    timed_calls(lambda: rt.execute(wf), 200)  # warm up
    for threads, n in ((1, 5000), (8, 1000)):
        ours = threaded(lambda: rt.execute(wf), threads, n)
        base = threaded(lambda: pool.submit(noop).result(), threads, n)
        report(f"execute, one node, {threads} thread(s)", ours, base)
    pool.shutdown()


def bench_callback_chain(length=100, reps=50):
    def step(inputs):
        return {"v": inputs.get("v", 0) + 1}

    reg = q.NodeRegistry()
    reg.register_callback("Step", step, ["v"], ["v"])
    b = q.WorkflowBuilder()
    for i in range(length):
        b.add_node("Step", f"s{i}")
        if i:
            b.connect(f"s{i - 1}", "v", f"s{i}", "v")
    wf = b.build(reg)
    rt = q.Runtime(reg)
    rt.execute(wf)

    def python_loop():
        v = {}
        for _ in range(length):
            v = step(v)
        return v

    ours = [t / length for t in timed_calls(lambda: rt.execute(wf), reps)]
    base = [t / length for t in timed_calls(python_loop, reps)]
    report(f"callback node, {length}-node chain, per node", ours, base)


def bench_wide_noop(levels=100, width=100, reps=5):
    reg = q.NodeRegistry()
    b = q.WorkflowBuilder()
    g = nx.DiGraph()
    for lv in range(levels):
        for i in range(width):
            node = f"n{lv}_{i}"
            b.add_node("NoOpNode", node)
            g.add_node(node)
            if lv:
                src = f"n{lv - 1}_{i}"
                b.connect(src, "data", node, "data")
                g.add_edge(src, node)
    wf = b.build(reg)
    rt = q.Runtime(reg)
    rt.execute(wf)

    def python_levels():
        outputs = {}
        for generation in nx.topological_generations(g):
            for node in generation:
                inputs = {"data": outputs[p]["data"] for p in g.predecessors(node)}
                outputs[node] = {"data": inputs.get("data")}
        return outputs

    ours = timed_calls(lambda: rt.execute(wf), reps)
    base = timed_calls(python_levels, reps)
    o, p = statistics.median(ours), statistics.median(base)
    print(f"{levels * width}-node no-op workflow ({levels} levels of {width}): engine {o / 1e6:8.2f} ms | "
          f"python+networkx {p / 1e6:8.2f} ms | ratio {o / p:5.2f}")


if __name__ == "__main__":
    bench_call_overhead()
    bench_callback_chain()
    bench_wide_noop()
