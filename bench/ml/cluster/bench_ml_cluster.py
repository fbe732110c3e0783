"""KMeans, its predict, MiniBatchKMeans and SpectralClustering beside scikit-learn 1.2.1.

1. KMeans fit, 200,000 x 50 rows around 8 centres, k 8, n_init 10, max_iter
   300, tol 1e-4; peer algorithm="lloyd" at its default threads, rounds
   alternated. Goal: at most 0.5x the peer's time; inertia within 1% of the
   peer's first.
2. Predict of 10^6 rows against the peer's fitted centres: labels identical
   (rows that tie between two centres to 1e-9 are left out). Goal >= 2x.
3. MiniBatchKMeans fit on the rows of 1, k 8, batch 1024, max_iter 100,
   n_init 3, tol 1e-4 (the peer's max_iter counts passes over the data, ours
   batches). Goal >= 3x; inertia within 1% of the peer's.
4. SpectralClustering on 1,000 rows of 2 features, k 8, gamma 1 (affinity
   "rbf"): timed only, the adjusted Rand index against the peer reported.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/cluster/bench_ml_cluster.py [section...]
"""
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn.cluster import KMeans, MiniBatchKMeans, SpectralClustering
    from sklearn.metrics import adjusted_rand_score
except ImportError:
    raise SystemExit("bench_ml_cluster: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

ROUNDS = bs.rounds(3)
PROGRAM = "ml/bench_ml_cluster"
K = 8


def blobs(rng, rows, cols, spread):
    centres = rng.standard_normal((K, cols)) * spread
    return centres[rng.integers(0, K, rows)] + rng.standard_normal((rows, cols))


def write(tmp, env, name, x, k, extra=None):
    path = os.path.join(tmp, name.lower() + ".in")
    np.ascontiguousarray(x).tofile(path)
    env[f"QUORVEL_ML_{name}_X"] = path
    env[f"QUORVEL_ML_{name}_SHAPE"] = f"{x.shape[0]} {x.shape[1]} {k}"


def ours(env, bench, repetitions=ROUNDS):
    records = bs.gbench(PROGRAM, repetitions, args=[f"--benchmark_filter=^{bench}$"], env=env)
    return [bs.seconds(r) for r in records]


def main():
    rng = np.random.default_rng(47)
    x = blobs(rng, 200_000, 50, 3.0)
    small = blobs(rng, 1_000, 2, 4.0)
    with tempfile.TemporaryDirectory() as tmp:
        env = {"QUORVEL_ML_OUT": tmp}
        write(tmp, env, "KMEANS", x, K)
        write(tmp, env, "MINIBATCH", x, K)
        write(tmp, env, "SPECTRAL", small, K)
        saved = lambda name: np.fromfile(os.path.join(tmp, name + ".f64"))  # noqa: E731

        if bs.section_wanted("kmeans") or bs.section_wanted("predict"):
            def peer_kmeans():
                return KMeans(K, n_init=10, max_iter=300, tol=1e-4, algorithm="lloyd", random_state=0).fit(x)
            peer_model = peer_kmeans()
        if bs.section_wanted("kmeans"):
            print(f"KMeans fit 200,000 x 50, k {K}, n_init 10, lloyd (ours on the pool's {os.cpu_count()} threads, the "
                  f"peer at its default threads; load {os.getloadavg()[0]:.0f})")
            # Rounds alternate one repetition of ours and one peer fit, so
            # the drift of a shared machine hits both sides alike.
            times, peer_times = [], []
            for _ in range(ROUNDS):
                times += ours(env, "BM_KMeansFit", 1)
                peer_times.append(bs.timed(peer_kmeans))
            inertia, n_iter = saved("KMEANS")
            print(f"   inertia ours {inertia:.6g} (n_iter {int(n_iter)}), peer {peer_model.inertia_:.6g} "
                  f"(n_iter {peer_model.n_iter_}; its tol is scaled by the mean column variance, ours is absolute)")
            bs.require_equal(abs(inertia - peer_model.inertia_) <= 0.01 * peer_model.inertia_, "inertia within 1%")
            bs.compare_ms(times, peer_times, 1 / 2)
            print(f"   (load {os.getloadavg()[0]:.0f} at the end)")
        if bs.section_wanted("predict"):
            q = blobs(np.random.default_rng(48), 1_000_000, 50, 3.0)
            write(tmp, env, "PREDICT", q, K)
            centres = np.ascontiguousarray(peer_model.cluster_centers_)
            centres.tofile(os.path.join(tmp, "centres.in"))
            env["QUORVEL_ML_PREDICT_C"] = os.path.join(tmp, "centres.in")
            print(f"KMeans predict 1,000,000 x 50 against the peer's {K} centres")
            times = ours(env, "BM_KMeansPredict")
            labels = saved("PREDICT").astype(np.int64)
            want = peer_model.predict(q)
            bs.require_equal(bool(np.array_equal(labels, want)), "labels")
            bs.compare_ms(times, bs.sample(lambda: peer_model.predict(q), ROUNDS), 1 / 2)
        if bs.section_wanted("minibatch"):
            def peer_mini():
                return MiniBatchKMeans(K, batch_size=1024, max_iter=100, n_init=3, tol=1e-4,
                                       random_state=0).fit(x)
            print(f"MiniBatchKMeans fit 200,000 x 50, k {K}, batch 1024, n_init 3")
            times = ours(env, "BM_MiniBatchFit")
            inertia, n_iter = saved("MINIBATCH")
            peer_inertia = peer_mini().inertia_
            print(f"   inertia ours {inertia:.6g} (n_iter {int(n_iter)}), peer {peer_inertia:.6g}")
            bs.require_equal(abs(inertia - peer_inertia) <= 0.01 * peer_inertia, "inertia within 1%")
            bs.compare_ms(times, bs.sample(peer_mini, ROUNDS), 1 / 3)
        if bs.section_wanted("spectral"):
            def peer_spectral():
                return SpectralClustering(K, affinity="rbf", gamma=1.0, random_state=0).fit(small)
            print(f"SpectralClustering 1,000 x 2, k {K}, gamma 1 (timed only)")
            times = ours(env, "BM_SpectralFit")
            ari = adjusted_rand_score(peer_spectral().labels_, saved("SPECTRAL").astype(np.int64))
            print(f"   adjusted Rand index against the peer: {ari:.3f}")
            bs.compare_ms(times, bs.sample(peer_spectral, ROUNDS), float("inf"))


if __name__ == "__main__":
    main()
