"""The Gaussian mixture (Full covariances) beside scikit-learn 1.2.1.

GaussianMixture fit on 50,000 x 10 (eight Gaussian blobs), K 8, reg_covar
1e-6, tol 1e-3, max_iter 100. Both sides start from the same state: the
rows our seeded shuffle picks as means (the peer's means_init), equal
weights and the per-feature variances plus reg_covar as diagonal
covariances (the peer's weights_init and precisions_init). Held equal
first: our final lower bound within 1% of the peer's. The figure is the
time per EM iteration (fit time / n_iter on each side). Goal: at most 0.5x.

OPENBLAS_NUM_THREADS=1 for the peer. The rounds alternate: one run of our
program, then one peer fit. The script prints each side's median and spread
and the ratio of medians.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 \
      bench/ml/probabilistic/bench_ml_mixture.py
"""
import os
import sys
import tempfile

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn.mixture import GaussianMixture
except ImportError:
    raise SystemExit("bench_ml_mixture: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

ROUNDS = bs.rounds(5)
PROGRAM = "ml/bench_ml_mixture"
ROWS, COLS, K, SEED, TOL, MAX_ITER, REG = 50_000, 10, 8, 7, 1e-3, 100, 1e-6


def data():
    rng = np.random.default_rng(31)
    centres = rng.normal(0, 4.0, (K, COLS))
    labels = rng.integers(0, K, ROWS)
    return centres[labels] + rng.normal(0, 1.0, (ROWS, COLS))


def main():
    x = data()
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "x.in")
        np.ascontiguousarray(x).tofile(path)
        env = {"QUORVEL_ML_OUT": tmp, "QUORVEL_ML_X": path, "QUORVEL_ML_SHAPE": f"{ROWS} {COLS}",
               "QUORVEL_ML_GMM": f"{K} {SEED} {TOL} {MAX_ITER}"}

        def out(name):
            return np.fromfile(os.path.join(tmp, name + ".f64"))

        def ours_once():
            return bs.seconds(bs.gbench(PROGRAM, 1, env=env)[0])

        first = ours_once()
        means = out("init_means").reshape(K, COLS)
        var = out("variance")
        lower_bound, n_iter = out("result")
        precisions = np.array([np.diag(1.0 / (var + REG)) for _ in range(K)])

        def peer_fit():
            return GaussianMixture(n_components=K, covariance_type="full", tol=TOL, reg_covar=REG,
                                   max_iter=MAX_ITER, means_init=means, weights_init=np.full(K, 1.0 / K),
                                   precisions_init=precisions).fit(x)

        peer = peer_fit()
        print(f"GaussianMixture full, {ROWS:,} x {COLS}, K {K}, tol {TOL}, max_iter {MAX_ITER} beside sklearn")
        print(f"  lower bound ours {lower_bound:.6f} ({int(n_iter)} iterations), "
              f"peer {peer.lower_bound_:.6f} ({peer.n_iter_} iterations)")
        rel = abs(lower_bound - peer.lower_bound_) / max(abs(peer.lower_bound_), 1e-300)
        bs.require_equal(rel <= 0.01, f"lower bound ({rel * 100:.3f}% apart)")
        ours_t, peer_t = [first / n_iter], []
        for r in range(ROUNDS):
            if r > 0:
                ours_t.append(ours_once() / n_iter)
            peer_t.append(bs.timed(peer_fit) / peer.n_iter_)
        print("  time per EM iteration")
        bs.compare_ms(ours_t, peer_t, 0.5)


if __name__ == "__main__":
    main()
