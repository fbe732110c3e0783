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
4. ArrayOperationsNode sort and unique of 300,000 floats, the node's own
   time (node_durations_ms), against sorted() and dict.fromkeys().
5. 1,000 execute_async calls gathered, against as many asyncio.to_thread
   calls of a no-op.
6. A 100x100 workflow of Python callbacks, against the same callbacks run
   level by level in a ThreadPoolExecutor(16).
7. Sixteen Python threads each running 100-node workflows, against one
   thread: throughput ratio (runs per second); threads_unlimited is the same
   with max_concurrent_nodes=1000, to tell the node permits' share.
8. Memory: RSS of a 100,000-node workflow after one run and after six.

Each comparison runs several rounds; the figures are medians with the
spread (min..max) of the rounds, and the ratio of the medians (ours over
the peer; below 1 is faster).

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_runtime_python.py [name ...]
(names: the keys of BENCHES; memory is best run alone, in a fresh process).
"""
import asyncio
import gc
import os
import random
import statistics
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import networkx as nx

from quorvel import _quorvel as q

import bench_support as bs


def threaded(fn, threads, per_thread):
    samples, lock = [], threading.Lock()

    def worker():
        local = bs.timed_ns(fn, per_thread)
        with lock:
            samples.extend(local)

    ts = [threading.Thread(target=worker) for _ in range(threads)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    return samples


def report(name, ours, base):
    (p50, p99), (b50, b99) = bs.percentiles(ours), bs.percentiles(base)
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
    bs.timed_ns(lambda: rt.execute(wf), 200)  # warm up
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

    ours = [t / length for t in bs.timed_ns(lambda: rt.execute(wf), reps)]
    base = [t / length for t in bs.timed_ns(python_loop, reps)]
    report(f"callback node, {length}-node chain, per node", ours, base)


def bench_wide_noop(levels=100, width=100, reps=5):
    reg, wf, g = bs.noop_grid(levels, width)
    rt = q.Runtime(reg)
    rt.execute(wf)

    def python_levels():
        outputs = {}
        for generation in nx.topological_generations(g):
            for node in generation:
                inputs = {"data": outputs[p]["data"] for p in g.predecessors(node)}
                outputs[node] = {"data": inputs.get("data")}
        return outputs

    ours = bs.timed_ns(lambda: rt.execute(wf), reps)
    base = bs.timed_ns(python_levels, reps)
    o, p = statistics.median(ours), statistics.median(base)
    print(f"{levels * width}-node no-op workflow ({levels} levels of {width}): engine {o / 1e6:8.2f} ms | "
          f"python+networkx {p / 1e6:8.2f} ms | ratio {o / p:5.2f}")


def load():
    # Other work on the machine skews every figure; each line says how busy it was.
    return f"load {os.getloadavg()[0]:.1f}/{os.cpu_count()}"


def spread(name, unit, ours, base, scale=1e6):
    o, b = statistics.median(ours), statistics.median(base)
    print(f"{name:44s} ours {o / scale:9.3f} {unit} ({min(ours) / scale:.3f}..{max(ours) / scale:.3f}) | "
          f"peer {b / scale:9.3f} {unit} ({min(base) / scale:.3f}..{max(base) / scale:.3f}) | ratio {o / b:5.2f}"
          f" | {load()}")


def bench_sort_unique(n=300_000, reps=7):
    rng = random.Random(1)
    data = [rng.uniform(-1e6, 1e6) for _ in range(n)]
    reg = q.NodeRegistry()
    rt = q.Runtime(reg)
    for op, peer in (("sort", lambda: sorted(data)), ("unique", lambda: dict.fromkeys(data))):
        b = q.WorkflowBuilder()
        b.add_node("ArrayOperationsNode", "a", {"operation": op})
        wf = b.build(reg)
        ours = []
        for _ in range(reps):
            r = rt.execute(wf, {"array": data})
            ours.append(r["metadata"]["node_durations_ms"]["a"] * 1e6)
        spread(f"{op} of {n} floats, node time", "ms", ours, bs.timed_ns(peer, reps))


def bench_one_node(reps=5, calls=2000):
    reg = q.NodeRegistry()
    b = q.WorkflowBuilder()
    b.add_node("NoOpNode", "n")
    wf = b.build(reg)
    rt = q.Runtime(reg)
    pool = ThreadPoolExecutor(max_workers=8)
    noop = lambda: None  # noqa: E731
    bs.timed_ns(lambda: rt.execute(wf), 200)
    bs.timed_ns(lambda: pool.submit(noop).result(), 200)
    ours = [bs.percentiles(bs.timed_ns(lambda: rt.execute(wf), calls))[0] for _ in range(reps)]
    base = [bs.percentiles(bs.timed_ns(lambda: pool.submit(noop).result(), calls))[0] for _ in range(reps)]
    spread("one-node execute p50 vs TPE(8).submit", "us", ours, base, 1e3)
    pool.shutdown()


def bench_gathered_async(n=1000, reps=5):
    reg = q.NodeRegistry()
    b = q.WorkflowBuilder()
    b.add_node("NoOpNode", "n")
    wf = b.build(reg)
    rt = q.Runtime(reg)
    noop = lambda: None  # noqa: E731

    async def ours_once():
        await asyncio.gather(*(rt.execute_async(wf) for _ in range(n)))

    async def peer_once():
        await asyncio.gather(*(asyncio.to_thread(noop) for _ in range(n)))

    def timed(coro_fn):
        out = []
        loop = asyncio.new_event_loop()
        loop.run_until_complete(coro_fn())  # warm up
        for _ in range(reps):
            t0 = time.perf_counter_ns()
            loop.run_until_complete(coro_fn())
            out.append(time.perf_counter_ns() - t0)
        loop.close()
        return out

    spread(f"{n} gathered execute_async vs to_thread", "ms", timed(ours_once), timed(peer_once))


def bench_callback_grid(levels=100, width=100, reps=5):
    def step(inputs):
        return {"v": inputs.get("v", 0) + 1}

    reg = q.NodeRegistry()
    reg.register_callback("Step", step, ["v"], ["v"])
    b = q.WorkflowBuilder()
    for lv in range(levels):
        for i in range(width):
            b.add_node("Step", f"s{lv}_{i}")
            if lv:
                b.connect(f"s{lv - 1}_{i}", "v", f"s{lv}_{i}", "v")
    wf = b.build(reg)
    rt = q.Runtime(reg)
    rt.execute(wf)
    pool = ThreadPoolExecutor(max_workers=16)

    def peer():
        outs = [{} for _ in range(width)]
        for _ in range(levels):
            outs = [f.result() for f in [pool.submit(step, o) for o in outs]]

    spread(f"{levels}x{width} callback workflow vs TPE(16) levels", "ms", bs.timed_ns(lambda: rt.execute(wf), reps),
           bs.timed_ns(peer, reps))
    pool.shutdown()


def bench_threads(threads=16, runs=100, reps=3, max_concurrent_nodes=0):
    reg = q.NodeRegistry()
    b = q.WorkflowBuilder()
    for lv in range(10):
        for i in range(10):
            b.add_node("NoOpNode", f"n{lv}_{i}")
            if lv:
                b.connect(f"n{lv - 1}_{i}", "data", f"n{lv}_{i}", "data")
    wf = b.build(reg)
    config = q.RuntimeConfig(max_concurrent_nodes=max_concurrent_nodes) if max_concurrent_nodes else None
    rt = q.Runtime(reg, config)
    rt.execute(wf)

    def work():
        for _ in range(runs):
            rt.execute(wf)

    def throughput(k):
        ts = [threading.Thread(target=work) for _ in range(k)]
        t0 = time.perf_counter()
        for t in ts:
            t.start()
        for t in ts:
            t.join()
        return k * runs / (time.perf_counter() - t0)

    one = [throughput(1) for _ in range(reps)]
    many = [throughput(threads) for _ in range(reps)]
    o, b1 = statistics.median(many), statistics.median(one)
    limit = f", max_concurrent_nodes={max_concurrent_nodes}" if max_concurrent_nodes else ""
    print(f"{threads} threads x {runs} runs of 100 nodes{limit}: {o:9.0f} runs/s ({min(many):.0f}..{max(many):.0f}) | "
          f"one thread {b1:8.0f} runs/s ({min(one):.0f}..{max(one):.0f}) | scaling {o / b1:5.2f}x | {load()}")


def rss_mb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def bench_memory(levels=1000, width=100):
    gc.collect()
    start = rss_mb()
    reg = q.NodeRegistry()
    b = q.WorkflowBuilder()
    for lv in range(levels):
        for i in range(width):
            b.add_node("NoOpNode", f"n{lv}_{i}")
            if lv:
                b.connect(f"n{lv - 1}_{i}", "data", f"n{lv}_{i}", "data")
    wf = b.build(reg)
    del b
    gc.collect()
    graph = rss_mb()
    rt = q.Runtime(reg)
    inputs = {"data": "x" * 16}
    result = rt.execute(wf, inputs)
    gc.collect()
    one = rss_mb()
    del result
    gc.collect()
    dropped = rss_mb()
    for _ in range(5):
        result = rt.execute(wf, inputs)
        del result
    gc.collect()
    six = rss_mb()
    result = rt.execute(wf, inputs)
    gc.collect()
    held = rss_mb() - six
    print(f"{levels * width}-node workflow RSS: start {start:.0f} MB, graph {graph - start:.0f} MB, "
          f"after one run {one:.0f} MB (result held), after it dropped {dropped:.0f} MB, after six {six:.0f} MB, "
          f"a held result adds {held:.0f} MB")


BENCHES = {
    "overhead": bench_call_overhead,
    "callback_chain": bench_callback_chain,
    "wide_noop": bench_wide_noop,
    "sort_unique": bench_sort_unique,
    "one_node": bench_one_node,
    "gathered_async": bench_gathered_async,
    "callback_grid": bench_callback_grid,
    "threads": bench_threads,
    "threads_unlimited": lambda: bench_threads(max_concurrent_nodes=1000),
    "memory": bench_memory,
}


if __name__ == "__main__":
    for name in sys.argv[1:] or BENCHES:
        BENCHES[name]()
