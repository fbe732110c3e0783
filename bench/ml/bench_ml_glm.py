"""The iterative linear fits beside scikit-learn 1.2.1 and a numpy replay.

1. LogisticRegression (lbfgs) on 100,000 x 50 binary labels, the same C, tol
   and max_iter. First the training accuracy must be equal and the log loss
   within 1e-6 relative. Goal: ours at most 1.0x the peer's time.
2. One SGD epoch on 10^6 x 20 (squared error, L2, constant rate eta0): our
   coefficients must equal a numpy replay of the same epoch (the order our
   seed gives) to 1e-6 first; the time is set beside the peer's SGDRegressor
   partial_fit epoch with the same loss, penalty and rate. Goal: <= 1.0x.
3. PoissonRegressor (lbfgs) on 100,000 x 20 counts, the same alpha, tol and
   max_iter; the mean Poisson deviance within 1e-6 relative first. Goal:
   <= 1.5x.

Ours: Google Benchmark repetitions in one program run per benchmark; the
peer: the same number of timed calls. Medians, spreads and the ratio of
medians are printed.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/bench_ml_glm.py [section...]
"""
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn.linear_model import LogisticRegression, PoissonRegressor, SGDRegressor
    from sklearn.metrics import log_loss, mean_poisson_deviance
except ImportError:
    raise SystemExit("bench_ml_glm: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

ROUNDS = bs.rounds(7)
PROGRAM = "ml/bench_ml_glm"
LOGISTIC_SHAPE = (100_000, 50)
LOGISTIC_C, LOGISTIC_TOL, LOGISTIC_MAX_ITER = 1.0, 1e-8, 1000
SGD_SHAPE = (1_000_000, 20)
SGD_ETA0, SGD_ALPHA = 0.001, 0.0001
GLM_SHAPE = (100_000, 20)
POISSON_ALPHA, POISSON_TOL, POISSON_MAX_ITER = 0.01, 1e-8, 1000


def sgd_replay(x, y, order, eta, alpha):
    """The epoch our fit runs, step by step: predict, update, shrink."""
    w = np.zeros(x.shape[1])
    b = 0.0
    shrink = 1.0 - eta * alpha
    for i in order:
        xi = x[i]
        step = eta * (float(xi @ w) + b - y[i])
        w -= step * xi
        b -= step
        w *= shrink
    return w, b


def main():
    rng = np.random.default_rng(11)
    lx = rng.standard_normal(LOGISTIC_SHAPE)
    lw = rng.standard_normal(LOGISTIC_SHAPE[1]) * 0.3
    ly = (lx @ lw + 0.5 + rng.standard_normal(LOGISTIC_SHAPE[0]) > 0).astype(float)
    sx = rng.standard_normal(SGD_SHAPE)
    sy = sx @ rng.standard_normal(SGD_SHAPE[1]) + 1.0 + 0.1 * rng.standard_normal(SGD_SHAPE[0])
    gx = rng.standard_normal(GLM_SHAPE) * 0.3
    gy = rng.poisson(np.exp(gx @ (rng.standard_normal(GLM_SHAPE[1]) * 0.3) + 0.5)).astype(float)

    with tempfile.TemporaryDirectory() as tmp:
        env = {"QUORVEL_ML_OUT": tmp,
               "QUORVEL_ML_SHAPE": f"{LOGISTIC_SHAPE[0]} {LOGISTIC_SHAPE[1]}",
               "QUORVEL_ML_SGD_SHAPE": f"{SGD_SHAPE[0]} {SGD_SHAPE[1]}",
               "QUORVEL_ML_GLM_SHAPE": f"{GLM_SHAPE[0]} {GLM_SHAPE[1]}",
               "QUORVEL_ML_LOGISTIC": f"{LOGISTIC_C!r} {LOGISTIC_TOL!r} {LOGISTIC_MAX_ITER}",
               "QUORVEL_ML_SGD": f"{SGD_ETA0!r} {SGD_ALPHA!r}",
               "QUORVEL_ML_POISSON": f"{POISSON_ALPHA!r} {POISSON_TOL!r} {POISSON_MAX_ITER}"}
        for name, array in (("X", lx), ("Y", ly), ("SGD_X", sx), ("SGD_Y", sy), ("GLM_X", gx), ("GLM_Y", gy)):
            path = os.path.join(tmp, name.lower() + ".in")
            np.ascontiguousarray(array).tofile(path)
            env[f"QUORVEL_ML_{name}"] = path

        def ours(bench):
            records = bs.gbench(PROGRAM, ROUNDS, args=[f"--benchmark_filter=^{bench}$"], env=env)
            return [bs.seconds(r) for r in records]

        def out(name):
            return np.fromfile(os.path.join(tmp, name + ".f64"))

        if bs.section_wanted("logistic"):
            cols = LOGISTIC_SHAPE[1]
            print(f"LogisticRegression lbfgs {LOGISTIC_SHAPE[0]:,} x {cols} (C {LOGISTIC_C}, tol {LOGISTIC_TOL:g}, "
                  f"max_iter {LOGISTIC_MAX_ITER}) beside sklearn")
            t = ours("BM_LogisticFit")
            got = out("logistic")
            w, b = got[:cols], got[cols]

            def peer_fit():
                return LogisticRegression(C=LOGISTIC_C, tol=LOGISTIC_TOL, max_iter=LOGISTIC_MAX_ITER).fit(lx, ly)

            peer = peer_fit()
            p_ours = 1.0 / (1.0 + np.exp(-(lx @ w + b)))
            acc_ours = np.mean((p_ours >= 0.5) == (ly == 1.0))
            acc_peer = peer.score(lx, ly)
            loss_ours = log_loss(ly, p_ours)
            loss_peer = log_loss(ly, peer.predict_proba(lx)[:, 1])
            print(f"   iterations: ours {int(got[-1])}, peer {peer.n_iter_[0]}; log loss ours {loss_ours:.12f}, "
                  f"peer {loss_peer:.12f}")
            bs.require_equal(acc_ours == acc_peer, "training accuracy")
            bs.require_equal(abs(loss_ours - loss_peer) <= 1e-6 * loss_peer, "log loss (1e-6 relative)")
            bs.compare_ms(t, bs.sample(peer_fit, ROUNDS), 1.0)

        if bs.section_wanted("sgd"):
            print(f"one SGD epoch {SGD_SHAPE[0]:,} x {SGD_SHAPE[1]} (squared error, l2 alpha {SGD_ALPHA:g}, constant "
                  f"eta0 {SGD_ETA0:g}) beside sklearn SGDRegressor.partial_fit")
            t = ours("BM_SgdEpoch")
            got = out("sgd")
            order = out("sgd_order").astype(np.int64)
            w, b = sgd_replay(sx, sy, order, SGD_ETA0, SGD_ALPHA)
            diff = max(np.max(np.abs(got[:-1] - w)), abs(got[-1] - b))
            print(f"   largest difference to the numpy replay: {diff:.3g}")
            bs.require_equal(diff <= 1e-6, "coefficients against the numpy replay (1e-6)")

            def peer_epoch():
                return SGDRegressor(loss="squared_error", penalty="l2", alpha=SGD_ALPHA, learning_rate="constant",
                                    eta0=SGD_ETA0, random_state=0).partial_fit(sx, sy)

            bs.compare_ms(t, bs.sample(peer_epoch, ROUNDS), 1.0)

        if bs.section_wanted("poisson"):
            cols = GLM_SHAPE[1]
            print(f"PoissonRegressor lbfgs {GLM_SHAPE[0]:,} x {cols} (alpha {POISSON_ALPHA:g}, tol {POISSON_TOL:g}) "
                  f"beside sklearn")
            t = ours("BM_PoissonFit")
            got = out("poisson")
            w, b = got[:cols], got[cols]

            def peer_fit():
                return PoissonRegressor(alpha=POISSON_ALPHA, tol=POISSON_TOL, max_iter=POISSON_MAX_ITER).fit(gx, gy)

            peer = peer_fit()
            dev_ours = mean_poisson_deviance(gy, np.exp(np.clip(gx @ w + b, -30, 30)))
            dev_peer = mean_poisson_deviance(gy, peer.predict(gx))
            print(f"   iterations: ours {int(got[-1])}, peer {peer.n_iter_}; deviance ours {dev_ours:.12f}, "
                  f"peer {dev_peer:.12f}")
            bs.require_equal(abs(dev_ours - dev_peer) <= 1e-6 * dev_peer, "mean Poisson deviance (1e-6 relative)")
            bs.compare_ms(t, bs.sample(peer_fit, ROUNDS), 1.5)


if __name__ == "__main__":
    main()
