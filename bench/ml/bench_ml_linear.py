"""The linear estimators beside scikit-learn 1.2.1 and numpy.

On one 100,000 x 50 regression set (standard normal features, y a linear
function plus noise and an offset):
1. LinearRegression fit beside sklearn's LinearRegression. Goal: ours at most
   1.0x the peer's time.
2. Ridge (alpha 1) fit beside sklearn's Ridge with solver "svd" (goal <= 1.5x)
   and its default "auto" (goal <= 1.0x; the peer takes the normal
   equations there, our fit always the SVD, of the centred rows read in
   place and reduced by blocks on the shared pool).
3. ElasticNet (l1_ratio 0.5) and the lasso beside sklearn's ElasticNet and
   Lasso, alpha mapped (ours = n x the peer's: our squared loss is not divided
   by n) and the same tol. Goal: at most 1.0x.
4. predict of the fitted LinearRegression beside numpy's X @ w + b. Goal: at
   most 1.0x.

Before timing, coefficients and intercepts (predictions for 4) must equal
the peer's to 1e-8 relative to their largest magnitude.

Ours: Google Benchmark repetitions in one program run per benchmark; the
peer: the same number of timed calls. The script prints each side's median
and spread and the ratio of medians.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/bench_ml_linear.py [section...]
"""
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn.linear_model import ElasticNet, Lasso, LinearRegression, Ridge
except ImportError:
    raise SystemExit("bench_ml_linear: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

ROUNDS = bs.rounds(7)
PROGRAM = "ml/bench_ml_linear"
ROWS, COLS = 100_000, 50
RIDGE_ALPHA = 1.0
ENET_ALPHA, ENET_L1_RATIO = 0.01, 0.5
LASSO_ALPHA = 0.01
TOL, MAX_ITER = 1e-6, 1000


def close(a, b, tol=1e-8):
    scale = max(np.max(np.abs(b)), 1e-300)
    return a.shape == b.shape and np.max(np.abs(a - b)) <= tol * scale


def main():
    rng = np.random.default_rng(7)
    x = rng.standard_normal((ROWS, COLS))
    w_true = rng.standard_normal(COLS)
    w_true[::5] = 0.0
    y = x @ w_true + 0.5 * rng.standard_normal(ROWS) + 3.0

    with tempfile.TemporaryDirectory() as tmp:
        env = {"QUORVEL_ML_OUT": tmp, "QUORVEL_ML_SHAPE": f"{ROWS} {COLS}",
               "QUORVEL_ML_RIDGE_ALPHA": repr(RIDGE_ALPHA),
               "QUORVEL_ML_ENET": f"{ENET_ALPHA * ROWS!r} {ENET_L1_RATIO!r} {TOL!r} {MAX_ITER}",
               "QUORVEL_ML_LASSO": f"{LASSO_ALPHA * ROWS!r} {TOL!r} {MAX_ITER}"}
        for name, array in (("X", x), ("Y", y)):
            path = os.path.join(tmp, name.lower() + ".in")
            np.ascontiguousarray(array).tofile(path)
            env[f"QUORVEL_ML_{name}"] = path

        def ours(bench):
            records = bs.gbench(PROGRAM, ROUNDS, args=[f"--benchmark_filter=^{bench}$"], env=env)
            return [bs.seconds(r) for r in records]

        def out(name):
            return np.fromfile(os.path.join(tmp, name + ".f64"))

        def check_model(got, model, what):
            bs.require_equal(close(got[:COLS], model.coef_), f"{what} coefficients (1e-8 relative)")
            bs.require_equal(close(got[COLS:COLS + 1], np.array([model.intercept_])), f"{what} intercept (1e-8 relative)")

        if bs.section_wanted("ols"):
            print(f"LinearRegression fit {ROWS:,} x {COLS} beside sklearn LinearRegression")
            t = ours("BM_LinearRegressionFit")
            peer = LinearRegression().fit(x, y)
            check_model(out("ols"), peer, "LinearRegression")
            bs.compare_ms(t, bs.sample(lambda: LinearRegression().fit(x, y), ROUNDS), 1.0)

        if bs.section_wanted("ridge"):
            print(f"Ridge fit (alpha {RIDGE_ALPHA}) {ROWS:,} x {COLS} beside sklearn Ridge")
            t = ours("BM_RidgeFit")
            for solver, goal in (("svd", 1.5), ("auto", 1.0)):
                peer = Ridge(alpha=RIDGE_ALPHA, solver=solver).fit(x, y)
                check_model(out("ridge"), peer, f"Ridge {solver}")
                print(f"  solver {solver!r}")
                bs.compare_ms(t, bs.sample(lambda: Ridge(alpha=RIDGE_ALPHA, solver=solver).fit(x, y), ROUNDS), goal)

        if bs.section_wanted("enet"):
            print(f"ElasticNet fit (peer alpha {ENET_ALPHA}, ours {ENET_ALPHA * ROWS:g}; l1_ratio {ENET_L1_RATIO}, "
                  f"tol {TOL:g}) beside sklearn ElasticNet")
            t = ours("BM_ElasticNetFit")

            def peer_enet():
                return ElasticNet(alpha=ENET_ALPHA, l1_ratio=ENET_L1_RATIO, tol=TOL, max_iter=MAX_ITER).fit(x, y)

            got = out("enet")
            peer = peer_enet()
            check_model(got, peer, "ElasticNet")
            print(f"   sweeps: ours {int(got[-1])}, peer {peer.n_iter_}")
            bs.compare_ms(t, bs.sample(peer_enet, ROUNDS), 1.0)

        if bs.section_wanted("lasso"):
            print(f"lasso fit (peer alpha {LASSO_ALPHA}, ours {LASSO_ALPHA * ROWS:g}; tol {TOL:g}) beside sklearn Lasso")
            t = ours("BM_LassoFit")

            def peer_lasso():
                return Lasso(alpha=LASSO_ALPHA, tol=TOL, max_iter=MAX_ITER).fit(x, y)

            got = out("lasso")
            peer = peer_lasso()
            check_model(got, peer, "Lasso")
            print(f"   sweeps: ours {int(got[-1])}, peer {peer.n_iter_}; zero coefficients: ours "
                  f"{int(np.sum(got[:COLS] == 0))}, peer {int(np.sum(peer.coef_ == 0))}")
            bs.compare_ms(t, bs.sample(peer_lasso, ROUNDS), 1.0)

        if bs.section_wanted("predict"):
            print(f"predict {ROWS:,} x {COLS} beside numpy X @ w + b")
            t = ours("BM_Predict")
            model = out("predict_model")
            w, b = model[:COLS], model[COLS]
            bs.require_equal(close(out("predict"), x @ w + b), "predictions (1e-8 relative)")
            bs.compare_ms(t, bs.sample(lambda: x @ w + b, ROUNDS), 1.0, peer_name="numpy")


if __name__ == "__main__":
    main()
