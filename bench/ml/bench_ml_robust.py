"""The robust and Bayesian linear fits beside scikit-learn 1.2.1.

Each set: standard normal features, y a linear function plus noise and an
offset; the RANSAC and Theil-Sen sets have 5% of their training targets
moved 50 away (gross outliers); every score is taken on a clean held-out
set. The Huber set is clean: the peer fits scale and coefficients jointly
by L-BFGS where ours reweights with the median-absolute-deviation scale, and
on gross outliers the two estimators' biases differ (held-out R^2 0.98454
against 0.98456), so R^2 could not be held equal to 1e-6 there.
1. HuberRegressor fit 100,000 x 20 (epsilon 1.35, alpha 1e-4, max_iter 100,
   tol 1e-5). Goal: at most 1.5x the peer's time.
2. RANSACRegressor fit 20,000 x 10 on least squares, the same threshold
   (3 x the upper-middle |y - mean(y)|), min_samples 11, and as many
   trials as the peer's dynamic stop leaves it (it cannot be turned off;
   ours is given that count). Goal: at most 1.0x.
3. TheilSenRegressor fit 5,000 x 5, 10,000 subsets of 6 rows. Goal: at most
   1.0x (the peer takes the spatial median, ours the coordinate-wise one).
4. BayesianRidge fit 100,000 x 50 (n_iter 300, tol 1e-3). Goal: at most
   1.0x.
5. ARDRegression fit 5,000 x 50 (n_iter 300, tol 1e-3, threshold_lambda
   1e10). Goal: at most 1.5x.

Before timing, the held-out R^2 must be within 1e-6 of the peer's (1e-3 for
the seeded RANSAC and Theil-Sen, whose draws differ).

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/bench_ml_robust.py [section...]
"""
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn.linear_model import (ARDRegression, BayesianRidge, HuberRegressor, LinearRegression,
                                      RANSACRegressor, TheilSenRegressor)
except ImportError:
    raise SystemExit("bench_ml_robust: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

ROUNDS = bs.rounds(5)
PROGRAM = "ml/bench_ml_robust"
TEST_ROWS = 5_000


def make_set(rng, rows, cols, outliers):
    x = rng.standard_normal((rows + TEST_ROWS, cols))
    w = rng.standard_normal(cols)
    y = x @ w + 0.5 * rng.standard_normal(rows + TEST_ROWS) + 3.0
    x_train, y_train = x[:rows], y[:rows].copy()
    if outliers:
        moved = rng.choice(rows, rows // 20, replace=False)
        y_train[moved] += 50.0
    return x_train, y_train, x[rows:], y[rows:]


def r2(y, p):
    return 1.0 - np.sum((y - p) ** 2) / np.sum((y - np.mean(y)) ** 2)


def ransac_threshold(y):
    d = np.sort(np.abs(y - np.mean(y)))[len(y) // 2]
    return 3.0 * max(d, 1e-10)


SETS = {
    # name: (rows, cols, outliers, goal, R^2 tolerance, peer factory)
    "HUBER": (100_000, 20, False, 1.5, 1e-6,
              lambda x, y: HuberRegressor(epsilon=1.35, alpha=1e-4, max_iter=100, tol=1e-5)),
    "RANSAC": (20_000, 10, True, 1.0, 1e-3,
               lambda x, y: RANSACRegressor(LinearRegression(), min_samples=x.shape[1] + 1,
                                            residual_threshold=ransac_threshold(y), max_trials=100,
                                            stop_probability=1.0, random_state=42)),
    "THEILSEN": (5_000, 5, True, 1.0, 1e-3,
                 lambda x, y: TheilSenRegressor(max_subpopulation=10_000, random_state=42)),
    "BAYES": (100_000, 50, False, 1.0, 1e-6, lambda x, y: BayesianRidge(n_iter=300, tol=1e-3)),
    "ARD": (5_000, 50, False, 1.5, 1e-6, lambda x, y: ARDRegression(n_iter=300, tol=1e-3, threshold_lambda=1e10)),
}
BENCHES = {"HUBER": "BM_HuberFit", "RANSAC": "BM_RansacFit", "THEILSEN": "BM_TheilSenFit",
           "BAYES": "BM_BayesianRidgeFit", "ARD": "BM_ArdFit"}
SECTIONS = {"HUBER": "huber", "RANSAC": "ransac", "THEILSEN": "theilsen", "BAYES": "bayes", "ARD": "ard"}


def main():
    rng = np.random.default_rng(11)
    with tempfile.TemporaryDirectory() as tmp:
        env = {"QUORVEL_ML_OUT": tmp}
        data = {}
        for name, (rows, cols, outliers, *_rest) in SETS.items():
            x, y, xt, yt = make_set(rng, rows, cols, outliers)
            data[name] = (x, y, xt, yt)
            env[f"QUORVEL_ML_{name}_SHAPE"] = f"{rows} {cols} {TEST_ROWS}"
            for suffix, array in (("X", x), ("Y", y), ("TEST", xt)):
                path = os.path.join(tmp, f"{name.lower()}_{suffix.lower()}.in")
                np.ascontiguousarray(array).tofile(path)
                env[f"QUORVEL_ML_{name}_{suffix}"] = path

        for name, (rows, cols, _outliers, goal, tolerance, peer) in SETS.items():
            if not bs.section_wanted(SECTIONS[name]):
                continue
            x, y, xt, yt = data[name]
            print(f"{name} fit {rows:,} x {cols} beside scikit-learn")
            model = peer(x, y).fit(x, y)
            if name == "RANSAC":
                env["QUORVEL_ML_RANSAC_TRIALS"] = str(model.n_trials_)
            records = bs.gbench(PROGRAM, ROUNDS, args=[f"--benchmark_filter=^{BENCHES[name]}$"], env=env)
            times = [bs.seconds(r) for r in records]
            ours = r2(yt, np.fromfile(os.path.join(tmp, name + ".f64")))
            theirs = r2(yt, model.predict(xt))
            extra = f", trials {model.n_trials_} both" if name == "RANSAC" else ""
            iterations = os.path.join(tmp, name + "_n_iter.f64")
            if os.path.exists(iterations):
                extra += f", iterations ours {int(np.fromfile(iterations)[0])}"
                extra += f", peer {model.n_iter_}" if hasattr(model, "n_iter_") else ""
            print(f"   held-out R^2: ours {ours:.9f}, peer {theirs:.9f}{extra}")
            bs.require_equal(abs(ours - theirs) <= tolerance, f"{name} held-out R^2 (within {tolerance:g})")
            bs.compare_ms(times, bs.sample(lambda: peer(x, y).fit(x, y), ROUNDS), goal)


if __name__ == "__main__":
    main()
