"""The gradient-boosting estimators beside scikit-learn 1.2.1.

Data: a seeded Friedman #1 set (20 columns, noise 1.0), 100,000 training
and 100,000 held-out rows; the classifier's labels are the targets above
their median.
1. hist: HistGradientBoostingRegressor, 100 iterations, depth 6, beside
   the peer's HistGradientBoostingRegressor(max_leaf_nodes=None,
   early_stopping=False) with the same rounds, rate, depth, leaf size and
   bins, both on one thread (ours in an arena of one, the peer with
   OMP_NUM_THREADS=1). Held equal first: held-out R^2 within 0.02. Goals:
   fit at most 1.5x, predict of the held-out rows at most 1.0x. Then the
   classifier, held-out accuracy within 0.01, fit time reported.

Rounds alternate: one Google Benchmark repetition of ours (a fresh program
run, its own timer), then one timed call of the peer.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/boosting/bench_ml_boosting.py [hist]
"""
import os
import sys
import tempfile

os.environ["OMP_NUM_THREADS"] = "1"  # before the peer loads its OpenMP runtime

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn.datasets import make_friedman1
    from sklearn.ensemble import HistGradientBoostingClassifier, HistGradientBoostingRegressor
    from sklearn.metrics import accuracy_score, r2_score
except ImportError:
    raise SystemExit("bench_ml_boosting: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

ROUNDS = bs.rounds(5)
PROGRAM = "ml/bench_ml_boosting"
ROWS, COLS = 100_000, 20


def alternated(env, bench, peer_fn):
    ours, peer = [], []
    for _ in range(ROUNDS):
        records = bs.gbench(PROGRAM, 1, args=[f"--benchmark_filter=^{bench}$"], env=env)
        ours.append(bs.seconds(records[0]))
        peer.append(bs.timed(peer_fn))
    return ours, peer


def main():
    x_all, y_all = make_friedman1(n_samples=2 * ROWS, n_features=COLS, noise=1.0, random_state=41)
    x, test_x, y, test_y = x_all[:ROWS], x_all[ROWS:], y_all[:ROWS], y_all[ROWS:]
    cut = np.median(y)
    yc, test_yc = (y > cut).astype(np.float64), (test_y > cut).astype(np.float64)
    with tempfile.TemporaryDirectory() as tmp:
        env = {"QUORVEL_ML_OUT": tmp, "QUORVEL_ML_SHAPE": f"{ROWS} {COLS}", "QUORVEL_ML_TEST_SHAPE": f"{ROWS} {COLS}",
               "QUORVEL_ML_THREADS": "1"}
        for name, array in (("X", x), ("Y", y), ("YC", yc), ("TEST_X", test_x)):
            path = os.path.join(tmp, name.lower() + ".in")
            np.ascontiguousarray(array, dtype=np.float64).tofile(path)
            env[f"QUORVEL_ML_{name}"] = path

        def out(name):
            return np.fromfile(os.path.join(tmp, name + ".f64"))

        if bs.section_wanted("hist"):
            common = dict(max_iter=100, learning_rate=0.1, max_depth=6, max_leaf_nodes=None, min_samples_leaf=20,
                          l2_regularization=0.0, max_bins=255, early_stopping=False)
            print(f"HistGradientBoostingRegressor 100 iterations, depth 6, one thread, {ROWS:,} x {COLS}")
            peer = HistGradientBoostingRegressor(**common).fit(x, y)
            mine, theirs = r2_score(test_y, out_or_fit(env, out, "BM_HistRegressorPredict", "hist_reg")), \
                r2_score(test_y, peer.predict(test_x))
            print(f"   held-out R^2: ours {mine:.4f}, peer {theirs:.4f}")
            bs.require_equal(abs(mine - theirs) <= 0.02, "held-out R^2 (within 0.02)")
            print("  fit")
            bs.compare_ms(*alternated(env, "BM_HistRegressorFit",
                                      lambda: HistGradientBoostingRegressor(**common).fit(x, y)), 1.5)
            print("  predict")
            bs.compare_ms(*alternated(env, "BM_HistRegressorPredict", lambda: peer.predict(test_x)), 1.0)
            print(f"HistGradientBoostingClassifier, the same settings, labels above the median")
            ours, theirs_t = alternated(env, "BM_HistClassifierFit",
                                        lambda: HistGradientBoostingClassifier(**common).fit(x, yc))
            mine = accuracy_score(test_yc, out("hist_cls"))
            theirs = accuracy_score(test_yc, HistGradientBoostingClassifier(**common).fit(x, yc).predict(test_x))
            print(f"   held-out accuracy: ours {mine:.4f}, peer {theirs:.4f}")
            bs.require_equal(abs(mine - theirs) <= 0.01, "held-out accuracy (within 0.01)")
            mo, mp = bs.report_ms("ours", ours), bs.report_ms("peer", theirs_t)
            print(f"   time (ours/peer): {mo / mp:.2f}x  (report only)")


def out_or_fit(env, out, bench, name):
    """The saved held-out predictions of `name`, from one short run of `bench`."""
    bs.gbench(PROGRAM, 1, args=[f"--benchmark_filter=^{bench}$", "--benchmark_min_time=0.01"], env=env)
    return out(name)


if __name__ == "__main__":
    main()
