"""KNeighborsRegressor fit + predict beside scikit-learn 1.2.1.

1. 100,000 x 8 standard normal training rows, 10,000 queries, k 5: ours
   builds a kd-tree (up to 15 features), the peer algorithm="kd_tree", leaf
   size 30 both. Goal: at most 1.2x the peer's time.
2. 20,000 x 64 rows, 2,000 queries, k 5: ours scans every row (16 features
   and more), the peer algorithm="brute". Goal: at most 2x.

Before timing, the neighbour indices of every query must equal the peer's
(a query whose k-th distance ties with the next one's is left out of that
check; their count is printed) and the predictions must agree to 1e-12.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/bench_ml_neighbors.py [section...]
"""
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn.neighbors import KNeighborsRegressor
except ImportError:
    raise SystemExit("bench_ml_neighbors: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

ROUNDS = bs.rounds(5)
PROGRAM = "ml/bench_ml_neighbors"
K = 5
SETS = {
    # name: (rows, cols, queries, algorithm, goal, section)
    "TREE": (100_000, 8, 10_000, "kd_tree", 1.2, "tree"),
    "BRUTE": (20_000, 64, 2_000, "brute", 2.0, "brute"),
}


def main():
    rng = np.random.default_rng(5)
    with tempfile.TemporaryDirectory() as tmp:
        env = {"QUORVEL_ML_OUT": tmp}
        data = {}
        for name, (rows, cols, queries, *_rest) in SETS.items():
            x = rng.standard_normal((rows, cols))
            y = np.sin(x[:, 0]) + x[:, 1] ** 2 + 0.1 * rng.standard_normal(rows)
            q = rng.standard_normal((queries, cols))
            data[name] = (x, y, q)
            env[f"QUORVEL_ML_{name}_SHAPE"] = f"{rows} {cols} {queries} {K}"
            for suffix, array in (("X", x), ("Y", y), ("Q", q)):
                path = os.path.join(tmp, f"{name.lower()}_{suffix.lower()}.in")
                np.ascontiguousarray(array).tofile(path)
                env[f"QUORVEL_ML_{name}_{suffix}"] = path

        for name, (rows, cols, queries, algorithm, goal, section) in SETS.items():
            if not bs.section_wanted(section):
                continue
            x, y, q = data[name]
            print(f"KNeighborsRegressor fit + predict {rows:,} x {cols}, {queries:,} queries, k {K}, "
                  f"peer algorithm={algorithm!r}")
            records = bs.gbench(PROGRAM, ROUNDS, args=[f"--benchmark_filter=^BM_{'KdTree' if name == 'TREE' else 'Brute'}FitPredict$"],
                                env=env)
            times = [bs.seconds(r) for r in records]

            def peer():
                return KNeighborsRegressor(K, algorithm=algorithm, leaf_size=30).fit(x, y)

            model = peer()
            distances, indices = model.kneighbors(q, K + 1)
            ours_idx = np.fromfile(os.path.join(tmp, name + "_indices.f64")).reshape(queries, K).astype(np.int64)
            # A tie at the k-th place may be broken either way: leave those out.
            tied = np.isclose(distances[:, K - 1], distances[:, K], rtol=0, atol=1e-12)
            same = np.all(np.sort(ours_idx, axis=1) == np.sort(indices[:, :K], axis=1), axis=1)
            print(f"   queries with a tie at place {K}: {int(np.sum(tied))}")
            bs.require_equal(bool(np.all(same | tied)), "neighbour indices")
            ours_pred = np.fromfile(os.path.join(tmp, name + ".f64"))
            bs.require_equal(bool(np.all(np.abs(ours_pred - model.predict(q))[~tied] <= 1e-12)),
                             "predictions (1e-12)")
            bs.compare_ms(times, bs.sample(lambda: peer().predict(q), ROUNDS), goal)


if __name__ == "__main__":
    main()
