"""The CART regression tree beside scikit-learn 1.2.1.

On a seeded Friedman #1 regression set (20 uniform columns, 5 of them
informative, noise 1.0) of 20,000 training rows, whose values are float32
numbers so that both sides split on the same values (the peer fits in
float32):
1. fit beside sklearn's DecisionTreeRegressor(max_depth=100). Held equal
   first: the held-out R^2 (5,000 rows) within 0.01 of the peer's, and
   trees of depth 7 predict the held-out rows alike (within 1e-9 on 99.9%
   of them; deeper, the peer breaks ties between equally good columns at
   random and ours takes the lowest, so small nodes split differently). Goal: ours
   at most 1.5x the peer's time.
2. predict 100,000 rows with that tree beside the peer's tree. Held equal
   first: the R^2 of the two trees' predictions within 0.01. Goal: at most
   1.0x.

Ours: Google Benchmark repetitions in one program run per benchmark; the
peer: the same number of timed calls. The script prints each side's median
and spread and the ratio of medians.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/tree/bench_ml_tree.py [fit|predict]
"""
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn.datasets import make_friedman1
    from sklearn.metrics import r2_score
    from sklearn.tree import DecisionTreeRegressor
except ImportError:
    raise SystemExit("bench_ml_tree: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

ROUNDS = bs.rounds(5)
PROGRAM = "ml/bench_ml_tree"
ROWS, TEST_ROWS, PRED_ROWS, COLS = 20_000, 5_000, 100_000, 20
CHECK_DEPTH = 7


def friedman(rows, seed):
    x, y = make_friedman1(n_samples=rows, n_features=COLS, noise=1.0, random_state=seed)
    return x.astype(np.float32).astype(np.float64), y


def main():
    x, y = friedman(ROWS, 11)
    test_x, test_y = friedman(TEST_ROWS, 12)
    pred_x, pred_y = friedman(PRED_ROWS, 13)
    with tempfile.TemporaryDirectory() as tmp:
        env = {"QUORVEL_ML_OUT": tmp, "QUORVEL_ML_SHAPE": f"{ROWS} {COLS}",
               "QUORVEL_ML_TEST_ROWS": str(TEST_ROWS), "QUORVEL_ML_PRED_ROWS": str(PRED_ROWS), "QUORVEL_ML_CHECK_DEPTH": str(CHECK_DEPTH)}
        for name, array in (("X", x), ("Y", y), ("TEST_X", test_x), ("PRED_X", pred_x)):
            path = os.path.join(tmp, name.lower() + ".in")
            np.ascontiguousarray(array).tofile(path)
            env[f"QUORVEL_ML_{name}"] = path

        def ours(bench):
            records = bs.gbench(PROGRAM, ROUNDS, args=[f"--benchmark_filter=^{bench}$"], env=env)
            return [bs.seconds(r) for r in records]

        def out(name):
            return np.fromfile(os.path.join(tmp, name + ".f64"))

        def peer_fit():
            return DecisionTreeRegressor(max_depth=100, random_state=0).fit(x, y)

        peer = peer_fit()
        if bs.section_wanted("fit"):
            print(f"DecisionTreeRegressor fit {ROWS:,} x {COLS} beside sklearn DecisionTreeRegressor(max_depth=100)")
            t = ours("BM_TreeFit")
            r2_ours, r2_peer = r2_score(test_y, out("test")), r2_score(test_y, peer.predict(test_x))
            print(f"   held-out R^2: ours {r2_ours:.4f}, peer {r2_peer:.4f}")
            bs.require_equal(abs(r2_ours - r2_peer) <= 0.01, "held-out R^2 (within 0.01)")
            shallow = DecisionTreeRegressor(max_depth=CHECK_DEPTH, random_state=0).fit(x, y).predict(test_x)
            same = float(np.mean(np.isclose(out("shallow"), shallow, rtol=0, atol=1e-9)))
            bs.require_equal(same >= 0.999, f"depth-{CHECK_DEPTH} predictions ({same * 100:.2f}% equal)")
            bs.compare_ms(t, bs.sample(peer_fit, ROUNDS), 1.5)

        if bs.section_wanted("predict"):
            print(f"predict {PRED_ROWS:,} x {COLS} with the fitted tree beside the peer's")
            t = ours("BM_TreePredict")
            r2_ours, r2_peer = r2_score(pred_y, out("pred")), r2_score(pred_y, peer.predict(pred_x))
            print(f"   R^2 of the predictions: ours {r2_ours:.4f}, peer {r2_peer:.4f}")
            bs.require_equal(abs(r2_ours - r2_peer) <= 0.01, "R^2 of the predictions (within 0.01)")
            bs.compare_ms(t, bs.sample(lambda: peer.predict(pred_x), ROUNDS), 1.0)


if __name__ == "__main__":
    main()
