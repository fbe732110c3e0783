"""LinearSVC and OneClassSVM beside scikit-learn 1.2.1 (report only).

1. LinearSVC fit on 50,000 x 20 of make_classification, C 1, tol 1e-4,
   max_iter 1000 (the peer's liblinear dual coordinate descent, ours a
   fixed-step subgradient descent on the primal). The held-out accuracy
   of both is printed and compared (within 0.02), not required: the
   fixed step cannot reach the peer's optimum in 1,000 passes.
2. OneClassSVM fit, rbf, nu 0.5, gamma 0.1, tol 1e-3, on 2,000 x 10
   Gaussian rows. Held equal first: the inlier labels of 2,000 held-out
   rows agree with the peer's on at least 98%.

Rounds alternate: one Google Benchmark repetition of ours (a fresh program
run, its own timer), then one timed call of the peer.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/svm/bench_ml_svm_primal.py [linear|oneclass]
"""
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn.datasets import make_classification
    from sklearn.metrics import accuracy_score
    from sklearn.svm import LinearSVC, OneClassSVM
    import warnings
    warnings.simplefilter("ignore")
except ImportError:
    raise SystemExit("bench_ml_svm_primal: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

ROUNDS = bs.rounds(5)
PROGRAM = "ml/bench_ml_svm_primal"
ROWS, COLS, OROWS, OCOLS, GAMMA = 50_000, 20, 2_000, 10, 0.1


def alternated(env, bench, peer_fn):
    ours, peer = [], []
    for _ in range(ROUNDS):
        records = bs.gbench(PROGRAM, 1, args=[f"--benchmark_filter=^{bench}$"], env=env)
        ours.append(bs.seconds(records[0]))
        peer.append(bs.timed(peer_fn))
    return ours, peer


def main():
    x_all, y_all = make_classification(n_samples=2 * ROWS, n_features=COLS, n_informative=8, random_state=5)
    x, test_x, y, test_y = x_all[:ROWS], x_all[ROWS:], y_all[:ROWS].astype(np.float64), y_all[ROWS:]
    rng = np.random.default_rng(3)
    ox, otest = rng.normal(size=(OROWS, OCOLS)), rng.normal(size=(OROWS, OCOLS))
    with tempfile.TemporaryDirectory() as tmp:
        env = {"QUORVEL_ML_OUT": tmp, "QUORVEL_ML_SHAPE": f"{ROWS} {COLS}", "QUORVEL_ML_OSHAPE": f"{OROWS} {OCOLS}",
               "QUORVEL_ML_GAMMA": str(GAMMA)}
        for name, array in (("X", x), ("Y", y), ("TEST_X", test_x), ("OX", ox), ("OTEST", otest)):
            path = os.path.join(tmp, name.lower() + ".in")
            np.ascontiguousarray(array, dtype=np.float64).tofile(path)
            env[f"QUORVEL_ML_{name}"] = path

        def out(name):
            return np.fromfile(os.path.join(tmp, name + ".f64"))

        def show(ours, peer):
            mo, mp = bs.report_ms("ours", ours), bs.report_ms("peer", peer)
            print(f"   time (ours/peer): {mo / mp:.2f}x  (report only)")

        if bs.section_wanted("linear"):
            print(f"LinearSVC fit, C 1, tol 1e-4, max_iter 1000, {ROWS:,} x {COLS}")
            make = lambda: LinearSVC(C=1.0, tol=1e-4, max_iter=1000, random_state=0)  # noqa: E731
            ours, peer = alternated(env, "BM_LinearSVCFit", lambda: make().fit(x, y))
            mine, theirs = accuracy_score(test_y, out("linear_svc")), accuracy_score(test_y, make().fit(x, y).predict(test_x))
            print(f"   held-out accuracy: ours {mine:.4f}, peer {theirs:.4f}")
            # Not required: the fixed step 1 / (C n + 1) moves w by about
            # max_iter / n in all, so on 50,000 rows 1,000 passes stop far
            # from the optimum the peer's dual solver reaches.
            equal = abs(mine - theirs) <= 0.02
            print(f"   check: held-out accuracy (within 0.02): {'equal' if equal else 'DIFFERENT (times not comparable)'}")
            show(ours, peer)
        if bs.section_wanted("oneclass"):
            print(f"OneClassSVM fit, rbf, nu 0.5, gamma {GAMMA}, tol 1e-3, {OROWS:,} x {OCOLS}")
            make = lambda: OneClassSVM(kernel="rbf", nu=0.5, gamma=GAMMA, tol=1e-3)  # noqa: E731
            ours, peer = alternated(env, "BM_OneClassSVMFit", lambda: make().fit(ox))
            agree = float(np.mean(out("one_class") == make().fit(ox).predict(otest)))
            print(f"   held-out inlier agreement {agree:.4f}")
            bs.require_equal(agree >= 0.98, "held-out inlier labels (agree on >= 98%)")
            show(ours, peer)


if __name__ == "__main__":
    main()
