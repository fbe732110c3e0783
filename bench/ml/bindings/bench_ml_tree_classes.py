"""The tree and boosting classes from Python beside scikit-learn 1.2.1
(n_jobs=-1 where the peer has it, its OpenMP on every core), and the
binding beside the engine where bench/ml shows the engine's own figure.

  forest  RandomForestClassifier, 100 trees, 20,000 x 20 (make_classification),
          predict of 20,000 held-out rows; accuracy within 0.03 first (a row
          whose answers differ more is reported and not timed)
  hist    HistGradientBoostingClassifier, 100 iterations, depth 6, 100,000 x 20
          (Friedman #1 labels above the median), predict of 100,000; accuracy
          within 0.01 first; fit also beside the engine's BM_HistClassifierFit
          (bench/ml/boosting) on the same arrays and threads
  classic GradientBoostingRegressor, 100 stages, depth 3, 10,000 x 20,
          predict of 10,000; held-out R^2 within 0.02 first
  ada     AdaBoostClassifier, 50 stumps (the peer's SAMME), 20,000 x 20;
          accuracy within 0.03 first
  small   DecisionTreeRegressor.predict of 1 x 8 per call, beside the peer's
          and the engine's BM_TreePredict of one row (bench/ml/tree)

The peer runs in a child process of this run reading the same .npy files;
rounds alternate ours and the peer's (and the engine's program, a fresh run
per round). Printed per row: both medians, their spread (max - min) and the
ratio ours / peer.

  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/bindings/bench_ml_tree_classes.py [section]
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

ROUNDS = bs.rounds(5)
CALLS = 20_000

PEER = r"""
import json, sys, time
import numpy as np
from sklearn.ensemble import (AdaBoostClassifier, GradientBoostingRegressor, HistGradientBoostingClassifier,
                              RandomForestClassifier)
from sklearn.tree import DecisionTreeRegressor
folder = sys.argv[1]
for line in sys.stdin:
    case = line.strip()
    x, y, tx = (np.load(f"{folder}/{case}_{n}.npy") for n in ("x", "y", "tx"))
    if case == "small":
        m = DecisionTreeRegressor().fit(x, y)
        one = np.ascontiguousarray(tx[:1])
        t = time.perf_counter()
        for _ in range(int(sys.argv[2])):
            m.predict(one)
        print(json.dumps({"call": (time.perf_counter() - t) / int(sys.argv[2])}), flush=True)
        continue
    m = {"forest": lambda: RandomForestClassifier(n_estimators=100, random_state=0, n_jobs=-1),
         "hist": lambda: HistGradientBoostingClassifier(max_iter=100, learning_rate=0.1, max_depth=6,
                                                        max_leaf_nodes=None, min_samples_leaf=20,
                                                        l2_regularization=0.0, max_bins=255, early_stopping=False),
         "classic": lambda: GradientBoostingRegressor(n_estimators=100, learning_rate=0.1, max_depth=3,
                                                      subsample=1.0, random_state=0),
         "ada": lambda: AdaBoostClassifier(n_estimators=50, learning_rate=1.0, algorithm="SAMME", random_state=0),
         }[case]()
    t = time.perf_counter(); m.fit(x, y); fit = time.perf_counter() - t
    t = time.perf_counter(); p = m.predict(tx); pred = time.perf_counter() - t
    np.save(f"{folder}/{case}_peer.npy", p)
    print(json.dumps({"fit": fit, "predict": pred}), flush=True)
"""


def row(name, ours, theirs, against="peer"):
    a, b = statistics.median(ours), statistics.median(theirs)
    spread = lambda v: max(v) - min(v)  # noqa: E731
    unit, scale = ("us", 1e6) if a < 1e-3 else ("ms", 1e3)
    print(f"  {name:44s} ours {a * scale:10.2f} {unit} (spread {spread(ours) * scale:.2f})  "
          f"{against} {b * scale:10.2f} {unit} (spread {spread(theirs) * scale:.2f})  ratio {a / b:.3f}", flush=True)


def datasets():
    from sklearn.datasets import make_classification, make_friedman1
    xc, yc = make_classification(n_samples=40_000, n_features=20, n_informative=10, n_redundant=4, random_state=22)
    xf, yf = make_friedman1(n_samples=200_000, n_features=20, noise=1.0, random_state=41)
    cut = np.median(yf[:100_000])
    ys = (yf > cut).astype(np.float64)
    small = np.random.default_rng(3).normal(size=(2_001, 8))
    return {
        "forest": (xc[:20_000], yc[:20_000] * 1.0, xc[20_000:], yc[20_000:] * 1.0),
        "hist": (xf[:100_000], ys[:100_000], xf[100_000:], ys[100_000:]),
        "classic": (xf[:10_000], yf[:10_000], xf[100_000:110_000], yf[100_000:110_000]),
        "ada": (xc[:20_000], yc[:20_000] * 1.0, xc[20_000:], yc[20_000:] * 1.0),
        "small": (small[:2_000], small[:2_000] @ np.arange(8.0), small[2_000:], None),
    }


def ours_model(ml, case):
    return {"forest": lambda: ml.RandomForestClassifier(n_estimators=100, random_state=0),
            "hist": lambda: ml.HistGradientBoostingClassifier(max_iter=100, max_depth=6),
            "classic": lambda: ml.GradientBoostingRegressor(),
            "ada": lambda: ml.AdaBoostClassifier(random_state=0)}[case]()


def engine_env(folder, case, data):
    """The arrays of the engine's programs, as their drivers write them."""
    x, y, tx, _ = data
    env = {"QUORVEL_ML_OUT": folder}
    files = {"X": x, "Y": y, "TEST_X": tx}
    if case == "hist":
        files["YC"] = y
        env.update({"QUORVEL_ML_SHAPE": f"{x.shape[0]} {x.shape[1]}",
                    "QUORVEL_ML_TEST_SHAPE": f"{tx.shape[0]} {tx.shape[1]}", "QUORVEL_ML_SMALL_ROWS": "0"})
    else:
        files["PRED_X"] = tx[:1]
        env.update({"QUORVEL_ML_SHAPE": f"{x.shape[0]} {x.shape[1]}", "QUORVEL_ML_TEST_ROWS": str(tx.shape[0]),
                    "QUORVEL_ML_PRED_ROWS": "1", "QUORVEL_ML_CHECK_DEPTH": "3"})
    for name, array in files.items():
        path = os.path.join(folder, f"engine_{name.lower()}.in")
        np.ascontiguousarray(array, dtype=np.float64).tofile(path)
        env[f"QUORVEL_ML_{name}"] = path
    return env


