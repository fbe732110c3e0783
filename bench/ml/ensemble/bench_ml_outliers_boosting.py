"""The isolation forest, AdaBoost and voting beside scikit-learn 1.2.1.

1. IsolationForest fit + score_samples on 100,000 x 10 (99% Gaussian rows,
   1% planted outliers far from them), 100 trees, max_samples 256, both
   sides on all cores (the peer with n_jobs=-1). Held equal first: the rows
   each side scores as its lowest 1% agree on at least 90%. Goal: ours at
   most 0.5x the peer's time.
2. AdaBoostClassifier (50 stumps, SAMME on the peer's side) and
   VotingClassifier (our default trees of depth 1, 3 and 5; the peer's
   hard vote over the same three trees) fit on 20,000 x 20 of
   make_classification: held-out accuracy within 0.03, times reported.

Rounds alternate: one Google Benchmark repetition of ours (a fresh program
run, its own timer), then one timed call of the peer.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/ensemble/bench_ml_outliers_boosting.py [isolation|boosting]
"""
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn.datasets import make_classification
    from sklearn.ensemble import AdaBoostClassifier, IsolationForest, VotingClassifier
    from sklearn.metrics import accuracy_score
    from sklearn.tree import DecisionTreeClassifier
except ImportError:
    raise SystemExit("bench_ml_outliers_boosting: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

ROUNDS = bs.rounds(5)
PROGRAM = "ml/bench_ml_outliers_boosting"
IROWS, ICOLS, ROWS, COLS = 100_000, 10, 20_000, 20


def alternated(env, bench, peer_fn):
    ours, peer = [], []
    for _ in range(ROUNDS):
        records = bs.gbench(PROGRAM, 1, args=[f"--benchmark_filter=^{bench}$"], env=env)
        ours.append(bs.seconds(records[0]))
        peer.append(bs.timed(peer_fn))
    return ours, peer


def main():
    rng = np.random.default_rng(31)
    xi = rng.normal(size=(IROWS, ICOLS))
    planted = rng.choice(IROWS, IROWS // 100, replace=False)
    xi[planted] += rng.choice([-6.0, 6.0], size=(len(planted), ICOLS))
    xc_all, yc_all = make_classification(n_samples=2 * ROWS, n_features=COLS, n_informative=10, n_redundant=4,
                                         random_state=22)
    xc, test_xc, yc, test_yc = xc_all[:ROWS], xc_all[ROWS:], yc_all[:ROWS].astype(np.float64), yc_all[ROWS:]
    with tempfile.TemporaryDirectory() as tmp:
        env = {"QUORVEL_ML_OUT": tmp, "QUORVEL_ML_ISHAPE": f"{IROWS} {ICOLS}", "QUORVEL_ML_SHAPE": f"{ROWS} {COLS}",
               "QUORVEL_ML_TEST_SHAPE": f"{ROWS} {COLS}"}
        for name, array in (("IX", xi), ("XC", xc), ("YC", yc), ("TEST_XC", test_xc)):
            path = os.path.join(tmp, name.lower() + ".in")
            np.ascontiguousarray(array, dtype=np.float64).tofile(path)
            env[f"QUORVEL_ML_{name}"] = path

        def out(name):
            return np.fromfile(os.path.join(tmp, name + ".f64"))

        if bs.section_wanted("isolation"):
            print(f"IsolationForest fit + score_samples, 100 trees, max_samples 256, {IROWS:,} x {ICOLS}")

            def peer_fn():
                f = IsolationForest(n_estimators=100, max_samples=256, n_jobs=-1, random_state=0).fit(xi)
                return f.score_samples(xi)

            ours, peer = alternated(env, "BM_IsolationForestFitScore", peer_fn)
            k = IROWS // 100
            mine = set(np.argsort(out("iso_scores"))[:k])
            theirs = set(np.argsort(peer_fn())[:k])
            agree = len(mine & theirs) / k
            print(f"   lowest-1% agreement {agree:.4f} (planted rows found: ours "
                  f"{len(mine & set(planted)) / k:.4f}, peer {len(theirs & set(planted)) / k:.4f})")
            bs.require_equal(agree >= 0.90, "top-1% outlier sets (agree on >= 90%)")
            bs.compare_ms(ours, peer, 0.5)
        if bs.section_wanted("boosting"):
            for title, bench, saved, make in (
                    ("AdaBoostClassifier 50 stumps", "BM_AdaBoostClassifierFit", "ada_cls",
                     lambda: AdaBoostClassifier(n_estimators=50, algorithm="SAMME", random_state=0)),
                    ("VotingClassifier depths 1, 3, 5", "BM_VotingClassifierFit", "vote_cls",
                     lambda: VotingClassifier([(f"t{d}", DecisionTreeClassifier(max_depth=d, random_state=0))
                                               for d in (1, 3, 5)], voting="hard"))):
                print(f"{title}, {ROWS:,} x {COLS}")
                ours, peer = alternated(env, bench, lambda: make().fit(xc, yc))
                mine = accuracy_score(test_yc, out(saved))
                theirs = accuracy_score(test_yc, make().fit(xc, yc).predict(test_xc))
                print(f"   held-out accuracy: ours {mine:.4f}, peer {theirs:.4f}")
                bs.require_equal(abs(mine - theirs) <= 0.03, "held-out accuracy (within 0.03)")
                mo, mp = bs.report_ms("ours", ours), bs.report_ms("peer", peer)
                print(f"   time (ours/peer): {mo / mp:.2f}x  (report only)")


if __name__ == "__main__":
    main()
