"""InferenceServer and DriftMonitor from Python beside scikit-learn 1.2.1,
NumPy and SciPy.

1. InferenceServer.predict of 1 x 10 through a loaded linear model beside
   the peer's Ridge.predict of the same row (goal >= 10x the peer). The
   model is our Ridge when the module has it; until then a registered
   Python estimator holding the same closed-form ridge coefficients, so the
   miss then pays a Python predict. A hit (the cache answers) and a miss
   (cache_ttl_secs=0) are timed; beside the miss the model's own predict,
   called directly, gives what the server adds (goal <= 2 us). Predictions
   are held equal to the peer's first.
2. DriftMonitor.check on 10^6 x 10 beside numpy.histogram of each current
   column on our reference edges (clipped to them, as our outer bins take
   what lies beyond) plus scipy.stats.ks_2samp(method="asymp")
   per column and the same PSI sum, as a Python user without a monitor
   would (goal >= 2x). The KS statistics and the PSI of every column are
   held equal first (p-values follow our own series and are not compared).
   Beside them, the engine's own check of the same data, from the C++
   program bench/ml/bench_ml_drift (its BM_DriftCheck), gives what the
   binding adds to it (goal <= 2%).

The peer runs in a child process of this run (our module sets the BLAS of
its process to one thread) on the same data, read from .npy files; rounds
alternate ours and the peer's, and each side prints its median and spread
(lowest to highest round) and the ratio of the medians.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/bindings/bench_ml_serving.py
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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

ROUNDS = int(os.environ.get("QUORVEL_BENCH_ROUNDS", "5"))
CALLS = 20_000
TRAIN, FEATURES = 1_000, 10
DRIFT_ROWS = 10**6
ALPHA = 1.0
BUILD = bs.build_dir(os.path.join(bs.ROOT, "build"))
ENGINE_DRIFT = bs.binary("ml/bench_ml_drift", BUILD)


def make_data(folder):
    rng = np.random.default_rng(5)
    x = rng.normal(size=(TRAIN, FEATURES))
    y = x @ rng.normal(size=FEATURES) + 0.3 + rng.normal(scale=0.1, size=TRAIN)
    row = rng.normal(size=(1, FEATURES))
    ref = rng.normal(size=(DRIFT_ROWS, FEATURES))
    cur = rng.normal(loc=0.02, scale=1.05, size=(DRIFT_ROWS, FEATURES))
    data = {"x": x, "y": y, "row": row, "ref": ref, "cur": cur}
    paths = {}
    for name, values in data.items():
        paths[name] = os.path.join(folder, f"{name}.npy")
        np.save(paths[name], values)
    # The engine's program reads raw row-major float64 files.
    for name in ("ref", "cur"):
        data[name].tofile(os.path.join(folder, f"{name}.f64"))
    return data, paths


def engine_check(folder):
    """One timed DriftMonitor::check of the engine's own program on the same
    data (the reference is built outside its timing, as here)."""
    env = {"QUORVEL_ML_COLS": str(FEATURES), "QUORVEL_ML_REF": os.path.join(folder, "ref.f64"),
           "QUORVEL_ML_CUR": os.path.join(folder, "cur.f64")}
    [record] = bs.gbench("ml/bench_ml_drift", 1, args=["--benchmark_filter=^BM_DriftCheck$"], env=env,
                         build=BUILD)
    return bs.seconds(record)


def per_call(fn, calls=CALLS):
    fn()
    start = time.perf_counter()
    for _ in range(calls):
        fn()
    return (time.perf_counter() - start) / calls


def ridge_coefficients(x, y, alpha):
    """Ridge with an intercept, as scikit-learn fits it: centred data."""
    xm, ym = x.mean(axis=0), y.mean()
    xc = x - xm
    coef = np.linalg.solve(xc.T @ xc + alpha * np.eye(x.shape[1]), xc.T @ (y - ym))
    return coef, ym - xm @ coef


def psi(ref_counts, cur_counts):
    p = np.maximum(np.asarray(ref_counts, dtype=np.float64) / np.sum(ref_counts), 1e-10)
    q = np.maximum(np.asarray(cur_counts, dtype=np.float64) / np.sum(cur_counts), 1e-10)
    return float(np.sum((q - p) * np.log(q / p)))


def peer_child(folder):
    """The peer's side: load the arrays, then one round per line read."""
    from scipy import stats
    from sklearn.linear_model import Ridge

    paths = json.loads(open(os.path.join(folder, "paths.json")).read())
    d = {k: np.load(p) for k, p in paths.items()}
    edges = json.loads(open(os.path.join(folder, "edges.json")).read())
    model = Ridge(alpha=ALPHA).fit(d["x"], d["y"])
    row = d["row"]

    def drift():
        out = {}
        for j in range(FEATURES):
            ref_col, cur_col = d["ref"][:, j], d["cur"][:, j]
            ref_counts = np.histogram(ref_col, bins=edges[j])[0]
            # our first and last bins take what lies beyond the reference's range
            cur_counts = np.histogram(np.clip(cur_col, edges[j][0], edges[j][-1]), bins=edges[j])[0]
            ks = stats.ks_2samp(ref_col, cur_col, method="asymp")
            out[j] = (psi(ref_counts, cur_counts), float(ks.statistic))
        return out

    for _ in sys.stdin:
        predict = per_call(lambda: model.predict(row))
        start = time.perf_counter()
        values = drift()
        drift_time = time.perf_counter() - start
        print(json.dumps({"predict": predict, "drift": drift_time, "prediction": float(model.predict(row)[0]),
                          "stats": values}), flush=True)


def spread(samples):
    return statistics.median(samples), min(samples), max(samples)


