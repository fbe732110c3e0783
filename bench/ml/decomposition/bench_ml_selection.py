"""TSNE, RBFSampler, Nystroem and SelectKBest beside scikit-learn 1.2.1.

0. TSNE 5,000 x 10 around 5 centres, perplexity 30, 1,000 iterations,
   Barnes-Hut angle 0.5 on both sides, both taking their affinities from
   the 3 x perplexity nearest neighbours; both on every core (ours on the
   pool, the peer's gradient on its OpenMP threads). Rounds alternate one
   fit of ours with one of the peer's. Final KL divergence within 10% of
   the peer's first. Goal >= 1x.

1. RBFSampler and Nystroem, 100,000 x 50 -> 500 features, gamma 0.02, fit
   and transform. The kernel-approximation error |Z Z^T - K| (Frobenius) on
   the first 1,000 rows is within 10% of the peer's first. Goal >= 2x.
2. SelectKBest 100,000 x 500, k 50, f_classif (5 classes) and
   f_regression: scores within 1e-9 (relative) and p-values within 1e-6 of
   the peer's first. Goal >= 3x.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/decomposition/bench_ml_selection.py [section...]
"""
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn.feature_selection import SelectKBest, f_classif, f_regression
    from sklearn.manifold import TSNE
    from sklearn.kernel_approximation import Nystroem, RBFSampler
    from sklearn.metrics.pairwise import rbf_kernel
except ImportError:
    raise SystemExit("bench_ml_selection: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

ROUNDS = bs.rounds(3)
PROGRAM = "ml/bench_ml_selection"
GAMMA = 0.02


def main():
    rng = np.random.default_rng(46)
    with tempfile.TemporaryDirectory() as tmp:
        env = {"QUORVEL_ML_OUT": tmp}
        if bs.section_wanted("tsne"):
            centres = rng.standard_normal((5, 10)) * 8
            x = centres[rng.integers(0, 5, 5_000)] + rng.standard_normal((5_000, 10))
            bs.write_matrix_and_count(tmp, env, "TSNE", x, 1000)
            print("TSNE 5,000 x 10, perplexity 30, 1,000 iterations, angle 0.5")
            def peer_fit():
                return TSNE(2, perplexity=30.0, n_iter=1000, angle=0.5, method="barnes_hut", init="random",
                            learning_rate=200.0, random_state=0).fit(x)
            peer = peer_fit()
            bs.benchmark_seconds(PROGRAM, 1, "BM_Tsne", env)  # writes our divergence
            kl = np.fromfile(os.path.join(tmp, "TSNE.f64"))[0]
            print(f"   KL divergence ours {kl:.4f}, peer {peer.kl_divergence_:.4f}")
            bs.require_equal(abs(kl - peer.kl_divergence_) <= 0.1 * peer.kl_divergence_, "KL within 10%")
            times, peer_times = [], []
            for _ in range(ROUNDS):
                times += bs.benchmark_seconds(PROGRAM, 1, "BM_Tsne", env)
                peer_times.append(bs.timed(peer_fit))
            bs.compare_ms(times, peer_times, 1.0)
        if bs.section_wanted("kernel"):
            x = rng.standard_normal((100_000, 50))
            bs.write_matrix_and_count(tmp, env, "KERNEL", x, 500)
            k = rbf_kernel(x[:1000], gamma=GAMMA)
            for name, bench, peer_cls in (("RBF", "BM_RbfSampler", RBFSampler), ("NYSTROEM", "BM_Nystroem", Nystroem)):
                print(f"{peer_cls.__name__} 100,000 x 50 -> 500, gamma {GAMMA}")
                times = bs.benchmark_seconds(PROGRAM, ROUNDS, bench, env)

                def peer_fit():
                    return peer_cls(gamma=GAMMA, n_components=500, random_state=0).fit_transform(x)
                z_ours = np.fromfile(os.path.join(tmp, name + ".f64")).reshape(1000, 500)
                z_peer = peer_fit()[:1000]
                e_ours = np.linalg.norm(z_ours @ z_ours.T - k)
                e_peer = np.linalg.norm(z_peer @ z_peer.T - k)
                print(f"   approximation error ours {e_ours:.4g}, peer {e_peer:.4g}")
                bs.require_equal(e_ours <= 1.1 * e_peer, "kernel-approximation error within 10%")
                bs.compare_ms(times, bs.sample(peer_fit, ROUNDS), 1 / 2)
        if bs.section_wanted("select"):
            x = rng.standard_normal((100_000, 500))
            y_class = rng.integers(0, 5, 100_000).astype(float)
            x[:, :20] += y_class[:, None] * 0.05
            bs.write_matrix_and_count(tmp, env, "SELECT", x, 50)
            for name, bench, func, y in (("CLASSIF", "BM_SelectKBestClassif", f_classif, y_class),
                                         ("REGRESSION", "BM_SelectKBestRegression", f_regression,
                                          x[:, :10].sum(axis=1) + rng.standard_normal(100_000))):
                path = os.path.join(tmp, "y.in")
                np.ascontiguousarray(y).tofile(path)
                env["QUORVEL_ML_SELECT_Y"] = path
                print(f"SelectKBest 100,000 x 500, k 50, {func.__name__}")
                times = bs.benchmark_seconds(PROGRAM, ROUNDS, bench, env)
                got = np.fromfile(os.path.join(tmp, name + ".f64"))
                scores, pvalues = func(x, y)
                ds = np.max(np.abs(got[:500] - scores) / np.maximum(np.abs(scores), 1e-300))
                dp = np.max(np.abs(got[500:] - pvalues))
                print(f"   largest difference: scores {ds:.2e} (relative), p-values {dp:.2e}")
                bs.require_equal(ds <= 1e-9, "scores to 1e-9")
                bs.require_equal(dp <= 1e-6, "p-values to 1e-6")
                bs.compare_ms(times, bs.sample(lambda: SelectKBest(func, k=50).fit(x, y), ROUNDS), 1 / 3)


if __name__ == "__main__":
    main()
