"""The engine's search faces from Python beside scikit-learn 1.2.1:

  workflow   MlWorkflow.run (untracked, unregistered) of a
             DecisionTreeRegressor over max_depth 2, 4, 6, 8 with 5 folds on
             20,000 x 20, beside one GridSearchCV (n_jobs=1) on our folds
  automl     AutoMl.regress on 5,000 x 10 (seeded folds), beside the peer's
             grid search of each of the six candidates on the same folds
             (n_jobs=1, RandomForestRegressor n_jobs=1)
  roc        ModelVisualizer.roc_curve of 10^6 scores beside
             sklearn.metrics.roc_curve

QUORVEL_BENCH_CASES picks some of workflow, automl, roc. The peer runs in a
child process reading the same .npy files (and, for the searches, the fold
lists ours cut); rounds alternate ours and the peer's. Printed per row: both
medians, their spread (max - min over the rounds) and the ratio ours / peer.

  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/bindings/bench_ml_engine_workflow.py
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
CASES = os.environ.get("QUORVEL_BENCH_CASES", "workflow,automl,roc").split(",")

PEER = r"""
import json, sys, time
import numpy as np
folder, case = sys.argv[1], sys.argv[2]
if case == "roc":
    from sklearn.metrics import roc_curve
    y, s = np.load(f"{folder}/roc_y.npy"), np.load(f"{folder}/roc_s.npy")
    t = time.perf_counter(); roc_curve(y, s); took = time.perf_counter() - t
    print(json.dumps({"secs": took})); sys.exit()
from sklearn.model_selection import GridSearchCV
x, y = np.load(f"{folder}/{case}_x.npy"), np.load(f"{folder}/{case}_y.npy")
folds = [(np.load(f"{folder}/{case}_tr{i}.npy"), np.load(f"{folder}/{case}_te{i}.npy")) for i in range(5)]
if case == "workflow":
    from sklearn.tree import DecisionTreeRegressor
    searches = [(DecisionTreeRegressor(random_state=0), {"max_depth": [2, 4, 6, 8]})]
else:
    from sklearn.ensemble import RandomForestRegressor
    from sklearn.linear_model import ElasticNet, LinearRegression, Ridge
    from sklearn.neighbors import KNeighborsRegressor
    from sklearn.tree import DecisionTreeRegressor
    searches = [(LinearRegression(), {}), (Ridge(), {"alpha": [0.01, 0.1, 1.0, 10.0]}),
                (ElasticNet(), {"alpha": [0.01, 0.1, 1.0], "l1_ratio": [0.1, 0.5, 0.9]}),
                (DecisionTreeRegressor(random_state=0), {"max_depth": [3, 5, 10, 20]}),
                (RandomForestRegressor(random_state=0, n_jobs=1), {"max_depth": [5, 10], "n_estimators": [50, 100]}),
                (KNeighborsRegressor(), {"n_neighbors": [3, 5, 7]})]
t = time.perf_counter()
best = max(GridSearchCV(e, g, scoring="r2", cv=folds, n_jobs=1).fit(x, y).best_score_ for e, g in searches)
took = time.perf_counter() - t
print(json.dumps({"secs": took, "best": best}))
"""


def peer_run(folder, case):
    out = subprocess.run([sys.executable, "-c", PEER, folder, case], check=True, capture_output=True, text=True,
                         env=os.environ).stdout
    return json.loads(out.strip().splitlines()[-1])


def row(name, a_runs, b_runs):
    a, b = statistics.median(a_runs), statistics.median(b_runs)
    spread = lambda v: max(v) - min(v)  # noqa: E731
    print(f"{name:52s} ours {a * 1e3:10.2f} ms (spread {spread(a_runs) * 1e3:.2f})  "
          f"peer {b * 1e3:10.2f} ms (spread {spread(b_runs) * 1e3:.2f})  ratio {a / b:.3f}", flush=True)


def save_folds(ml, folder, case, n, seed):
    for i, (tr, te) in enumerate(ml.KFold(n_splits=5, shuffle=True, random_state=seed).split(n)):
        np.save(f"{folder}/{case}_tr{i}.npy", np.asarray(tr, dtype=np.int64))
        np.save(f"{folder}/{case}_te{i}.npy", np.asarray(te, dtype=np.int64))


def main():
    import quorvel.ml as ml
    rng = np.random.default_rng(0)
    with tempfile.TemporaryDirectory() as folder:
        if "workflow" in CASES:
            x = rng.uniform(-2.0, 2.0, size=(20_000, 20))
            y = np.sin(x[:, 0]) + x[:, 1] * x[:, 2] + 0.3 * rng.normal(size=20_000)
            np.save(f"{folder}/workflow_x.npy", x)
            np.save(f"{folder}/workflow_y.npy", y)
            save_folds(ml, folder, "workflow", len(y), 4)
            engine = ml.MlEngine()
            wf = engine.workflow(ml.DecisionTreeRegressor(), {"max_depth": [2, 4, 6, 8]}, scoring="r2", cv=5,
                                 cv_seed=4)
            a, b = [], []
            for _ in range(ROUNDS):
                t = time.perf_counter()
                out = wf.run(x, y, engine)
                a.append(time.perf_counter() - t)
                p = peer_run(folder, "workflow")
                b.append(p["secs"])
                if len(a) == 1:
                    # Deep trees meet column ties the two libraries break
                    # differently, so the scores are shown, not held equal.
                    print(f"best mean R^2 ours {out['best_score']:.6f} (max_depth {out['best_params']['max_depth']})"
                          f", peer {p['best']:.6f}", flush=True)
            row("MlWorkflow.run DecisionTreeRegressor 20000x20 4x5", a, b)
        if "automl" in CASES:
            x = rng.normal(size=(5_000, 10))
            y = x @ rng.normal(size=10) + np.sin(x[:, 0]) + 0.3 * rng.normal(size=5_000)
            np.save(f"{folder}/automl_x.npy", x)
            np.save(f"{folder}/automl_y.npy", y)
            save_folds(ml, folder, "automl", len(y), 9)
            a, b = [], []
            for _ in range(ROUNDS):
                t = time.perf_counter()
                out = ml.AutoMl.regress(x, y, {"random_state": 9})
                a.append(time.perf_counter() - t)
                p = peer_run(folder, "automl")
                b.append(p["secs"])
                if len(a) == 1:
                    print(f"best mean R^2 ours {out['best_score']:.6f} ({out['best_estimator_name']}), "
                          f"peer {p['best']:.6f}", flush=True)
            row("AutoMl.regress 5000x10, six candidates", a, b)
        if "roc" in CASES:
            y = (rng.random(1_000_000) < 0.3).astype(np.float64)
            s = rng.random(1_000_000) + 0.3 * y
            np.save(f"{folder}/roc_y.npy", y)
            np.save(f"{folder}/roc_s.npy", s)
            a, b = [], []
            for _ in range(ROUNDS):
                t = time.perf_counter()
                ml.ModelVisualizer.roc_curve(y, s)
                a.append(time.perf_counter() - t)
                b.append(peer_run(folder, "roc")["secs"])
            row("ModelVisualizer.roc_curve 10^6 scores", a, b)
        print(f"{ROUNDS} rounds, load {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
