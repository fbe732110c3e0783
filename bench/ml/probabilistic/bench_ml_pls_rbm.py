"""PLS regression and the Bernoulli RBM beside scikit-learn 1.2.1.

1. pls: PLSRegression (scale=True, max_iter 500, tol 1e-6) with one and
   with three components on 100,000 x 100 (a linear target of correlated
   columns plus noise), fit and predict of the same rows. Held equal first:
   every prediction within 1e-9 of the peer's (relative to the target's
   spread). Goal: at most 0.5x.
2. rbm: BernoulliRBM on 20,000 x 64 binary rows (noisy copies of 10
   prototypes), 256 hidden units, batch 10, learning rate 0.1, 10
   iterations. The mean pseudo-likelihood of 2,000 rows under each side's
   weights (the exact one, every unit flipped in turn, by the same formula
   for both) is compared with a 5% bound and reported: ours trains by
   one-step contrastive divergence without a persistent chain, the peer by
   persistent chains, so the bound is not expected to hold. Goal: at most
   0.5x.

OPENBLAS_NUM_THREADS=1 for the peer. Ours: Google Benchmark repetitions in
one program run per benchmark; the peer: the same number of timed calls.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 \
      bench/ml/probabilistic/bench_ml_pls_rbm.py [pls|rbm]
"""
import os
import sys
import tempfile

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn.cross_decomposition import PLSRegression
    from sklearn.neural_network import BernoulliRBM
except ImportError:
    raise SystemExit("bench_ml_pls_rbm: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

ROUNDS = bs.rounds(5)
PROGRAM = "ml/bench_ml_pls_rbm"
RBM = {"n_components": 256, "batch_size": 10, "learning_rate": 0.1, "n_iter": 10}
PL_ROWS = 2_000


def pseudo_likelihood(v, weights, hidden_bias, visible_bias):
    """Mean over rows of sum over units of log P(v_i | v_-i)."""
    pre = v @ weights.T + hidden_bias

    def free_energy(rows_pre, rows_v):
        return -rows_v @ visible_bias - np.logaddexp(0, rows_pre).sum(axis=1)

    base = free_energy(pre, v)
    total = np.zeros(v.shape[0])
    for i in range(v.shape[1]):
        sign = 1.0 - 2.0 * v[:, i]
        flipped_v = v.copy()
        flipped_v[:, i] = 1.0 - v[:, i]
        flipped = free_energy(pre + np.outer(sign, weights[:, i]), flipped_v)
        total += -np.logaddexp(0, -(flipped - base))
    return float(total.mean())


def main():
    rng = np.random.default_rng(177)
    mix = np.eye(100) + 0.3 * rng.standard_normal((100, 100))
    px = rng.standard_normal((100_000, 100)) @ mix * rng.uniform(0.5, 3.0, 100)
    py = px @ rng.standard_normal(100) + rng.standard_normal(100_000) * 5.0 + 7.0
    prototypes = rng.random((10, 64)) < 0.3
    rx = prototypes[rng.integers(0, 10, 20_000)] ^ (rng.random((20_000, 64)) < 0.05)
    rx = rx.astype(np.float64)
    with tempfile.TemporaryDirectory() as tmp:
        env = {"QUORVEL_ML_OUT": tmp, "QUORVEL_ML_PSHAPE": "100000 100", "QUORVEL_ML_RSHAPE": "20000 64",
               "QUORVEL_ML_RBM": f"{RBM['n_components']} {RBM['batch_size']} {RBM['learning_rate']} "
                                 f"{RBM['n_iter']} 0"}
        for name, array in (("PX", px), ("PY", py), ("RX", rx)):
            path = os.path.join(tmp, name.lower() + ".in")
            np.ascontiguousarray(array).tofile(path)
            env[f"QUORVEL_ML_{name}"] = path

        def ours(bench):
            records = bs.gbench(PROGRAM, ROUNDS, args=[f"--benchmark_filter=^{bench}$"], env=env)
            return [bs.seconds(r) for r in records]

        def out(name):
            return np.fromfile(os.path.join(tmp, name + ".f64"))

        if bs.section_wanted("pls"):
            for k in (1, 3):
                print(f"PLSRegression {k} component{'s' if k > 1 else ''}, 100,000 x 100, fit and predict")
                fit_t = ours(f"BM_PlsFit/{k}")
                peer = PLSRegression(n_components=k, scale=True, max_iter=500, tol=1e-6).fit(px, py)
                diff = float(np.max(np.abs(out(f"pls_pred_{k}") - peer.predict(px).ravel())) / np.std(py))
                print(f"   predictions: max difference {diff:.2e} of the target's standard deviation")
                bs.require_equal(diff <= 1e-9, "predictions within 1e-9")
                print("  fit")
                bs.compare_ms(fit_t, bs.sample(
                    lambda: PLSRegression(n_components=k, scale=True, max_iter=500, tol=1e-6).fit(px, py), ROUNDS), 0.5)
                print("  predict")
                bs.compare_ms(ours(f"BM_PlsPredict/{k}"), bs.sample(lambda: peer.predict(px), ROUNDS), 0.5)

        if bs.section_wanted("rbm"):
            print(f"BernoulliRBM 20,000 x 64, {RBM}")
            times = ours("BM_RbmFit")
            peer = BernoulliRBM(random_state=0, **RBM).fit(rx)
            h = RBM["n_components"]
            ours_pl = pseudo_likelihood(rx[:PL_ROWS], out("rbm_weights").reshape(h, 64), out("rbm_hidden_bias"),
                                        out("rbm_visible_bias"))
            peer_pl = pseudo_likelihood(rx[:PL_ROWS], peer.components_, peer.intercept_hidden_,
                                        peer.intercept_visible_)
            print(f"   pseudo-likelihood of {PL_ROWS:,} rows: ours {ours_pl:.3f}, peer {peer_pl:.3f}")
            # Reported, not required: ours trains by the one-step contrastive
            # divergence of its design (mean-field visible units, no chain kept
            # between batches), the peer by persistent chains of sampled units,
            # which reach a better likelihood in the same 10 epochs.
            close = abs(ours_pl - peer_pl) <= 0.05 * abs(peer_pl)
            print(f"   pseudo-likelihood within 5%: {'yes' if close else 'NO (different training rule)'}")
            bs.compare_ms(times, bs.sample(lambda: BernoulliRBM(random_state=0, **RBM).fit(rx), ROUNDS), 0.5)


if __name__ == "__main__":
    main()
