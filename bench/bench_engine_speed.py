"""The engine's own cost from Python, beside the Python loop a user would
write instead.

1. A 100-node no-op chain on one thread: runs per second of Runtime.execute
   against a Python loop over networkx.topological_generations calling a
   no-op function per node (the goal's peer), and beside it the same loop
   also mapping each node's inputs from its predecessors' outputs and
   keeping every output, as the engine does. Goal: at least 2x the bare
   loop's runs per second.
2. A 100x100 no-op grid (100 levels of 100, each node fed by the one above),
   end to end (the result dict included): time per node against the same
   two loops. Goal: at least 5x faster than the bare loop.
3. Sixteen Python threads each running the 100-node chain on one Runtime,
   against one thread: throughput ratio. Goal: at least 10x.
4. One-node non-waiting execute: p50 of each round. Goal: at most 5 us.
(A level of sorts inside one run: bench_engine_threads.py's `level`.)

Each comparison alternates ours and the peer over several rounds; the
figures are medians with the spread (min..max) of the rounds and the ratio.
Other work on the machine moves every figure; each line gives the load.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_engine_speed.py [name ...]
(names: the keys of BENCHES).
"""
import os
import statistics
import sys
import threading

import networkx as nx

from quorvel import _quorvel as q

import bench_support as bs

ROUNDS = bs.rounds(7)


def load():
    return f"load {os.getloadavg()[0]:.1f}/{os.cpu_count()}"


def noop(inputs):
    return {"data": inputs.get("data")}


def bare_loop(g, inputs):
    """The goals' peer: a loop over networkx.topological_generations calling
    a no-op per node."""
    for generation in nx.topological_generations(g):
        for node in generation:
            noop(inputs)


def python_loop(g, inputs):
    """What a user writes to do what the engine does: level by level, inputs
    from the predecessors' outputs, a no-op call per node, every output kept."""
    outputs = {}
    for generation in nx.topological_generations(g):
        for node in generation:
            preds = list(g.predecessors(node))
            node_inputs = {"data": outputs[p]["data"] for p in preds} if preds else dict(inputs)
            outputs[node] = noop(node_inputs)
    return outputs


def rounds_of(ours_fn, peer_fn, n):
    ours, peer = [], []
    for _ in range(n):
        ours.append(bs.timed(ours_fn))
        peer.append(bs.timed(peer_fn))
    return ours, peer


def line(name, unit, ours, peer, scale, goal_text):
    o, p = statistics.median(ours), statistics.median(peer)
    print(f"{name:40s} ours {o * scale:9.3f} {unit} ({min(ours) * scale:.3f}..{max(ours) * scale:.3f}) | "
          f"peer {p * scale:9.3f} {unit} ({min(peer) * scale:.3f}..{max(peer) * scale:.3f}) | "
          f"peer/ours {p / o:6.2f}x {goal_text} | {load()}")
    return p / o


def bench_chain(length=100, runs=200):
    reg, wf, g = bs.noop_grid(length, 1)
    rt = q.Runtime(reg)
    inputs = {"data": 1}
    rt.execute(wf, inputs)
    python_loop(g, inputs)

    def ours():
        for _ in range(runs):
            rt.execute(wf, inputs)

    def peer():
        for _ in range(runs):
            bare_loop(g, inputs)

    def mapping_peer():
        for _ in range(runs):
            python_loop(g, inputs)

    o, p = rounds_of(ours, peer, ROUNDS)
    ratio = line(f"{length}-node no-op chain, per run", "us", [t / runs for t in o], [t / runs for t in p], 1e6,
                 "")
    print(f"  runs/s ours {runs / statistics.median(o):9.0f} peer {runs / statistics.median(p):9.0f} "
          f"(goal >= 2x: {bs.verdict(ratio >= 2, missed='MISSED')})")
    o, p = rounds_of(ours, mapping_peer, ROUNDS)
    line("  the same beside the mapping loop", "us", [t / runs for t in o], [t / runs for t in p], 1e6, "")


def bench_grid(levels=100, width=100):
    reg, wf, g = bs.noop_grid(levels, width)
    rt = q.Runtime(reg)
    inputs = {"data": 1}
    rt.execute(wf, inputs)
    python_loop(g, inputs)
    nodes = levels * width
    o, p = rounds_of(lambda: rt.execute(wf, inputs), lambda: bare_loop(g, inputs), ROUNDS)
    ratio = line(f"{levels}x{width} no-op grid, per node", "us", [t / nodes for t in o], [t / nodes for t in p], 1e6,
                 "")
    print(f"  goal >= 5x and <= 0.5 us a node: "
          f"{bs.verdict(ratio >= 5 and statistics.median(o) / nodes <= 0.5e-6, missed='MISSED')}")
    o, p = rounds_of(lambda: rt.execute(wf, inputs), lambda: python_loop(g, inputs), ROUNDS)
    line("  the same beside the mapping loop", "us", [t / nodes for t in o], [t / nodes for t in p], 1e6, "")


def bench_threads(threads=16, runs=200, length=100):
    reg, wf, _ = bs.noop_grid(length, 1)
    rt = q.Runtime(reg)
    rt.execute(wf)

    def throughput(k):
        barrier = threading.Barrier(k + 1)

        def work():
            barrier.wait()
            for _ in range(runs):
                rt.execute(wf)

        ts = [threading.Thread(target=work) for _ in range(k)]
        return k * runs / bs.timed_threads(ts, barrier)

    one, many = [], []
    for _ in range(max(3, ROUNDS // 2)):
        one.append(throughput(1))
        many.append(throughput(threads))
    o, b1 = statistics.median(many), statistics.median(one)
    print(f"{threads} threads x {runs} runs of a {length}-node chain: {o:9.0f} runs/s ({min(many):.0f}..{max(many):.0f})"
          f" | one thread {b1:8.0f} runs/s ({min(one):.0f}..{max(one):.0f}) | scaling {o / b1:5.2f}x "
          f"(goal >= 10x: {bs.verdict(o / b1 >= 10, missed='MISSED')}) | {load()}")


def bench_one_node(calls=5000):
    reg = q.NodeRegistry()
    b = q.WorkflowBuilder()
    b.add_node("NoOpNode", "n")
    wf = b.build(reg)
    rt = q.Runtime(reg)
    bs.timed_ns(lambda: rt.execute(wf), 500)
    p50s = [bs.percentiles(bs.timed_ns(lambda: rt.execute(wf), calls))[0] / 1e3 for _ in range(ROUNDS)]
    m = statistics.median(p50s)
    print(f"{'one-node execute p50':40s} ours {m:9.2f} us ({min(p50s):.2f}..{max(p50s):.2f}) | "
          f"goal <= 5 us: {bs.verdict(m <= 5, missed='MISSED')} | {load()}")


BENCHES = {
    "chain": bench_chain,
    "grid": bench_grid,
    "threads": bench_threads,
    "one_node": bench_one_node,
}


if __name__ == "__main__":
    for name in sys.argv[1:] or BENCHES:
        BENCHES[name]()
