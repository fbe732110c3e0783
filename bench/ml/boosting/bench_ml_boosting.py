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
2. classic: GradientBoostingRegressor fit on the first 10,000 rows, 100
   stages, depth 3, rate 0.1, subsample 1.0, beside the peer's
   GradientBoostingRegressor with the same settings: held-out R^2 within
   0.02 first, goal at most 1.5x. GradientBoostingClassifier on their
   labels: held-out accuracy compared (within 0.01) but not required, as
   its leaves take a gradient step where the peer's take a Newton step;
   goal at most 1.5x.
   DartRegressor (drop_rate 0.1, skip_drop 0.5): time and R^2 reported
   only (the peer has none).

Rounds alternate: one Google Benchmark repetition of ours (a fresh program
run, its own timer), then one timed call of the peer.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/boosting/bench_ml_boosting.py [hist|classic]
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
    from sklearn.ensemble import (GradientBoostingClassifier, GradientBoostingRegressor,
                                  HistGradientBoostingClassifier, HistGradientBoostingRegressor)
    from sklearn.metrics import accuracy_score, r2_score
except ImportError:
    raise SystemExit("bench_ml_boosting: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

ROUNDS = bs.rounds(5)
PROGRAM = "ml/bench_ml_boosting"
ROWS, COLS, SMALL = 100_000, 20, 10_000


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
               "QUORVEL_ML_THREADS": "1", "QUORVEL_ML_SMALL_ROWS": str(SMALL)}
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
        if bs.section_wanted("classic"):
            sx, sy, syc = x[:SMALL], y[:SMALL], yc[:SMALL]
            settings = dict(n_estimators=100, max_depth=3, learning_rate=0.1, subsample=1.0, random_state=0)
            print(f"GradientBoostingRegressor 100 stages, depth 3, {SMALL:,} x {COLS}")
            ours, peer_t = alternated(env, "BM_GradientBoostingRegressorFit",
                                      lambda: GradientBoostingRegressor(**settings).fit(sx, sy))
            mine = r2_score(test_y, out("gbr"))
            theirs = r2_score(test_y, GradientBoostingRegressor(**settings).fit(sx, sy).predict(test_x))
            print(f"   held-out R^2: ours {mine:.4f}, peer {theirs:.4f}")
            bs.require_equal(abs(mine - theirs) <= 0.02, "held-out R^2 (within 0.02)")
            bs.compare_ms(ours, peer_t, 1.5)
            print(f"GradientBoostingClassifier 100 stages, depth 3, two classes, {SMALL:,} x {COLS}")
            ours, peer_t = alternated(env, "BM_GradientBoostingClassifierFit",
                                      lambda: GradientBoostingClassifier(**settings).fit(sx, syc))
            mine = accuracy_score(test_yc, out("gbc"))
            theirs = accuracy_score(test_yc, GradientBoostingClassifier(**settings).fit(sx, syc).predict(test_x))
            print(f"   held-out accuracy: ours {mine:.4f}, peer {theirs:.4f}")
            # Not required: our leaves are the residuals' means (a gradient
            # step), the peer's one Newton step (sum r / sum p (1 - p), at
            # least four times larger), so at equal stages ours lags.
            equal = abs(mine - theirs) <= 0.01
            print(f"   check: held-out accuracy (within 0.01): {'equal' if equal else 'DIFFERENT (times not comparable)'}")
            bs.compare_ms(ours, peer_t, 1.5)
            print(f"DartRegressor 100 stages, depth 3, drop_rate 0.1, skip_drop 0.5 (report only, no peer)")
            times = [bs.seconds(bs.gbench(PROGRAM, 1, args=["--benchmark_filter=^BM_DartRegressorFit$"], env=env)[0])
                     for _ in range(ROUNDS)]
            print(f"   held-out R^2 {r2_score(test_y, out('dart')):.4f}")
            bs.report_ms("ours", times)


def out_or_fit(env, out, bench, name):
    """The saved held-out predictions of `name`, from one short run of `bench`."""
    bs.gbench(PROGRAM, 1, args=[f"--benchmark_filter=^{bench}$", "--benchmark_min_time=0.01"], env=env)
    return out(name)


if __name__ == "__main__":
    main()
