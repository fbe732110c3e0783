"""The tree ensembles beside scikit-learn 1.2.1 (n_jobs=-1).

Data: a seeded Friedman #1 regression set and a seeded make_classification
set (10 informative columns of 20, two classes), each 20,000 training and
20,000 held-out rows of float32 values (the peer fits in float32). Both
sides use 100 trees and all 20 columns: ours draws its columns once per
tree, the peer per node, so only with all columns do both grow the same
kind of tree (with 5, ceil(sqrt(20)), a tree of ours never sees 15 of the
columns and its R^2 on this set falls far below the peer's).
1. RandomForestRegressor and RandomForestClassifier fit and predict.
2. ExtraTreesRegressor and ExtraTreesClassifier fit and predict.
3. BaggingRegressor of 50 trees fit (report only, no goal).
Held equal first: the held-out R^2 (regressors) or accuracy (classifiers)
within 0.03 of the peer's. Goal: ours at most 1.0x the peer's time for fit
and for predict.

Ours: Google Benchmark repetitions in one program run per benchmark; the
peer: the same number of timed calls. The script prints each side's median
and spread and the ratio of medians.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/ensemble/bench_ml_ensemble.py [forest|extra|bagging]
"""
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn.datasets import make_classification, make_friedman1
    from sklearn.ensemble import (BaggingRegressor, ExtraTreesClassifier, ExtraTreesRegressor,
                                  RandomForestClassifier, RandomForestRegressor)
    from sklearn.metrics import accuracy_score, r2_score
except ImportError:
    raise SystemExit("bench_ml_ensemble: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

ROUNDS = bs.rounds(5)
PROGRAM = "ml/bench_ml_ensemble"
ROWS, COLS, TREES, BAGGED, FEATURES = 20_000, 20, 100, 50, 20


def as_float32(x):
    return x.astype(np.float32).astype(np.float64)


def main():
    x_all, y_all = make_friedman1(n_samples=2 * ROWS, n_features=COLS, noise=1.0, random_state=21)
    xc_all, yc_all = make_classification(n_samples=2 * ROWS, n_features=COLS, n_informative=10, n_redundant=4,
                                         random_state=22)
    x_all, xc_all, yc_all = as_float32(x_all), as_float32(xc_all), yc_all.astype(np.float64)
    x, test_x, y, test_y = x_all[:ROWS], x_all[ROWS:], y_all[:ROWS], y_all[ROWS:]
    xc, test_xc, yc, test_yc = xc_all[:ROWS], xc_all[ROWS:], yc_all[:ROWS], yc_all[ROWS:]
    with tempfile.TemporaryDirectory() as tmp:
        env = {"QUORVEL_ML_OUT": tmp, "QUORVEL_ML_SHAPE": f"{ROWS} {COLS}", "QUORVEL_ML_TEST_ROWS": str(ROWS),
               "QUORVEL_ML_TREES": str(TREES), "QUORVEL_ML_BAGGED": str(BAGGED),
               "QUORVEL_ML_FEATURES": str(FEATURES)}
        for name, array in (("X", x), ("Y", y), ("XC", xc), ("YC", yc), ("TEST_X", test_x), ("TEST_XC", test_xc)):
            path = os.path.join(tmp, name.lower() + ".in")
            np.ascontiguousarray(array).tofile(path)
            env[f"QUORVEL_ML_{name}"] = path

        def ours(bench):
            records = bs.gbench(PROGRAM, ROUNDS, args=[f"--benchmark_filter=^{bench}$"], env=env)
            return [bs.seconds(r) for r in records]

        def out(name):
            return np.fromfile(os.path.join(tmp, name + ".f64"))

        def pair(title, bench, saved, make, train, labels, held, held_y, classes, goal=1.0):
            print(f"{title} {TREES if goal else BAGGED} trees, {ROWS:,} x {COLS}")
            fit_times = ours(f"BM_{bench}Fit")
            score = accuracy_score if classes else r2_score
            what = "accuracy" if classes else "R^2"
            peer = make().fit(train, labels)
            mine, theirs = score(held_y, out(saved)), score(held_y, peer.predict(held))
            print(f"   held-out {what}: ours {mine:.4f}, peer {theirs:.4f}")
            bs.require_equal(abs(mine - theirs) <= 0.03, f"held-out {what} (within 0.03)")
            print("  fit")
            if goal:
                bs.compare_ms(fit_times, bs.sample(lambda: make().fit(train, labels), ROUNDS), goal)
                print("  predict")
                bs.compare_ms(ours(f"BM_{bench}Predict"), bs.sample(lambda: peer.predict(held), ROUNDS), goal)
            else:
                bs.report_ms("ours", fit_times, digits=2)
                bs.report_ms("peer", bs.sample(lambda: make().fit(train, labels), ROUNDS), digits=2)

        common = {"n_estimators": TREES, "max_features": FEATURES, "n_jobs": -1, "random_state": 0}
        if bs.section_wanted("forest"):
            pair("RandomForestRegressor", "ForestRegressor", "rf_reg", lambda: RandomForestRegressor(**common),
                 x, y, test_x, test_y, False)
            pair("RandomForestClassifier", "ForestClassifier", "rf_cls", lambda: RandomForestClassifier(**common),
                 xc, yc, test_xc, test_yc, True)
        if bs.section_wanted("extra"):
            pair("ExtraTreesRegressor", "ExtraTreesRegressor", "et_reg", lambda: ExtraTreesRegressor(**common),
                 x, y, test_x, test_y, False)
            pair("ExtraTreesClassifier", "ExtraTreesClassifier", "et_cls", lambda: ExtraTreesClassifier(**common),
                 xc, yc, test_xc, test_yc, True)
        if bs.section_wanted("bagging"):
            pair("BaggingRegressor", "BaggingRegressor", "bag_reg",
                 lambda: BaggingRegressor(n_estimators=BAGGED, n_jobs=-1, random_state=0),
                 x, y, test_x, test_y, False, goal=None)


if __name__ == "__main__":
    main()
