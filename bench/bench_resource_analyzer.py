"""ResourceAnalyzerNode `analyze` over 1,000,000 samples beside NumPy.

Ours: Runtime.execute of a one-node workflow with the Python list as the
`samples` input (the list converted to the engine's values, the mean, the
NaN-skipping minimum and maximum and the least-squares slope). Peer, on the
same list: np.asarray, mean, nanmin, nanmax and polyfit(deg=1).
Goal: ours at least 1x (as fast as the peer or faster).

Several rounds, ours and the peer alternating; prints the median and the
spread (lowest to highest round) of each and the ratio of the medians (peer
time / our time: above 1 means ours is faster).

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_resource_analyzer.py
"""
import random
import statistics
import time

import numpy as np

from quorvel import _quorvel as q

N = 1_000_000
ROUNDS = 9


def main():
    rng = random.Random(7)
    samples = [40.0 + 0.00001 * i + rng.random() for i in range(N)]
    registry = q.NodeRegistry()
    b = q.WorkflowBuilder()
    b.add_node("ResourceAnalyzerNode", "n", {})
    workflow = b.build(registry)
    runtime = q.Runtime(registry)
    inputs = {"operation": "analyze", "samples": samples}

    def ours():
        return runtime.execute(workflow, inputs)["results"]["n"]

    xs = np.arange(N, dtype=np.float64)

    def peer():
        y = np.asarray(samples)
        slope, _ = np.polyfit(xs, y, deg=1)
        return y.mean(), np.nanmin(y), np.nanmax(y), slope

    out = ours()
    mean, lo, hi, slope = peer()
    assert abs(out["average"] - mean) < 1e-9 * abs(mean), "averages differ"
    assert (out["min"], out["max"]) == (lo, hi), "extremes differ"
    assert out["trend"] == ("increasing" if slope / mean > 0.05 else "decreasing" if slope / mean < -0.05
                            else "stable"), "trends differ"

    t_ours, t_peer = [], []
    for _ in range(ROUNDS):
        t0 = time.perf_counter()
        ours()
        t_ours.append(time.perf_counter() - t0)
        t0 = time.perf_counter()
        peer()
        t_peer.append(time.perf_counter() - t0)
    mo, mp = statistics.median(t_ours), statistics.median(t_peer)
    print(f"analyze over {N} samples, {ROUNDS} rounds")
    print(f"  ours   median {mo * 1e3:8.2f} ms  spread {min(t_ours) * 1e3:.2f}-{max(t_ours) * 1e3:.2f} ms")
    print(f"  numpy  median {mp * 1e3:8.2f} ms  spread {min(t_peer) * 1e3:.2f}-{max(t_peer) * 1e3:.2f} ms")
    print(f"  ratio (numpy / ours) {mp / mo:.2f}x  (goal >= 1x)")


if __name__ == "__main__":
    main()
