"""FilterNode, StreamTransformNode "sort" and SubprocessNode from Python,
beside the usual Python tools for the same work.

- Filter: 1,000,000 objects {"id", "age", "city"} kept where age > 40 and
  city == "c7". Ours: Runtime.execute of a one-node FilterNode workflow (the
  objects converted in, filtered, the kept ones converted back). Peers: a
  list comprehension (goal: ours at least 3x faster) and
  pandas.DataFrame.query on a frame built beforehand (shown for scale).
- Sort: 1,000,000 floats. Ours: StreamTransformNode "sort". Peer: sorted
  (goal: ours at least as fast).
- Spawn: running `true` once. Ours: SubprocessNode with the opt-out
  {"confined": false}, since its peer confines nothing. Peer: subprocess.run
  (goal: ours within 1.2x of its time).

Each measurement runs in several rounds; the median is reported with the
spread (lowest and highest round) and the ratio of the peer's median to ours.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_code_stream.py
"""
import random
import subprocess

import bench_support as bs

ROUNDS = bs.rounds(5)
N = 1_000_000


def timed(fn, rounds=ROUNDS):
    return bs.sample(fn, rounds)


def report(name, times, ours=None):
    return bs.report_ms(name, times, ours, 2)


def main():
    rng = random.Random(1)
    rows = [{"id": i, "age": rng.randrange(0, 90), "city": f"c{rng.randrange(0, 10)}"} for i in range(N)]
    expression = {"and": [{"field": "age", "op": "gt", "value": 40}, {"field": "city", "op": "equals", "value": "c7"}]}
    rt, wf = bs.one_node("FilterNode", {"expression": expression})
    print(f"filter {N:,} objects")
    ours = report("FilterNode", timed(lambda: rt.execute(wf, {"data": rows})))
    report("list comprehension", timed(lambda: [r for r in rows if r["age"] > 40 and r["city"] == "c7"]), ours)
    try:
        import pandas as pd
        frame = pd.DataFrame(rows)
        report("pandas.DataFrame.query", timed(lambda: frame.query("age > 40 and city == 'c7'")), ours)
    except ImportError:
        print("  pandas not installed")

    numbers = [rng.random() for _ in range(N)]
    rt, wf = bs.one_node("StreamTransformNode", {})
    print(f"sort {N:,} floats")
    ours = report("StreamTransformNode sort", timed(lambda: rt.execute(wf, {"items": numbers, "operation": "sort"})))
    report("sorted", timed(lambda: sorted(numbers)), ours)

    # Unconfined, like its peer: bench_code_node_startup.py sets what
    # confinement adds.
    rt, wf = bs.one_node("SubprocessNode", {"allowed_commands": ["true"], "confined": False})
    print("spawn `true` (100 runs a round)")
    ours = report("SubprocessNode", timed(lambda: [rt.execute(wf, {"command": "true", "args": []}) for _ in range(100)]))
    report("subprocess.run", timed(lambda: [subprocess.run(["true"]) for _ in range(100)]), ours)


if __name__ == "__main__":
    main()
