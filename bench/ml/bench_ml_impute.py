"""The imputers and the row normaliser beside sklearn 1.2.1.

1. SimpleImputer mean and median fit_transform on 10^6 x 20, 10% of the
   entries NaN. Goal: ours at most 0.8x the peer's time.
2. KNNImputer, 5 neighbours, uniform weights: fit on 5,000 x 20 complete
   rows, transform 5,000 x 20 with 10% NaN (the peer's nan_euclidean
   distance is ours; complete training rows make our donor rule, the u
   nearest then those having the column, pick the peer's donors, the u
   nearest among rows having it). Goal: at least 2x faster (at most 0.5x
   the peer's time).
3. Normalizer (L2) on 10^6 x 20. Goal: at most 0.8x.
4. IterativeImputer fit_transform on 10,000 x 10 correlated columns, the
   peer given Ridge(alpha=1e-8) (our fixed ridge), mean start, "ascending"
   order (column j has 50 + 25 j missing entries, so the peer's order by
   missing count is ours by index), 20 rounds with tol 0 so that both run
   every round. Filled values must agree within 1e-6: the peer returns the
   fit's last round, ours replays the last models from the initial fill,
   which meet only once the rounds have converged, so the data are chosen
   to converge well within 20 rounds. Goal: at most 1.0x.

Before any time is taken, every other output must equal the peer's within
1e-12 (relative to max(1, |value|)). Rounds alternate: one round of ours
(one fit_transform in one Google Benchmark run, after one untimed run),
then one of the peer's; the script prints the median and spread of each
side and the ratio of medians.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/bench_ml_impute.py [case ...]
(cases: simple knn normalizer iterative; all by default).
"""
import os
import sys
import tempfile
import warnings

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn import preprocessing as skp
    from sklearn.experimental import enable_iterative_imputer  # noqa: F401
    from sklearn import impute as ski
    from sklearn.linear_model import Ridge
except ImportError:
    raise SystemExit("bench_ml_impute: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
PROGRAM = "ml/bench_ml_impute"
ROUNDS = bs.rounds(5)
BIG = int(os.environ.get("QUORVEL_BENCH_IMPUTE_ROWS", "1000000"))
COLS = 20


def worst_difference(ours, peer):
    return float(np.max(np.abs(ours - peer) / np.maximum(1.0, np.abs(peer)))) if peer.size else 0.0


def with_missing(rng, x, fraction):
    x = x.copy()
    x[rng.random(x.shape) < fraction] = np.nan
    return x


def main():
    rng = np.random.default_rng(11)
    with tempfile.TemporaryDirectory() as tmp:
        def run(bench, x, peer, goal, title, check=1e-12, where=None):
            path = os.path.join(tmp, "x.f64")
            np.ascontiguousarray(x).tofile(path)
            env = {"QUORVEL_ML_X": path, "QUORVEL_ML_SHAPE": f"{x.shape[0]} {x.shape[1]}", "QUORVEL_ML_OUT": tmp}

            def ours_round():
                records = bs.gbench(PROGRAM, 1, args=[f"--benchmark_filter=^{bench}(/|$)"], env=env,
                                    build=BUILD_DIR)
                return bs.seconds(records[0])

            first = ours_round()
            got = np.fromfile(os.path.join(tmp, bench + ".f64")).reshape(-1, x.shape[1])
            want = peer()
            if where is not None:
                got, want = got[where], want[where]
            worst = worst_difference(got, want)
            bs.require_equal(worst <= check, f"{bench}: largest difference {worst:.1e}")
            del got, want
            ours, theirs = [first], []
            for r in range(ROUNDS):
                if r:
                    ours.append(ours_round())
                theirs.append(bs.timed(peer))
            print(f"{title} (largest difference {worst:.1e})")
            mo = bs.report_ms("ours", ours, digits=1)
            mp = bs.report_ms("peer sklearn", theirs, digits=1)
            print(f"   time (ours/peer): {mo / mp:.2f}x  goal <= {goal}x  {bs.verdict(mo / mp <= goal, missed='MISSED')}")

        if bs.section_wanted("simple"):
            x = with_missing(rng, rng.standard_normal((BIG, COLS)) * np.arange(1, COLS + 1) + np.arange(COLS), 0.1)
            for bench, strategy in (("BM_SimpleMean", "mean"), ("BM_SimpleMedian", "median")):
                run(bench, x, lambda: ski.SimpleImputer(strategy=strategy).fit_transform(x), 0.8,
                    f"SimpleImputer({strategy}) fit_transform {BIG:,} x {COLS}, 10% missing")
            del x

        if bs.section_wanted("knn"):
            train = rng.standard_normal((5000, COLS))
            test = with_missing(rng, rng.standard_normal((5000, COLS)), 0.1)
            x = np.concatenate([train, test])
            run("BM_KNNUniform", x, lambda: ski.KNNImputer(n_neighbors=5).fit(train).transform(test), 0.5,
                f"KNNImputer(5, uniform) fit 5,000 x {COLS} complete, transform 5,000 x {COLS}, 10% missing")

        if bs.section_wanted("normalizer"):
            x = rng.standard_normal((BIG, COLS))
            run("BM_NormalizerL2", x, lambda: skp.Normalizer().fit_transform(x), 0.8,
                f"Normalizer(l2) fit_transform {BIG:,} x {COLS}")
            del x

        if bs.section_wanted("iterative"):
            rows, cols = 10_000, 10
            rng = np.random.default_rng(13)  # the same data whichever cases run before
            z = rng.standard_normal((rows, 4))
            x = z @ rng.standard_normal((4, cols)) + rng.standard_normal((rows, cols))
            missing = np.zeros(x.shape, dtype=bool)
            for j in range(cols):
                missing[rng.choice(rows, 50 + 25 * j, replace=False), j] = True
            x[missing] = np.nan

            def peer():
                return ski.IterativeImputer(estimator=Ridge(alpha=1e-8), max_iter=20, tol=0.0,
                                            initial_strategy="mean", imputation_order="ascending",
                                            random_state=0).fit_transform(x)

            warnings.filterwarnings("ignore", message=".*Early stopping criterion not reached.*")
            run("BM_Iterative", x, peer, 1.0,
                f"IterativeImputer(Ridge 1e-8, mean, ascending, 20 rounds) fit_transform {rows:,} x {cols}",
                check=1e-6, where=missing)


if __name__ == "__main__":
    main()
