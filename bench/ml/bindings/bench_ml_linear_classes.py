"""The linear regressor classes from Python beside scikit-learn 1.2.1:

  Ridge.predict of 1 x 10 (per call, the binding's cost over the engine);
  LinearRegression and Ridge fit and predict on ROWS x 50 (default 10^6),
  Ridge beside the peer's default solver and beside solver="svd".

Predictions are held equal first (1e-8 against the peer's). The peer runs
in a child process reading the same .npy files (our module sets its own
process's BLAS to one thread); rounds alternate ours and the peer's.
Printed per row: both medians, their spread (max - min over the rounds)
and the ratio ours / peer.

  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/bindings/bench_ml_linear_classes.py
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

ROUNDS = int(os.environ.get("QUORVEL_BENCH_ROUNDS", "3"))
ROWS = int(os.environ.get("QUORVEL_BENCH_ROWS", "1000000"))
COLS = 50
CALLS = 20_000

PEER = r"""
import json, sys, time
import numpy as np
import sklearn.linear_model as lm
folder, case, calls = sys.argv[1], sys.argv[2], int(sys.argv[3])
x, y = np.load(folder + "/x.npy"), np.load(folder + "/y.npy")
if case == "predict_small":
    m = lm.Ridge().fit(x[:100, :10], y[:100])
    one = np.ascontiguousarray(x[:1, :10])
    t = time.perf_counter()
    for _ in range(calls):
        m.predict(one)
    print(json.dumps({"call": (time.perf_counter() - t) / calls}))
else:
    kind, kw = {"linear": ("LinearRegression", {}), "ridge": ("Ridge", {}),
                "ridge_svd": ("Ridge", {"solver": "svd"})}[case]
    m = getattr(lm, kind)(**kw)
    t = time.perf_counter(); m.fit(x, y); fit = time.perf_counter() - t
    t = time.perf_counter(); p = m.predict(x); pred = time.perf_counter() - t
    np.save(folder + "/peer_p.npy", p)
    print(json.dumps({"fit": fit, "predict": pred}))
"""


def peer_run(folder, case):
    out = subprocess.run([sys.executable, "-c", PEER, folder, case, str(CALLS)], check=True,
                         capture_output=True, text=True, env=os.environ).stdout
    return json.loads(out.strip().splitlines()[-1])


def ours_small(ml, x, y):
    m = ml.Ridge()
    m.fit(np.ascontiguousarray(x[:100, :10]), y[:100].copy())
    one = np.ascontiguousarray(x[:1, :10])
    t = time.perf_counter()
    for _ in range(CALLS):
        m.predict(one)
    return {"call": (time.perf_counter() - t) / CALLS}


def ours_big(ml, case, x, y):
    m = ml.LinearRegression() if case == "linear" else ml.Ridge()
    t = time.perf_counter()
    m.fit(x, y)
    fit = time.perf_counter() - t
    t = time.perf_counter()
    p = m.predict(x)
    return {"fit": fit, "predict": time.perf_counter() - t}, p


def row(name, ours, theirs):
    a, b = statistics.median(ours), statistics.median(theirs)
    spread = lambda v: max(v) - min(v)  # noqa: E731
    unit, scale = ("us", 1e6) if a < 1e-3 else ("ms", 1e3)
    print(f"{name:34s} ours {a * scale:10.2f} {unit} (spread {spread(ours) * scale:.2f})  "
          f"peer {b * scale:10.2f} {unit} (spread {spread(theirs) * scale:.2f})  ratio {a / b:.3f}")


def main():
    import quorvel.ml as ml
    with tempfile.TemporaryDirectory() as folder:
        rng = np.random.default_rng(0)
        x = rng.normal(size=(ROWS, COLS))
        y = x @ rng.normal(size=COLS) + rng.normal(scale=0.1, size=ROWS)
        np.save(folder + "/x.npy", x)
        np.save(folder + "/y.npy", y)
        results = {}
        for r in range(ROUNDS):
            results.setdefault("predict_small", ([], []))
            results["predict_small"][0].append(ours_small(ml, x, y)["call"])
            results["predict_small"][1].append(peer_run(folder, "predict_small")["call"])
            for case, ours_case in (("linear", "linear"), ("ridge", "ridge"), ("ridge_svd", "ridge")):
                o, p = ours_big(ml, ours_case, x, y)
                t = peer_run(folder, case)
                if r == 0:
                    gap = float(np.max(np.abs(p - np.load(folder + "/peer_p.npy"))))
                    assert gap <= 1e-8, f"{case}: predictions apart by {gap}"
                for part in ("fit", "predict"):
                    results.setdefault(f"{case} {part}", ([], []))
                    results[f"{case} {part}"][0].append(o[part])
                    results[f"{case} {part}"][1].append(t[part])
                del p
        print(f"rows {ROWS} x {COLS}, {ROUNDS} rounds")
        for name, (ours, theirs) in results.items():
            row("Ridge.predict 1 x 10" if name == "predict_small" else f"{name} {ROWS}x{COLS}", ours, theirs)


if __name__ == "__main__":
    main()
