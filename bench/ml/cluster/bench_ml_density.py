"""DBSCAN, OPTICS and HDBSCAN on 5,000 x 8 rows around 5 planted centres.

1. DBSCAN eps 3, min_samples 10 beside scikit-learn 1.2.1 (algorithm "brute",
   the same dense distances). Goal >= 2x; adjusted Rand index >= 0.999
   against the peer's labels first.
2. OPTICS min_samples 10, max_eps inf, xi 0.05 beside the peer (algorithm
   "brute"). Goal >= 10x; the index against the peer's labels reported
   (the peer's xi cut has corrections ours does not make).
3. HDBSCAN min_cluster_size 25, min_samples 10: the peer has none; under
   2 s, with the planted clusters recovered at an index >= 0.99.

The peer runs with OPENBLAS_NUM_THREADS=1 and OMP_NUM_THREADS=1 (unless
set): at the default thread counts its OPTICS spends minutes in contended
threads on a busy machine (74 s for 1,000 rows at load 30 of 16, against
1.5 s on one thread). Ours uses the shared pool.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/cluster/bench_ml_density.py [section...]
"""
import os
import sys
import tempfile

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")
import numpy as np  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn.cluster import DBSCAN, OPTICS
    from sklearn.metrics import adjusted_rand_score
except ImportError:
    raise SystemExit("bench_ml_density: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

ROUNDS = bs.rounds(3)
PROGRAM = "ml/bench_ml_density"
EPS = 3.0
MIN_SAMPLES = 10


def ours(env, bench):
    records = bs.gbench(PROGRAM, ROUNDS, args=[f"--benchmark_filter=^{bench}$"], env=env)
    return [bs.seconds(r) for r in records]


def main():
    rng = np.random.default_rng(61)
    centres = rng.standard_normal((5, 8)) * 10.0
    planted = rng.integers(0, 5, 5_000)
    x = centres[planted] + rng.standard_normal((5_000, 8))
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "x.in")
        np.ascontiguousarray(x).tofile(path)
        env = {"QUORVEL_ML_OUT": tmp, "QUORVEL_ML_DENSITY_X": path,
               "QUORVEL_ML_DENSITY_SHAPE": f"{x.shape[0]} {x.shape[1]} {int(EPS * 1000)} {MIN_SAMPLES}"}
        saved = lambda name: np.fromfile(os.path.join(tmp, name + ".f64")).astype(np.int64)  # noqa: E731
        if bs.section_wanted("dbscan"):
            def peer():
                return DBSCAN(eps=EPS, min_samples=MIN_SAMPLES, algorithm="brute").fit(x)
            print(f"DBSCAN 5,000 x 8, eps {EPS}, min_samples {MIN_SAMPLES}")
            times = ours(env, "BM_DBSCANFit")
            ari = adjusted_rand_score(peer().labels_, saved("DBSCAN"))
            print(f"   adjusted Rand index against the peer: {ari:.6f}")
            bs.require_equal(ari >= 0.999, "adjusted Rand index >= 0.999")
            bs.compare_ms(times, bs.sample(peer, ROUNDS), 1 / 2)
        if bs.section_wanted("optics"):
            def peer():
                return OPTICS(min_samples=MIN_SAMPLES, xi=0.05, algorithm="brute").fit(x)
            print(f"OPTICS 5,000 x 8, min_samples {MIN_SAMPLES}, xi 0.05")
            times = ours(env, "BM_OPTICSFit")
            # The peer's xi cut adds predecessor and min_samples corrections
            # ours does not make, so its labels are reported, not required.
            labels = saved("OPTICS")
            print(f"   adjusted Rand index against the peer: {adjusted_rand_score(peer().labels_, labels):.6f}, "
                  f"against the planted clusters: {adjusted_rand_score(planted, labels):.6f}")
            bs.compare_ms(times, bs.sample(peer, ROUNDS), 1 / 10)
        if bs.section_wanted("hdbscan"):
            print("HDBSCAN 5,000 x 8, min_cluster_size 25 (no peer; timed only)")
            times = ours(env, "BM_HDBSCANFit")
            ari = adjusted_rand_score(planted, saved("HDBSCAN"))
            print(f"   adjusted Rand index against the planted clusters: {ari:.6f}")
            bs.require_equal(ari >= 0.99, "adjusted Rand index >= 0.99")
            print(f"   ours {np.median(times) * 1000:.0f} ms [{min(times) * 1000:.0f}-{max(times) * 1000:.0f}]")


if __name__ == "__main__":
    main()
