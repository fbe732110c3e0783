"""AffinityPropagation, Ward, MeanShift and Birch beside scikit-learn 1.2.1.

The rows are well-separated blobs, so both sides find the same partition;
every section checks that the labels are equal up to renaming before any
time counts.

1. AffinityPropagation 2,000 x 2 around 5 centres at least 70 apart,
   damping 0.9, preference -3000 (above every similarity between exemplars
   of different blobs, below what splitting a blob gains), max_iter 1,000,
   convergence_iter 15. Goal >= 3x faster.
2. Ward AgglomerativeClustering 2,000 x 2, 5 clusters. Goal >= 1x.
3. MeanShift 2,000 x 2, bandwidth 3 (every row a seed on both sides).
   Goal >= 5x.
4. Birch 100,000 x 10 around 5 centres, threshold 5, branching factor 50,
   no global step. Goal >= 2x.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/cluster/bench_ml_hierarchy.py [section...]
"""
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn.cluster import AffinityPropagation, AgglomerativeClustering, Birch, MeanShift
except ImportError:
    raise SystemExit("bench_ml_hierarchy: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

ROUNDS = bs.rounds(3)
PROGRAM = "ml/bench_ml_hierarchy"


def blobs(rng, rows, cols, separation):
    centres = rng.standard_normal((5, cols)) * separation
    return centres[rng.integers(0, 5, rows)] + rng.standard_normal((rows, cols))


def grid_blobs(rng, rows):
    centres = np.array([[0, 0], [100, 0], [0, 100], [100, 100], [50, 50]], float)
    return centres[rng.integers(0, 5, rows)] + rng.standard_normal((rows, 2))


def write(tmp, env, name, x, param):
    path = os.path.join(tmp, name.lower() + ".in")
    np.ascontiguousarray(x).tofile(path)
    env[f"QUORVEL_ML_{name}_X"] = path
    env[f"QUORVEL_ML_{name}_SHAPE"] = f"{x.shape[0]} {x.shape[1]}"
    env[f"QUORVEL_ML_{name}_PARAM"] = repr(param)


def same_partition(a, b):
    """Equal up to renaming: the pairs (ours, peer) form a one-to-one map."""
    pairs = set(zip(a.tolist(), b.tolist()))
    return len(pairs) == len(set(a.tolist())) == len(set(b.tolist()))


def section(tmp, env, name, bench, title, x, param, peer_fit, goal):
    write(tmp, env, name, x, param)
    print(title)
    records = bs.gbench(PROGRAM, ROUNDS, args=[f"--benchmark_filter=^{bench}$"], env=env)
    ours = np.fromfile(os.path.join(tmp, name + ".f64")).astype(np.int64)
    peer = peer_fit().labels_
    print(f"   clusters ours {len(set(ours.tolist()))}, peer {len(set(peer.tolist()))}")
    bs.require_equal(same_partition(ours, peer), "labels up to renaming")
    bs.compare_ms([bs.seconds(r) for r in records], bs.sample(peer_fit, ROUNDS), goal)


def main():
    rng = np.random.default_rng(44)
    small = grid_blobs(rng, 2_000)
    big = blobs(rng, 100_000, 10, 30.0)
    with tempfile.TemporaryDirectory() as tmp:
        env = {"QUORVEL_ML_OUT": tmp}
        if bs.section_wanted("ap"):
            section(tmp, env, "AP", "BM_AffinityPropagation",
                    "AffinityPropagation 2,000 x 2, damping 0.9, preference -3000", small, -3000.0,
                    lambda: AffinityPropagation(damping=0.9, preference=-3000.0, max_iter=1000,
                                                convergence_iter=15, random_state=0).fit(small), 1 / 3)
        if bs.section_wanted("ward"):
            section(tmp, env, "WARD", "BM_Ward", "Ward 2,000 x 2, 5 clusters", small, 5,
                    lambda: AgglomerativeClustering(5, linkage="ward").fit(small), 1.0)
        if bs.section_wanted("meanshift"):
            section(tmp, env, "MEANSHIFT", "BM_MeanShift", "MeanShift 2,000 x 2, bandwidth 3", small, 3.0,
                    lambda: MeanShift(bandwidth=3.0).fit(small), 1 / 5)
        if bs.section_wanted("birch"):
            section(tmp, env, "BIRCH", "BM_Birch", "Birch 100,000 x 10, threshold 5, branching factor 50", big, 5.0,
                    lambda: Birch(threshold=5.0, branching_factor=50, n_clusters=None).fit(big), 1 / 2)


if __name__ == "__main__":
    main()
