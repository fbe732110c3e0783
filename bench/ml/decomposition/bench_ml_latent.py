"""NMF, FastICA, FactorAnalysis, LDA and DictionaryLearning beside
scikit-learn 1.2.1.

1. NMF 5,000 x 500 counts, k 10, solver "mu", 200 iterations on both sides
   (tol 0, so neither stops early), random init. Reconstruction error within
   2% of the peer's first. Goal >= 3x.
2. FastICA 20,000 x 50: 50 non-Gaussian sources mixed by a random matrix,
   all components, logcosh, parallel, tol 1e-4, max_iter 200. Each peer
   source matches one of ours with |correlation| >= 0.999 first. Goal >= 3x.
3. FactorAnalysis 20,000 x 50 from 10 factors plus noise, k 10, tol 1e-6,
   max_iter 1,000 (peer svd_method "lapack"). Final log-likelihood within
   1e-6 relative first. Goal >= 3x.
4. LatentDirichletAllocation 2,000 x 1,000 counts, 10 topics, 10 passes
   (peer: batch variational Bayes, another algorithm): timed only.
5. DictionaryLearning 1,000 x 20, 10 atoms, alpha 1, 100 iterations (peer
   fit_algorithm "cd"): timed only.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/decomposition/bench_ml_latent.py [section...]
"""
import os
import sys
import tempfile
import warnings

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn.decomposition import NMF, DictionaryLearning, FactorAnalysis, FastICA, LatentDirichletAllocation
except ImportError:
    raise SystemExit("bench_ml_latent: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

warnings.filterwarnings("ignore")
ROUNDS = bs.rounds(3)
PROGRAM = "ml/bench_ml_latent"


def main():
    rng = np.random.default_rng(45)
    with tempfile.TemporaryDirectory() as tmp:
        env = {"QUORVEL_ML_OUT": tmp}
        saved = lambda name: np.fromfile(os.path.join(tmp, name + ".f64"))  # noqa: E731
        if bs.section_wanted("nmf"):
            x = rng.poisson(2.0, (5_000, 500)).astype(float)
            bs.write_matrix_and_count(tmp, env, "NMF", x, 10)
            print("NMF 5,000 x 500, k 10, mu, 200 iterations")
            times = bs.benchmark_seconds(PROGRAM, ROUNDS, "BM_NmfFit", env)

            def peer_fit():
                return NMF(10, solver="mu", init="random", max_iter=200, tol=0.0, random_state=0).fit(x)
            err, n_iter = saved("NMF")
            peer = peer_fit()
            print(f"   error ours {err:.6g} ({int(n_iter)} iterations), peer {peer.reconstruction_err_:.6g} "
                  f"({peer.n_iter_})")
            bs.require_equal(abs(err - peer.reconstruction_err_) <= 0.02 * peer.reconstruction_err_,
                             "reconstruction error within 2%")
            bs.compare_ms(times, bs.sample(peer_fit, ROUNDS), 1 / 3)
        if bs.section_wanted("ica"):
            n, p = 20_000, 50
            sources = np.concatenate([rng.uniform(-1, 1, (n, p // 2)), rng.laplace(0, 1, (n, p - p // 2))], axis=1)
            x = sources @ rng.standard_normal((p, p))
            bs.write_matrix_and_count(tmp, env, "ICA", x, p)
            print("FastICA 20,000 x 50, all components, logcosh, parallel")
            times = bs.benchmark_seconds(PROGRAM, ROUNDS, "BM_FastIcaFit", env)

            def peer_fit():
                return FastICA(p, algorithm="parallel", whiten="unit-variance", fun="logcosh", max_iter=200,
                               tol=1e-4, random_state=0).fit(x)
            got = saved("ICA").reshape(n, p)
            want = peer_fit().transform(x)
            corr = np.abs(np.corrcoef(got.T, want.T)[:p, p:])
            worst = corr.max(axis=0).min()
            print(f"   weakest match of a peer source: |corr| {worst:.6f}")
            bs.require_equal(worst >= 0.999, "sources match to |corr| >= 0.999")
            bs.compare_ms(times, bs.sample(peer_fit, ROUNDS), 1 / 3)
        if bs.section_wanted("fa"):
            n, p, k = 20_000, 50, 10
            x = rng.standard_normal((n, k)) @ rng.standard_normal((k, p)) + rng.standard_normal((n, p)) * \
                rng.uniform(0.5, 2.0, p)
            bs.write_matrix_and_count(tmp, env, "FA", x, k)
            print("FactorAnalysis 20,000 x 50, k 10, tol 1e-6")
            times = bs.benchmark_seconds(PROGRAM, ROUNDS, "BM_FactorAnalysisFit", env)

            def peer_fit():
                return FactorAnalysis(k, tol=1e-6, max_iter=1000, svd_method="lapack").fit(x)
            ll, n_iter = saved("FA")
            peer = peer_fit()
            rel = abs(ll - peer.loglike_[-1]) / abs(peer.loglike_[-1])
            print(f"   log-likelihood ours {ll:.10g} ({int(n_iter)} iterations), peer {peer.loglike_[-1]:.10g} "
                  f"({peer.n_iter_}), relative {rel:.2e}")
            bs.require_equal(rel <= 1e-6, "log-likelihood within 1e-6 relative")
            bs.compare_ms(times, bs.sample(peer_fit, ROUNDS), 1 / 3)
        if bs.section_wanted("lda"):
            x = rng.poisson(0.3, (2_000, 1_000)).astype(float)
            bs.write_matrix_and_count(tmp, env, "LDA", x, 10)
            print("LatentDirichletAllocation 2,000 x 1,000, 10 topics, 10 passes (timed only)")
            times = bs.benchmark_seconds(PROGRAM, ROUNDS, "BM_LdaFit", env)
            bs.compare_ms(times, bs.sample(lambda: LatentDirichletAllocation(
                10, max_iter=10, learning_method="batch", random_state=0).fit(x), ROUNDS), float("inf"))
        if bs.section_wanted("dl"):
            x = rng.standard_normal((1_000, 20))
            bs.write_matrix_and_count(tmp, env, "DL", x, 10)
            print("DictionaryLearning 1,000 x 20, 10 atoms, alpha 1, 100 iterations (timed only)")
            times = bs.benchmark_seconds(PROGRAM, ROUNDS, "BM_DictionaryLearningFit", env)
            bs.compare_ms(times, bs.sample(lambda: DictionaryLearning(
                10, alpha=1.0, max_iter=100, fit_algorithm="cd", random_state=0).fit(x), ROUNDS), float("inf"))


if __name__ == "__main__":
    main()