def main():
    import quorvel.ml as ml

    folder = tempfile.mkdtemp(prefix="bench_ml_serving_")
    try:
        run(ml, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def run(ml, folder):
    data, paths = make_data(folder)
    with open(os.path.join(folder, "paths.json"), "w") as f:
        json.dump(paths, f)

    if hasattr(ml, "Ridge"):
        model_name = "our Ridge"
        estimator = ml.Ridge(alpha=ALPHA)
        own = ml.Ridge(alpha=ALPHA)
        own.fit(data["x"], data["y"])
    else:
        model_name = "a registered Python estimator (our Ridge is not bound yet)"

        class ClosedFormRidge:
            def fit(self, x, y):
                self.coef, self.intercept = ridge_coefficients(x, y, ALPHA)
                return self

            def predict(self, x):
                return x @ self.coef + self.intercept

        ml.register_estimator(ClosedFormRidge)
        estimator = ClosedFormRidge()
        own = ClosedFormRidge().fit(data["x"], data["y"])
    cached = ml.InferenceServer()
    cached.load_model("ridge", estimator, data["x"], data["y"])
    uncached = ml.InferenceServer({"cache_ttl_secs": 0})
    uncached.load_model("ridge", estimator, data["x"], data["y"])
    row = data["row"]

    monitor = ml.DriftMonitor(data["ref"], [f"f{j}" for j in range(FEATURES)])
    snapshot = monitor.reference_snapshot()["feature_distributions"]
    with open(os.path.join(folder, "edges.json"), "w") as f:
        json.dump([snapshot[f"f{j}"]["bins"] for j in range(FEATURES)], f)

    child = subprocess.Popen([sys.executable, __file__, "--peer", folder], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    times = {k: [] for k in ("hit", "miss", "own", "drift", "engine_drift", "peer_predict", "peer_drift")}
    for r in range(ROUNDS):
        times["hit"].append(per_call(lambda: cached.predict("ridge", row)))
        times["miss"].append(per_call(lambda: uncached.predict("ridge", row)))
        times["own"].append(per_call(lambda: own.predict(row)))
        start = time.perf_counter()
        report = monitor.check(data["cur"])
        times["drift"].append(time.perf_counter() - start)
        if os.path.exists(ENGINE_DRIFT):
            times["engine_drift"].append(engine_check(folder))
        child.stdin.write("round\n")
        child.stdin.flush()
        answer = json.loads(child.stdout.readline())
        times["peer_predict"].append(answer["predict"])
        times["peer_drift"].append(answer["drift"])
        if r == 0:
            ours = float(cached.predict("ridge", row)[0])
            if abs(ours - answer["prediction"]) > 1e-9 * max(1.0, abs(ours)):
                raise SystemExit(f"bench_ml_serving: predictions differ: ours {ours!r}, peer {answer['prediction']!r}")
            for j in range(FEATURES):
                res = report["features"][f"f{j}"]
                peer_psi, peer_ks = answer["stats"][str(j)]
                if abs(res["ks_statistic"] - peer_ks) > 1e-12 or abs(res["psi"] - peer_psi) > 1e-9 * max(1, peer_psi):
                    raise SystemExit(f"bench_ml_serving: column {j} differs: ours psi {res['psi']!r} ks "
                                     f"{res['ks_statistic']!r}, peer psi {peer_psi!r} ks {peer_ks!r}")
            print("held equal first: the prediction within 1e-9, every column's KS statistic within 1e-12 and "
                  "PSI within 1e-9 of the peer's")
    child.stdin.close()
    child.wait()

    print(f"{ROUNDS} alternating rounds; medians [lowest-highest]; model: {model_name}")
    us = {k: [v * 1e6 for v in vals] for k, vals in times.items()}
    peer, plo, phi = spread(us["peer_predict"])
    for key, label in (("hit", "cache hit"), ("miss", "cache miss")):
        mo, lo, hi = spread(us[key])
        print(f"  InferenceServer.predict 1 x {FEATURES}, {label}:  ours {mo:.2f} us [{lo:.2f}-{hi:.2f}]  "
              f"peer Ridge.predict {peer:.1f} us [{plo:.1f}-{phi:.1f}]  {peer / mo:.1f}x faster  "
              f"goal >= 10x: {'met' if peer / mo >= 10 else 'MISSED'}")
    miss, own = statistics.median(us["miss"]), statistics.median(us["own"])
    olo, ohi = min(us["own"]), max(us["own"])
    print(f"  the model's own predict {own:.2f} us [{olo:.2f}-{ohi:.2f}]; the server adds {miss - own:.2f} us "
          f"to it  goal <= 2 us: {'met' if miss - own <= 2 else 'MISSED'}")
    mo, lo, hi = spread(times["drift"])
    mp, plo, phi = spread(times["peer_drift"])
    print(f"  DriftMonitor.check {DRIFT_ROWS:.0e} x {FEATURES}:  ours {mo * 1e3:.1f} ms [{lo * 1e3:.1f}-{hi * 1e3:.1f}]"
          f"  peer histogram + ks_2samp {mp * 1e3:.1f} ms [{plo * 1e3:.1f}-{phi * 1e3:.1f}]  {mp / mo:.2f}x faster"
          f"  goal >= 2x: {'met' if mp / mo >= 2 else 'MISSED'}")
    if times["engine_drift"]:
        me, elo, ehi = spread(times["engine_drift"])
        added = (mo - me) / me * 100
        print(f"  the engine's own check {me * 1e3:.1f} ms [{elo * 1e3:.1f}-{ehi * 1e3:.1f}]; the binding adds "
              f"{added:+.1f}%  goal <= 2%: {'met' if added <= 2 else 'MISSED'}")
    else:
        print(f"  the engine's own check: {ENGINE_DRIFT} is not built")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--peer":
        peer_child(sys.argv[2])
    else:
        main()
