"""The kernel support-vector machines beside scikit-learn 1.2.1.

On a seeded two-class set (sklearn make_classification, 10 columns, 2,000
training rows, 1,000 held out), rbf kernel, C 1, gamma 0.1, tol 1e-3 and
an 8 MB peer cache (ours keeps at most 512 rows of 2,000 values, 8 MB):
1. SVC fit. Held equal first: held-out accuracy within 0.01 of the peer's
   and every held-out decision value within 1e-3 of the peer's (both
   stop at the same tolerance from different working-set rules). Goal:
   at most 3x the peer's time.
2. SVC decision function on 10,000 rows. Goal: at most 1.5x.
3. Report only: SVR, NuSVC and NuSVR fits on the first 500 rows (the
   regressors on a smooth target), with the held-out R^2 of both sides.

Ours: Google Benchmark repetitions in one program run per benchmark; the
peer: the same number of timed calls. The script prints each side's median
and spread and the ratio of medians.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/svm/bench_ml_svm.py [fit|decision|others]
"""
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn.datasets import make_classification
    from sklearn.metrics import r2_score
    from sklearn.svm import SVC, SVR, NuSVC, NuSVR
except ImportError:
    raise SystemExit("bench_ml_svm: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

ROUNDS = bs.rounds(5)
PROGRAM = "ml/bench_ml_svm"
ROWS, TEST_ROWS, PRED_ROWS, SMALL_ROWS, COLS = 2_000, 1_000, 10_000, 500, 10
GAMMA, CACHE_MB = 0.1, 8


def main():
    x_all, y_all = make_classification(n_samples=ROWS + TEST_ROWS + PRED_ROWS, n_features=COLS, n_informative=6,
                                       random_state=7)
    x, y = x_all[:ROWS], y_all[:ROWS].astype(np.float64)
    test_x, test_y = x_all[ROWS:ROWS + TEST_ROWS], y_all[ROWS:ROWS + TEST_ROWS]
    pred_x = x_all[ROWS + TEST_ROWS:]
    target = lambda m: np.sin(m[:, 0]) + 0.5 * m[:, 1] - 0.2 * m[:, 2] ** 2  # noqa: E731
    t = target(x)
    with tempfile.TemporaryDirectory() as tmp:
        env = {"QUORVEL_ML_OUT": tmp, "QUORVEL_ML_SHAPE": f"{ROWS} {COLS}", "QUORVEL_ML_GAMMA": str(GAMMA),
               "QUORVEL_ML_TEST_ROWS": str(TEST_ROWS), "QUORVEL_ML_PRED_ROWS": str(PRED_ROWS),
               "QUORVEL_ML_SMALL_ROWS": str(SMALL_ROWS)}
        for name, array in (("X", x), ("Y", y), ("T", t), ("TEST_X", test_x), ("PRED_X", pred_x)):
            path = os.path.join(tmp, name.lower() + ".in")
            np.ascontiguousarray(array, dtype=np.float64).tofile(path)
            env[f"QUORVEL_ML_{name}"] = path

        def ours(bench):
            records = bs.gbench(PROGRAM, ROUNDS, args=[f"--benchmark_filter=^{bench}$"], env=env)
            return [bs.seconds(r) for r in records]

        def out(name):
            return np.fromfile(os.path.join(tmp, name + ".f64"))

        def peer_fit():
            return SVC(C=1.0, kernel="rbf", gamma=GAMMA, tol=1e-3, cache_size=CACHE_MB).fit(x, y)

        peer = peer_fit()
        if bs.section_wanted("fit"):
            print(f"SVC rbf fit {ROWS:,} x {COLS} beside sklearn SVC(C=1, gamma={GAMMA}, tol=1e-3)")
            times = ours("BM_SvcFit")
            ours_d, peer_d = out("test"), peer.decision_function(test_x)
            acc_ours = float(np.mean((ours_d >= 0) == (test_y == 1)))
            acc_peer = float(np.mean(peer.predict(test_x) == test_y))
            close = float(np.mean(np.abs(ours_d - peer_d) <= 1e-3))
            print(f"   held-out accuracy: ours {acc_ours:.4f}, peer {acc_peer:.4f}; "
                  f"decision values within 1e-3 on {close * 100:.1f}% (largest gap {np.max(np.abs(ours_d - peer_d)):.2e})")
            bs.require_equal(abs(acc_ours - acc_peer) <= 0.01, "held-out accuracy (within 0.01)")
            bs.require_equal(close == 1.0, "decision values (all within 1e-3)")
            bs.compare_ms(times, bs.sample(peer_fit, ROUNDS), 3.0)

        if bs.section_wanted("decision"):
            print(f"SVC decision function on {PRED_ROWS:,} rows beside the peer's")
            times = ours("BM_SvcDecision")
            bs.compare_ms(times, bs.sample(lambda: peer.decision_function(pred_x), ROUNDS), 1.5)

        if bs.section_wanted("others"):
            sx, sy, st = x[:SMALL_ROWS], y[:SMALL_ROWS], t[:SMALL_ROWS]
            test_t = target(test_x)
            for label, bench, make, yy, saved in (
                    ("SVR", "BM_SvrFit", lambda: SVR(C=1.0, epsilon=0.1, gamma=GAMMA, tol=1e-3, cache_size=CACHE_MB), st, "svr"),
                    ("NuSVC", "BM_NuSvcFit", lambda: NuSVC(nu=0.5, gamma=GAMMA, tol=1e-3, cache_size=CACHE_MB), sy, None),
                    ("NuSVR", "BM_NuSvrFit", lambda: NuSVR(nu=0.5, C=1.0, gamma=GAMMA, tol=1e-3, cache_size=CACHE_MB), st, "nusvr")):
                print(f"{label} fit {SMALL_ROWS} x {COLS} beside sklearn {label} (report only)")
                times = ours(bench)
                if saved:
                    peer_r2 = r2_score(test_t, make().fit(sx, yy).predict(test_x))
                    print(f"   held-out R^2: ours {r2_score(test_t, out(saved)):.4f}, peer {peer_r2:.4f}")
                mo = bs.report_ms("ours", times, digits=2)
                mp = bs.report_ms("peer", bs.sample(lambda: make().fit(sx, yy), ROUNDS), digits=2)
                print(f"   time (ours/peer): {mo / mp:.2f}x  (report only)")


if __name__ == "__main__":
    main()
