"""The metric functions from Python beside scikit-learn 1.2.1's.

Per call: accuracy_score on 16 values (goal <= 2 us a call and >= 30x the
peer). Throughput: mean_squared_error, r2_score and accuracy_score on 10^7
values and roc_auc_score on 10^6 (goal <= 1.0x the peer's time). Both sides
score the same arrays, which the peer reads from .npy files in a child
process of this run (our module sets the BLAS of its process to one
thread); every value is held equal first. Rounds alternate ours and the
peer's.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/bindings/bench_ml_metric_calls.py
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

ROUNDS = int(os.environ.get("QUORVEL_BENCH_ROUNDS", "5"))
SMALL_CALLS = 20_000
LARGE = [("mean_squared_error", 10**7, "regression"), ("r2_score", 10**7, "regression"),
         ("accuracy_score", 10**7, "labels"), ("roc_auc_score", 10**6, "scores")]


def make_data(folder):
    rng = np.random.default_rng(0)
    paths = {}
    small_t = rng.integers(0, 2, 16).astype(np.float64)
    small_p = np.where(rng.random(16) < 0.8, small_t, 1 - small_t)
    sets = {"small": (small_t, small_p)}
    t = rng.normal(size=10**7)
    sets["regression"] = (t, t + rng.normal(scale=0.3, size=10**7))
    labels = rng.integers(0, 3, 10**7).astype(np.float64)
    sets["labels"] = (labels, np.where(rng.random(10**7) < 0.7, labels, rng.integers(0, 3, 10**7).astype(np.float64)))
    y = rng.integers(0, 2, 10**6).astype(np.float64)
    sets["scores"] = (y, y * 0.4 + rng.random(10**6))
    for name, (a, b) in sets.items():
        paths[name] = (os.path.join(folder, f"{name}_t.npy"), os.path.join(folder, f"{name}_p.npy"))
        np.save(paths[name][0], a)
        np.save(paths[name][1], b)
    return sets, paths


def per_call(fn, t, p, calls):
    fn(t, p)
    start = time.perf_counter()
    for _ in range(calls):
        fn(t, p)
    return (time.perf_counter() - start) / calls


def one_round(metrics, sets):
    """(seconds a small call, {name: seconds}, {name: value})."""
    t, p = sets["small"]
    small = per_call(metrics["accuracy_score"], t, p, SMALL_CALLS)
    times, values = {}, {}
    for name, _, data in LARGE:
        t, p = sets[data]
        start = time.perf_counter()
        values[name] = float(metrics[name](t, p))
        times[name] = time.perf_counter() - start
    values["small"] = float(metrics["accuracy_score"](*sets["small"]))
    return small, times, values


def peer_child(folder):
    """The peer's side: load the arrays, then one round per line read."""
    import sklearn.metrics as m

    paths = json.loads(open(os.path.join(folder, "paths.json")).read())
    sets = {k: (np.load(a), np.load(b)) for k, (a, b) in paths.items()}
    metrics = {n: getattr(m, n) for n in ("accuracy_score", "mean_squared_error", "r2_score", "roc_auc_score")}
    for _ in sys.stdin:
        small, times, values = one_round(metrics, sets)
        print(json.dumps({"small": small, "times": times, "values": values}), flush=True)


def spread(samples):
    med = statistics.median(samples)
    return med, min(samples), max(samples)


def main():
    import quorvel.ml as ml

    folder = tempfile.mkdtemp(prefix="bench_ml_metric_calls_")
    try:
        run(ml, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def run(ml, folder):
    sets, paths = make_data(folder)
    with open(os.path.join(folder, "paths.json"), "w") as f:
        json.dump(paths, f)
    child = subprocess.Popen([sys.executable, __file__, "--peer", folder], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    ours_fns = {n: getattr(ml, n) for n in ("accuracy_score", "mean_squared_error", "r2_score", "roc_auc_score")}
    ours_small, peer_small = [], []
    ours_times = {n: [] for n, _, _ in LARGE}
    peer_times = {n: [] for n, _, _ in LARGE}
    for r in range(ROUNDS):
        small, times, values = one_round(ours_fns, sets)
        child.stdin.write("round\n")
        child.stdin.flush()
        answer = json.loads(child.stdout.readline())
        if r == 0:
            for key, theirs in answer["values"].items():
                gap = abs(values[key] - theirs)
                if gap > 1e-10 * max(1.0, abs(theirs)):
                    raise SystemExit(f"bench_ml_metric_calls: {key} differs: ours {values[key]!r}, peer {theirs!r}")
            print("held equal first: every value within 1e-10 of the peer's")
        ours_small.append(small)
        peer_small.append(answer["small"])
        for n in ours_times:
            ours_times[n].append(times[n])
            peer_times[n].append(answer["times"][n])
    child.stdin.close()
    child.wait()

    print(f"{ROUNDS} alternating rounds; medians [lowest-highest]")
    mo, lo, hi = spread(ours_small)
    mp, plo, phi = spread(peer_small)
    ok = mo <= 2e-6 and mp / mo >= 30
    print(f"  accuracy_score, 16 values:  ours {mo * 1e6:.2f} us [{lo * 1e6:.2f}-{hi * 1e6:.2f}]  "
          f"peer {mp * 1e6:.1f} us [{plo * 1e6:.1f}-{phi * 1e6:.1f}]  {mp / mo:.0f}x faster  "
          f"goal <= 2 us and >= 30x: {'met' if ok else 'MISSED'}")
    for name, n, _ in LARGE:
        mo, lo, hi = spread(ours_times[name])
        mp, plo, phi = spread(peer_times[name])
        print(f"  {name}, {n:.0e} values:  ours {mo * 1e3:.2f} ms [{lo * 1e3:.2f}-{hi * 1e3:.2f}]  "
              f"peer {mp * 1e3:.2f} ms [{plo * 1e3:.2f}-{phi * 1e3:.2f}]  ratio {mo / mp:.3f}x  "
              f"goal <= 1.0x: {'met' if mo <= mp else 'MISSED'}")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--peer":
        peer_child(sys.argv[2])
    else:
        main()
