"""Runtime.execute from many Python threads at once on one Runtime: runs per
second at 1, 2, 4, 8 and 16 threads, and each count's ratio to one thread.

1. hash20:  20 HashingNode (sha256) in one level, input {"data": "x" * 65536}.
            Goal at 16 threads: >= 10x one thread.
2. hash1:   one HashingNode, the same input. Goal: >= 8x.
3. chain:   100 NoOpNode in a chain (data to data). Goal: >= 3x, and never
            fewer runs/s at 16 threads than at 8.
4. http:    one HTTPRequestNode GET to a loopback server (a process of its
            own) that answers each request after 5 ms. Goal: >= 12x.
5. level:   inside one run, RuntimeConfig(max_concurrent_nodes=16): a level
            of 16 ArrayOperationsNode sorts of a 200,000-float list, each
            feeding a `length` node: the sorts' summed times over the run's
            own (goal: >= 10x on 16 cores), and end to end against one sort
            and its length run alone (16 x one / the level), where handing
            the list in and the sixteen sorted lists back dominates.

Each thread count is measured in rounds that alternate with one thread's
rounds; the figures are medians with the spread (min..max) of the rounds.
Other work on the machine moves every figure; each line gives the load, and
each count the cores the process kept busy (its CPU time over the time).
The first row, `ceiling`, is what the machine gives threads that need no
lock at all at that moment: hashlib.sha256 of the same 64 KiB from N Python
threads (it lets the interpreter lock go), the bound of the digest rows.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_engine_threads.py [name ...]
(names: the keys of BENCHES).
"""
import os
import random
import statistics
import sys
import threading
import time

from quorvel import _quorvel as q

import bench_support as bs

ROUNDS = bs.rounds(5)
COUNTS = (1, 2, 4, 8, 16)


def load():
    return f"load {os.getloadavg()[0]:.1f}/{os.cpu_count()}"


def calls_per_second(call, threads, seconds):
    """Calls per second of `threads` threads each making `call` for about
    `seconds`, and the cores the process kept busy meanwhile."""
    barrier = threading.Barrier(threads + 1)
    counts = [0] * threads
    stop_at = [0.0]

    def work(i):
        barrier.wait()
        n = 0
        while time.perf_counter() < stop_at[0]:
            call()
            n += 1
        counts[i] = n

    ts = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
    for t in ts:
        t.start()
    stop_at[0] = time.perf_counter() + seconds
    start, cpu = time.perf_counter(), time.process_time()
    barrier.wait()
    for t in ts:
        t.join()
    wall = time.perf_counter() - start
    return sum(counts) / wall, (time.process_time() - cpu) / wall


def by_thread_count(call, seconds):
    """Calls per second and busy cores at each of COUNTS, rounds of every
    count in turn."""
    by_count = {k: [] for k in COUNTS}
    cores = {k: [] for k in COUNTS}
    for _ in range(ROUNDS):
        for k in COUNTS:
            rate, busy = calls_per_second(call, k, seconds)
            by_count[k].append(rate)
            cores[k].append(busy)
    return by_count, cores


def print_counts(by_count, cores, unit):
    one = statistics.median(by_count[1])
    for k in COUNTS:
        m = statistics.median(by_count[k])
        print(f"  {k:2d} threads {m:10.0f} {unit}/s ({min(by_count[k]):.0f}..{max(by_count[k]):.0f})"
              f"  {m / one:6.2f}x one thread, {statistics.median(cores[k]):4.1f} cores busy")


def bench_ceiling():
    import hashlib
    data = b"x" * 65536
    by_count, cores = by_thread_count(lambda: hashlib.sha256(data).digest(), 0.6)
    print(f"ceiling: hashlib.sha256 of 64 KiB, no lock held | {load()}")
    print_counts(by_count, cores, "digests")


def scaling(name, rt, wf, inputs, goal, seconds=0.6, check_8=False):
    rt.execute(wf, inputs)
    by_count, cores = by_thread_count(lambda: rt.execute(wf, inputs), seconds)
    one = statistics.median(by_count[1])
    print(f"{name} | {load()}")
    print_counts(by_count, cores, "runs")
    at16 = statistics.median(by_count[16])
    ok = at16 / one >= goal
    text = f"  goal >= {goal}x at 16 threads"
    if check_8:
        ok = ok and at16 >= statistics.median(by_count[8])
        text += " and 16 threads >= 8 threads"
    print(f"{text}: {bs.verdict(ok, missed='MISSED')}")