def run_case(ml, child, folder, case, data):
    x, y, tx, ty = data
    for name, array in (("x", x), ("y", y), ("tx", tx)):
        np.save(f"{folder}/{case}_{name}.npy", array)

    def peer():
        child.stdin.write(case + "\n")
        child.stdin.flush()
        return json.loads(child.stdout.readline())

    if case == "small":
        m = ml.DecisionTreeRegressor()
        m.fit(x, y)
        one = np.ascontiguousarray(tx[:1])
        env = engine_env(folder, case, data)
        ours_t, peer_t, engine_t = [], [], []
        for _ in range(ROUNDS):
            t = time.perf_counter()
            for _ in range(CALLS):
                m.predict(one)
            ours_t.append((time.perf_counter() - t) / CALLS)
            peer_t.append(peer()["call"])
            engine_t.append(bs.benchmark_seconds("ml/bench_ml_tree", 1, "BM_TreePredict", env)[0])
        row("DecisionTreeRegressor.predict 1 x 8", ours_t, peer_t)
        row("DecisionTreeRegressor.predict 1 x 8", ours_t, engine_t, "engine")
        gap = statistics.median(ours_t) - statistics.median(engine_t)
        print(f"  binding's cost above the engine: {gap * 1e6:.2f} us per call (goal at most 2 us)", flush=True)
        return
    fit_o, pred_o, fit_p, pred_p, engine_t = [], [], [], [], []
    env = engine_env(folder, case, data) if case == "hist" else None
    for r in range(ROUNDS):
        m = ours_model(ml, case)
        t = time.perf_counter()
        m.fit(x, y)
        fit_o.append(time.perf_counter() - t)
        t = time.perf_counter()
        p = m.predict(tx)
        pred_o.append(time.perf_counter() - t)
        theirs = peer()
        fit_p.append(theirs["fit"])
        pred_p.append(theirs["predict"])
        if env is not None:
            engine_t.append(bs.benchmark_seconds("ml/bench_ml_boosting", 1, "BM_HistClassifierFit", env)[0])
        if r == 0:
            q = np.load(f"{folder}/{case}_peer.npy")
            if case == "classic":
                r2 = lambda pred: 1 - np.sum((ty - pred) ** 2) / np.sum((ty - ty.mean()) ** 2)  # noqa: E731
                mine, peer_s, bound, what = r2(p), r2(q), 0.02, "R^2"
            else:
                mine, peer_s = float(np.mean(p == ty)), float(np.mean(q == ty))
                bound, what = (0.01 if case == "hist" else 0.03), "accuracy"
            print(f"  held-out {what}: ours {mine:.4f}, peer {peer_s:.4f}", flush=True)
            if not abs(mine - peer_s) <= bound:
                # Times of different answers compare nothing: the row stops here.
                print(f"  NOT EQUAL: held-out {what} apart by more than {bound}; not timed", flush=True)
                return
    label = {"forest": "RandomForestClassifier 100 trees 20k x 20", "hist": "HistGradientBoostingClassifier 100k x 20",
             "classic": "GradientBoostingRegressor 10k x 20", "ada": "AdaBoostClassifier 50 stumps 20k x 20"}[case]
    row(label + " fit", fit_o, fit_p)
    row(label + " predict", pred_o, pred_p)
    if engine_t:
        row(label + " fit", fit_o, engine_t, "engine")


def main():
    try:
        import sklearn  # noqa: F401
    except ImportError:
        raise SystemExit("bench_ml_tree_classes: the peers are missing; run with "
                         "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")
    import quorvel.ml as ml
    data = datasets()
    with tempfile.TemporaryDirectory() as folder:
        # QUORVEL_BENCH_PEER_THREADS caps the peer's OpenMP team (every core
        # by default): on a loaded machine a full team busy-waits at each
        # barrier for the cores others hold.
        env = dict(os.environ)
        if os.environ.get("QUORVEL_BENCH_PEER_THREADS"):
            env["OMP_NUM_THREADS"] = os.environ["QUORVEL_BENCH_PEER_THREADS"]
        child = subprocess.Popen([sys.executable, "-c", PEER, folder, str(CALLS)], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, text=True, env=env)
        try:
            for case in ("forest", "hist", "classic", "ada", "small"):
                if bs.section_wanted(case):
                    print(f"{case}, {ROUNDS} rounds", flush=True)
                    run_case(ml, child, folder, case, data[case])
        finally:
            child.stdin.close()
            child.wait()


if __name__ == "__main__":
    main()
