"""The automated model search and the workflow run beside scikit-learn:

1. AutoMl.regress on 20,000 x 20 (five shuffled folds, its six candidates
   and their grids) beside a loop of the peer's GridSearchCV(n_jobs=1,
   scoring="r2") over the same candidates, grids and folds (our folds handed
   over as a PredefinedSplit). The peer's forest takes max_features="sqrt"
   (ours draws ceil(sqrt(d)) columns per tree). The best score must be
   within 0.01 of the peer's best first. Goal: ours at most 1.0x the time.
2. The workflow run without tracking or registration (a DecisionTreeRegressor
   over max_depth 2, 4, 6, 8 on the same folds) beside one GridSearchCV
   (n_jobs=1); the best max_depth must be equal first. Goal: at most 1.0x.

Rounds alternate ours and the peer; each side prints its median and spread
(lowest to highest round) and the ratio of the medians.

Run after a build (ninja -C build bench_ml_automl):
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/engine/bench_ml_automl.py
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

try:
    import numpy as np
    from sklearn.ensemble import RandomForestRegressor
    from sklearn.linear_model import ElasticNet, LinearRegression, Ridge
    from sklearn.model_selection import GridSearchCV, PredefinedSplit
    from sklearn.neighbors import KNeighborsRegressor
    from sklearn.tree import DecisionTreeRegressor
except ImportError:
    raise SystemExit("bench_ml_automl: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
BINARY = os.path.join(BUILD_DIR, "bench", "ml", "bench_ml_automl")
ROUNDS = bs.rounds(3)
ROWS, COLS, SEED = 20_000, 20, 11


def candidates():
    return [
        ("LinearRegression", LinearRegression(), {}),
        ("Ridge", Ridge(alpha=1.0), {"alpha": [0.01, 0.1, 1.0, 10.0]}),
        ("ElasticNet", ElasticNet(alpha=1.0, l1_ratio=0.5, max_iter=1000, tol=1e-4),
         {"alpha": [0.01, 0.1, 1.0], "l1_ratio": [0.1, 0.5, 0.9]}),
        ("DecisionTreeRegressor", DecisionTreeRegressor(), {"max_depth": [3, 5, 10, 20]}),
        ("RandomForestRegressor", RandomForestRegressor(n_estimators=100, max_features="sqrt", n_jobs=1),
         {"n_estimators": [50, 100], "max_depth": [5, 10]}),
        ("KNeighborsRegressor", KNeighborsRegressor(n_neighbors=5), {"n_neighbors": [3, 5, 7]}),
    ]


def inputs(tmp):
    rng = np.random.default_rng(SEED)
    x = rng.standard_normal((ROWS, COLS))
    w = rng.standard_normal(COLS)
    y = x @ w + 0.5 * np.sin(2 * x[:, 0]) + 0.3 * x[:, 1] * x[:, 2] + rng.standard_normal(ROWS) * 0.5
    files = {}
    for name, values in (("x", x), ("y", y)):
        files[name] = os.path.join(tmp, f"{name}.f64")
        np.ascontiguousarray(values, dtype=np.float64).tofile(files[name])
    env = {"QUORVEL_ML_OUT": tmp, "QUORVEL_ML_X": files["x"], "QUORVEL_ML_SHAPE": f"{ROWS} {COLS}",
           "QUORVEL_ML_Y": files["y"], "QUORVEL_ML_SEED": str(SEED)}
    return x, y, env


def ours(env, benchmark):
    done = subprocess.run([BINARY, "--benchmark_format=json", f"--benchmark_filter=^{benchmark}/"],
                          env=dict(os.environ, **env), capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"bench_ml_automl: exit {done.returncode}: {done.stderr.strip()}")
    for b in json.loads(done.stdout)["benchmarks"]:
        if b.get("error_occurred"):
            raise SystemExit(f"{b['name']}: {b.get('error_message')}")
        return bs.seconds(b)
    raise SystemExit(f"bench_ml_automl: {benchmark} did not run")


def peer_automl(x, y, cv):
    scores = []
    for name, estimator, grid in candidates():
        search = GridSearchCV(estimator, grid, scoring="r2", cv=cv, n_jobs=1, refit=True).fit(x, y)
        scores.append((name, search.best_score_))
    return scores


def peer_workflow(x, y, cv):
    search = GridSearchCV(DecisionTreeRegressor(), {"max_depth": [2, 4, 6, 8]}, scoring="r2", cv=cv,
                          n_jobs=1, refit=True).fit(x, y)
    return search.best_params_["max_depth"], search.best_score_


def timed(fn):
    start = time.perf_counter()
    out = fn()
    return time.perf_counter() - start, out


def main():
    directory = os.environ.get("QUORVEL_ML_BENCH_DIR", os.path.join(BUILD_DIR, "ml-bench"))
    os.makedirs(directory, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=directory) as tmp:
        x, y, env = inputs(tmp)
        times = {"automl": [], "peer_automl": [], "workflow": [], "peer_workflow": []}
        cv = None
        for r in range(ROUNDS):
            times["automl"].append(ours(env, "BM_AutoMlRegress"))
            if cv is None:
                folds = np.fromfile(os.path.join(tmp, "folds.f64"))
                bs.require_equal(bool((folds >= 0).all()), "every row in one of our test folds")
                cv = PredefinedSplit(folds.astype(int))
            elapsed, peer_scores = timed(lambda: peer_automl(x, y, cv))
            times["peer_automl"].append(elapsed)
            times["workflow"].append(ours(env, "BM_WorkflowRun"))
            elapsed, peer_best = timed(lambda: peer_workflow(x, y, cv))
            times["peer_workflow"].append(elapsed)
            if r == 0:
                got = np.fromfile(os.path.join(tmp, "automl.f64"))
                names = [c[0] for c in candidates()]
                print("   best cross-validated R^2 per candidate (ours / peer):")
                for k, (name, score) in enumerate(peer_scores):
                    print(f"     {name:<24} {got[k]:.4f} / {score:.4f}")
                peer_top = max(peer_scores, key=lambda s: s[1])
                print(f"   best: ours {names[int(got[-2])]} {got[-1]:.4f}, peer {peer_top[0]} {peer_top[1]:.4f}")
                bs.require_equal(abs(got[-1] - peer_top[1]) <= 0.01, "the best scores, to 0.01")
                flow = np.fromfile(os.path.join(tmp, "workflow.f64"))
                print(f"   workflow best max_depth: ours {int(flow[0])} (R^2 {flow[1]:.4f}), "
                      f"peer {peer_best[0]} (R^2 {peer_best[1]:.4f})")
                bs.require_equal(int(flow[0]) == peer_best[0], "the best max_depth")
        print(f"1. AutoMl.regress, {ROWS:,} x {COLS}, 6 candidates, 25 grid points x 5 folds "
              f"(peer: GridSearchCV per candidate, n_jobs=1; goal: ours <= 1.0x; load {os.getloadavg()[0]:.0f})")
        med = bs.report_ms("ours  AutoMl.regress", times["automl"], digits=0)
        bs.report_ms("peer  GridSearchCV x 6", times["peer_automl"], ours=med, digits=0)
        ratio = med / statistics.median(times["peer_automl"])
        print(f"   time (ours/peer): {ratio:.2f}x  {bs.verdict(ratio <= 1.0, missed='MISSED')}")
        print(f"2. workflow run, DecisionTreeRegressor max_depth 2/4/6/8 x 5 folds "
              f"(peer: GridSearchCV, n_jobs=1; goal: ours <= 1.0x)")
        med = bs.report_ms("ours  MlWorkflow.run", times["workflow"], digits=0)
        bs.report_ms("peer  GridSearchCV", times["peer_workflow"], ours=med, digits=0)
        ratio = med / statistics.median(times["peer_workflow"])
        print(f"   time (ours/peer): {ratio:.2f}x  {bs.verdict(ratio <= 1.0, missed='MISSED')}")


if __name__ == "__main__":
    main()