def hashing_workflow(width):
    reg = q.NodeRegistry()
    b = q.WorkflowBuilder()
    for i in range(width):
        b.add_node("HashingNode", f"h{i}", {"algorithm": "sha256"})
    return reg, b.build(reg)


def bench_hash20():
    reg, wf = hashing_workflow(20)
    scaling("20 HashingNode (sha256) in one level, 64 KiB input", q.Runtime(reg), wf, {"data": "x" * 65536}, 10)


def bench_hash1():
    reg, wf = hashing_workflow(1)
    scaling("one HashingNode (sha256), 64 KiB input", q.Runtime(reg), wf, {"data": "x" * 65536}, 8)


def bench_chain():
    reg, wf, _ = bs.noop_grid(100, 1)
    scaling("100 NoOpNode in a chain", q.Runtime(reg), wf, {"data": 1}, 3, check_8=True)


def bench_http():
    # A thread per connection there, so the waits of several callers overlap.
    server, port = bs.keepalive_server(b'{"ok": true}', 256, 0.005)
    try:
        rt, wf = bs.one_node("HTTPRequestNode")
        inputs = {"url": f"http://127.0.0.1:{port}/slow"}
        assert rt.execute(wf, inputs)["results"]["n"]["body"] == {"ok": True}
        scaling("one HTTPRequestNode GET, server answers after 5 ms", rt, wf, inputs, 12, seconds=1.0)
    finally:
        server.kill()
        server.wait()


def sort_workflow(width):
    reg = q.NodeRegistry()
    b = q.WorkflowBuilder()
    for i in range(width):
        b.add_node("ArrayOperationsNode", f"s{i}", {"operation": "sort"})
        b.add_node("ArrayOperationsNode", f"n{i}", {"operation": "length"})
        b.connect(f"s{i}", "result", f"n{i}", "array")
    return reg, b.build(reg)


def bench_level(width=16, n=200_000):
    rng = random.Random(1)
    inputs = {"array": [rng.uniform(-1e6, 1e6) for _ in range(n)]}
    config = q.RuntimeConfig(max_concurrent_nodes=16)
    reg_one, one = sort_workflow(1)
    reg_all, level = sort_workflow(width)
    rt_one, rt_all = q.Runtime(reg_one, config), q.Runtime(reg_all, config)
    out = rt_all.execute(level, inputs)["results"]
    assert all(out[f"n{i}"]["result"] == n for i in range(width))
    rt_one.execute(one, inputs)
    alone, together, inside = [], [], []
    for _ in range(ROUNDS):
        alone.append(bs.timed(lambda: rt_one.execute(one, inputs)))
        t0 = time.perf_counter()
        meta = rt_all.execute(level, inputs)["metadata"]
        together.append(time.perf_counter() - t0)
        # Inside the run: the sorts' own times over the run's, which leaves
        # out handing the list over and the sixteen sorted lists back.
        sorts = sum(meta["node_durations_ms"][f"s{i}"] for i in range(width))
        inside.append(sorts / meta["total_duration_ms"])
    a, t, s = statistics.median(alone), statistics.median(together), statistics.median(inside)
    print(f"level of {width} sorts of {n} floats (+ length each), max_concurrent_nodes=16 | {load()}")
    print(f"  inside the run: the sorts' summed time {s:5.2f}x the run's ({min(inside):.2f}..{max(inside):.2f})"
          f" (goal >= 10x: {bs.verdict(s >= 10, missed='MISSED')})")
    print(f"  end to end: one alone {a * 1e3:8.2f} ms ({min(alone) * 1e3:.2f}..{max(alone) * 1e3:.2f})"
          f" | the level {t * 1e3:8.2f} ms ({min(together) * 1e3:.2f}..{max(together) * 1e3:.2f})"
          f" | {width * a / t:5.2f}x over one after another (the lists in and out under the interpreter lock)")


BENCHES = {
    "ceiling": bench_ceiling,
    "hash20": bench_hash20,
    "hash1": bench_hash1,
    "chain": bench_chain,
    "http": bench_http,
    "level": bench_level,
}


if __name__ == "__main__":
    for name in sys.argv[1:] or BENCHES:
        BENCHES[name]()
