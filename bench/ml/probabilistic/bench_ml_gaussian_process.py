"""The Gaussian-process regressor and label spreading beside scikit-learn 1.2.1.

1. gp: GaussianProcessRegressor with tuning off on 2,000 x 5 rows (a smooth
   function of uniform rows in [0, 10)^5 plus noise), beside the peer's
   GaussianProcessRegressor(kernel=RBF(1.0), alpha=1e-10, optimizer=None)
   on the centred target with normalize_y=False (ours centres y itself).
   Held equal first: the posterior means of 10,000 new rows within 1e-8.
   Goals: fit at most 1.0x, predict of the 10,000 rows at most 0.5x.
2. spreading: LabelSpreading on 5,000 x 2 rows (two interleaved moons, 50
   labels), knn kernel with 7 neighbours, gamma 20, beside the peer's
   LabelSpreading(kernel="knn", n_neighbors=7) (report only: the peer's knn
   graph has 0/1 weights where ours weighs edges by exp(-gamma d^2)); the
   share of equal training labels is printed.

OPENBLAS_NUM_THREADS=1 for the peer. Ours: Google Benchmark repetitions in
one program run per benchmark; the peer: the same number of timed calls.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 \
      bench/ml/probabilistic/bench_ml_gaussian_process.py [gp|spreading]
"""
import os
import sys
import tempfile

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn.gaussian_process import GaussianProcessRegressor
    from sklearn.gaussian_process.kernels import RBF
    from sklearn.semi_supervised import LabelSpreading
except ImportError:
    raise SystemExit("bench_ml_gaussian_process: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

ROUNDS = bs.rounds(3)
PROGRAM = "ml/bench_ml_gaussian_process"
NEIGHBORS, GAMMA = 7, 20.0


def main():
    rng = np.random.default_rng(176)
    gx = rng.uniform(0, 10, (2_000, 5))
    gy = np.sin(gx).sum(axis=1) + 0.1 * rng.standard_normal(2_000) + 3.0
    gt = rng.uniform(0, 10, (10_000, 5))
    t = rng.uniform(0, np.pi, 5_000)
    moon = rng.integers(0, 2, 5_000)
    sx = np.column_stack([np.cos(t) + moon, np.sin(t) * (1 - 2 * moon) + 0.5 * moon])
    sx += 0.05 * rng.standard_normal(sx.shape)
    sy = np.full(5_000, -1.0)
    sy[:50] = moon[:50]
    with tempfile.TemporaryDirectory() as tmp:
        env = {"QUORVEL_ML_OUT": tmp, "QUORVEL_ML_GSHAPE": "2000 5", "QUORVEL_ML_GTSHAPE": "10000 5",
               "QUORVEL_ML_SSHAPE": "5000 2", "QUORVEL_ML_SPREAD": f"{NEIGHBORS} {GAMMA}"}
        for name, array in (("GX", gx), ("GY", gy), ("GT", gt), ("SX", sx), ("SY", sy)):
            path = os.path.join(tmp, name.lower() + ".in")
            np.ascontiguousarray(array).tofile(path)
            env[f"QUORVEL_ML_{name}"] = path

        def ours(bench):
            records = bs.gbench(PROGRAM, ROUNDS, args=[f"--benchmark_filter=^{bench}$"], env=env)
            return [bs.seconds(r) for r in records]

        def out(name):
            return np.fromfile(os.path.join(tmp, name + ".f64"))

        if bs.section_wanted("gp"):
            print("GaussianProcessRegressor 2,000 x 5, RBF 1.0, alpha 1e-10, no tuning; predict 10,000 rows")
            fit_t = ours("BM_GpFit")
            mean = gy.mean()

            def peer_fit():
                return GaussianProcessRegressor(kernel=RBF(1.0), alpha=1e-10, optimizer=None,
                                                normalize_y=False).fit(gx, gy - mean)
            peer = peer_fit()
            diff = float(np.max(np.abs(out("gp_mean") - (peer.predict(gt) + mean))))
            print(f"   posterior means: max difference {diff:.2e}")
            bs.require_equal(diff <= 1e-8, "posterior means within 1e-8")
            print("  fit")
            bs.compare_ms(fit_t, bs.sample(peer_fit, ROUNDS), 1.0)
            print("  predict")
            bs.compare_ms(ours("BM_GpPredict"), bs.sample(lambda: peer.predict(gt), ROUNDS), 0.5)

        if bs.section_wanted("spreading"):
            print(f"LabelSpreading 5,000 x 2, 50 labels, {NEIGHBORS} neighbours, gamma {GAMMA} (report only)")
            times = ours("BM_SpreadingFit")

            def peer_fit():
                return LabelSpreading(kernel="knn", n_neighbors=NEIGHBORS).fit(sx, sy)
            peer = peer_fit()
            ours_pred = out("spread_pred")
            print(f"   training labels equal to the peer's: {np.mean(ours_pred == peer.transduction_) * 100:.2f}%, "
                  f"to the moons: ours {np.mean(ours_pred == moon) * 100:.2f}%, "
                  f"peer {np.mean(peer.transduction_ == moon) * 100:.2f}%")
            bs.report_ms("ours", times, digits=1)
            bs.report_ms("peer", bs.sample(peer_fit, ROUNDS), digits=1)


if __name__ == "__main__":
    main()
