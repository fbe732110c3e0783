"""PCA, TruncatedSVD, IncrementalPCA and KernelPCA beside scikit-learn 1.2.1.

Every section checks the fits first: explained-variance ratios (IncrementalPCA:
explained variances, relative) within 1e-9 and components equal up to the
sign of each row to 1e-8; then both sides are timed.

1. PCA fit and transform, 200,000 x 50, k 10. Ours picks the full solver
   (min(n, p) = 50 < 51); the peer is told svd_solver="full". Goal >= 2x.
2. TruncatedSVD 100,000 x 1,000, k 50, n_iter 5, 10 oversamples (both
   randomized). The rows have an exact rank-60 spectrum, so both range
   finders recover the same leading 50 vectors. Ratios are compared as
   s^2 / sum(x^2) on both sides (the peer's own ratio centres). Goal >= 2x.
3. IncrementalPCA 100,000 x 50, k 10, batches of 1,000. Goal >= 1.5x.
4. KernelPCA 2,000 x 10, rbf, gamma 1/p, k 2 (peer eigen_solver="dense"):
   timed only, the two leading eigenvalues compared.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/decomposition/bench_ml_decomposition.py [section...]
"""
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn.decomposition import PCA, IncrementalPCA, KernelPCA, TruncatedSVD
except ImportError:
    raise SystemExit("bench_ml_decomposition: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

ROUNDS = bs.rounds(3)
PROGRAM = "ml/bench_ml_decomposition"


def up_to_sign(a, b):
    """The largest difference of a's rows from b's, each row's sign chosen."""
    return max(min(np.abs(ra - rb).max(), np.abs(ra + rb).max()) for ra, rb in zip(a, b))


def check_fit(tmp, name, k, p, components, values, relative=False):
    got_c = np.fromfile(os.path.join(tmp, name + "_C.f64")).reshape(k, p)
    got_v = np.fromfile(os.path.join(tmp, name + "_V.f64"))
    dv = np.abs(got_v - values).max() / (np.abs(values).max() if relative else 1.0)
    dc = up_to_sign(got_c, components)
    print(f"   largest difference: values {dv:.2e}, components {dc:.2e}")
    bs.require_equal(dv <= 1e-9, "explained variance" + (" (relative)" if relative else " ratios") + " to 1e-9")
    bs.require_equal(dc <= 1e-8, "components up to sign to 1e-8")


def main():
    rng = np.random.default_rng(42)
    with tempfile.TemporaryDirectory() as tmp:
        env = {"QUORVEL_ML_OUT": tmp}
        if bs.section_wanted("pca"):
            scales = np.linspace(3.0, 0.5, 50)
            x = rng.standard_normal((200_000, 50)) * scales + rng.standard_normal(50)
            bs.write_matrix_and_count(tmp, env, "PCA", x, 10)
            print("PCA fit + transform 200,000 x 50, k 10, full solver")
            times = bs.benchmark_seconds(PROGRAM, ROUNDS, "BM_PcaFitTransform", env)
            peer = PCA(10, svd_solver="full").fit(x)
            check_fit(tmp, "PCA", 10, 50, peer.components_, peer.explained_variance_ratio_)
            bs.compare_ms(times, bs.sample(lambda: PCA(10, svd_solver="full").fit_transform(x), ROUNDS), 1 / 2)
            del x
        if bs.section_wanted("tsvd"):
            n, p, rank = 100_000, 1_000, 60
            u, _ = np.linalg.qr(rng.standard_normal((n, rank)))
            v, _ = np.linalg.qr(rng.standard_normal((p, rank)))
            s = 1000.0 * 0.93 ** np.arange(rank)
            x = (u * s) @ v.T
            del u
            bs.write_matrix_and_count(tmp, env, "TSVD", x, 50)
            print("TruncatedSVD 100,000 x 1,000, k 50, n_iter 5, rank-60 rows")
            times = bs.benchmark_seconds(PROGRAM, ROUNDS, "BM_TruncatedSvdFit", env)

            def peer_fit():
                return TruncatedSVD(50, algorithm="randomized", n_iter=5, n_oversamples=10, random_state=0).fit(x)
            peer = peer_fit()
            # The peer's ratio is the centred variance of each projection
            # over the centred total; ours (and the same from its singular
            # values) s^2 / sum(x^2) of the uncentred rows.
            check_fit(tmp, "TSVD", 50, p, peer.components_, peer.singular_values_ ** 2 / np.square(x).sum())
            bs.compare_ms(times, bs.sample(peer_fit, ROUNDS), 1 / 2)
            del x
        if bs.section_wanted("ipca"):
            scales = np.linspace(3.0, 0.5, 50)
            x = rng.standard_normal((100_000, 50)) * scales + rng.standard_normal(50)
            bs.write_matrix_and_count(tmp, env, "IPCA", x, 10)
            print("IncrementalPCA 100,000 x 50, k 10, batches of 1,000")
            times = bs.benchmark_seconds(PROGRAM, ROUNDS, "BM_IncrementalPcaFit", env)
            peer = IncrementalPCA(10, batch_size=1000).fit(x)
            check_fit(tmp, "IPCA", 10, 50, peer.components_, peer.explained_variance_, relative=True)
            bs.compare_ms(times, bs.sample(lambda: IncrementalPCA(10, batch_size=1000).fit(x), ROUNDS), 1 / 1.5)
        if bs.section_wanted("kpca"):
            x = rng.standard_normal((2_000, 10))
            bs.write_matrix_and_count(tmp, env, "KPCA", x, 2)
            print("KernelPCA 2,000 x 10, rbf, gamma 1/p, k 2 (timed only)")
            times = bs.benchmark_seconds(PROGRAM, ROUNDS, "BM_KernelPcaFit", env)

            def peer_fit():
                return KernelPCA(2, kernel="rbf", gamma=0.1, eigen_solver="dense").fit(x)
            peer = peer_fit()
            got = np.fromfile(os.path.join(tmp, "KPCA_V.f64"))
            print(f"   eigenvalues ours {got}, peer {peer.eigenvalues_}")
            bs.compare_ms(times, bs.sample(peer_fit, ROUNDS), float("inf"))


if __name__ == "__main__":
    main()
