"""The grid search and the k-fold splitter beside scikit-learn 1.2.1.

1. GridSearchCV over Ridge: 20 candidates (10 alphas x fit_intercept true and
   false) x 5 unshuffled folds on 50,000 x 20, scoring "r2", beside sklearn's
   GridSearchCV with the same KFold(5), n_jobs=1 and n_jobs=-1. Before timing
   every mean score must equal the peer's to 1e-12 and the best candidate be
   the same. Goal: at least 3x faster than n_jobs=1 (ours/peer <= 0.33x) and
   1.5x faster than n_jobs=-1 (<= 0.67x).
2. KFold(5) split of 10^6 rows, unshuffled, beside list(KFold(5).split(X)),
   folds identical first. Goal: at most 1.0x.

Ours: Google Benchmark repetitions; the peer: the same number of timed calls.
Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/bench_ml_model_selection.py [grid|kfold]
"""
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn.linear_model import Ridge
    from sklearn.model_selection import GridSearchCV, KFold
except ImportError:
    raise SystemExit("bench_ml_model_selection: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

ROUNDS = bs.rounds(5)
PROGRAM = "ml/bench_ml_model_selection"
ROWS, COLS = 50_000, 20
ALPHAS = [10.0 ** (-3 + 0.7 * i) for i in range(10)]
KFOLD_ROWS = 1_000_000


def main():
    rng = np.random.default_rng(11)
    x = rng.standard_normal((ROWS, COLS))
    y = x @ rng.standard_normal(COLS) + 2.0 * rng.standard_normal(ROWS) + 1.5

    with tempfile.TemporaryDirectory() as tmp:
        env = {"QUORVEL_ML_OUT": tmp, "QUORVEL_ML_SHAPE": f"{ROWS} {COLS}",
               "QUORVEL_ML_ALPHAS": " ".join(repr(a) for a in ALPHAS), "QUORVEL_ML_KFOLD_ROWS": str(KFOLD_ROWS)}
        for name, array in (("X", x), ("Y", y)):
            path = os.path.join(tmp, name.lower() + ".in")
            np.ascontiguousarray(array).tofile(path)
            env[f"QUORVEL_ML_{name}"] = path

        def ours(bench):
            records = bs.gbench(PROGRAM, ROUNDS, args=[f"--benchmark_filter=^{bench}$"], env=env)
            return [bs.seconds(r) for r in records]

        def out(name):
            return np.fromfile(os.path.join(tmp, name + ".f64"))

        if bs.section_wanted("grid"):
            print(f"GridSearchCV Ridge, 20 candidates x 5 folds on {ROWS:,} x {COLS}, beside sklearn GridSearchCV")
            t = ours("BM_GridSearchRidge")
            grid = {"alpha": ALPHAS, "fit_intercept": [True, False]}

            def peer(n_jobs):
                return GridSearchCV(Ridge(), grid, scoring="r2", cv=KFold(5), n_jobs=n_jobs).fit(x, y)

            got = out("grid")
            reference = peer(1)
            # sklearn orders candidates by sorted names, the last fastest, as we do.
            means = reference.cv_results_["mean_test_score"]
            bs.require_equal(np.max(np.abs(got[:-1] - means)) <= 1e-12, "mean scores (1e-12)")
            bs.require_equal(int(got[-1]) == reference.best_index_, "best candidate")
            for n_jobs, goal in ((1, 0.33), (-1, 0.67)):
                print(f"  n_jobs={n_jobs}")
                peer(n_jobs)
                bs.compare_ms(t, bs.sample(lambda: peer(n_jobs), ROUNDS), goal)

        if bs.section_wanted("kfold"):
            print(f"KFold(5) split of {KFOLD_ROWS:,} rows beside list(KFold(5).split(X))")
            t = ours("BM_KFoldSplit")
            xs = np.zeros((KFOLD_ROWS, 1))
            parts = []
            for train, test in KFold(5).split(xs):
                parts += [test, [-1], train, [-2]]
            bs.require_equal(np.array_equal(out("kfold"), np.concatenate(parts).astype(float)), "folds")
            bs.compare_ms(t, bs.sample(lambda: list(KFold(5).split(xs)), ROUNDS), 1.0)


if __name__ == "__main__":
    main()
