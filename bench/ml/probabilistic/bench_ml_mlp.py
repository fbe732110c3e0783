"""The multilayer perceptron beside scikit-learn 1.2.1.

MLPClassifier fit on 20,000 x 50 (three classes from a random linear map),
hidden [100], 20 epochs of Adam, batch 200, learning_rate_init 0.001,
alpha 1e-4, tol 0 on both sides (the peer with n_iter_no_change above the
epochs, so both run all 20), and predict of 5,000 held-out rows. Held equal
first: our held-out accuracy within 0.02 of the peer's. Goals: fit at most
0.67x, predict at most 0.5x.

OPENBLAS_NUM_THREADS=1 for the peer. The rounds alternate: one run of our
program, then one peer call. The script prints each side's median and
spread and the ratio of medians.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 \
      bench/ml/probabilistic/bench_ml_mlp.py
"""
import os
import sys
import tempfile
import warnings

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn.neural_network import MLPClassifier
except ImportError:
    raise SystemExit("bench_ml_mlp: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

ROUNDS = bs.rounds(3)
PROGRAM = "ml/bench_ml_mlp"
ROWS, COLS, TEST = 20_000, 50, 5_000
HIDDEN, EPOCHS, BATCH, RATE, ALPHA = 100, 20, 200, 0.001, 1e-4


def data():
    rng = np.random.default_rng(41)
    x = rng.normal(0, 1, (ROWS + TEST, COLS))
    w = rng.normal(0, 1, (COLS, 3))
    y = np.argmax(x @ w + rng.normal(0, 0.5, (ROWS + TEST, 3)), axis=1).astype(np.float64)
    return x[:ROWS], y[:ROWS], x[ROWS:], y[ROWS:]


def main():
    x, y, tx, ty = data()
    with tempfile.TemporaryDirectory() as tmp:
        env = {"QUORVEL_ML_OUT": tmp, "QUORVEL_ML_SHAPE": f"{ROWS} {COLS}", "QUORVEL_ML_TSHAPE": f"{TEST} {COLS}",
               "QUORVEL_ML_MLP": f"{HIDDEN} {EPOCHS} {BATCH} {RATE} {ALPHA}"}
        for name, array in (("X", x), ("Y", y), ("TX", tx)):
            path = os.path.join(tmp, name.lower() + ".in")
            np.ascontiguousarray(array).tofile(path)
            env[f"QUORVEL_ML_{name}"] = path

        def ours(bench):
            return bs.seconds(bs.gbench(PROGRAM, 1, args=[f"--benchmark_filter=^{bench}(/|$)"], env=env)[0])

        def peer_fit():
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                return MLPClassifier(hidden_layer_sizes=(HIDDEN,), solver="adam", batch_size=BATCH,
                                     learning_rate_init=RATE, alpha=ALPHA, max_iter=EPOCHS, tol=0.0,
                                     n_iter_no_change=EPOCHS + 1, shuffle=True, random_state=0).fit(x, y)

        first_fit = ours("BM_MlpFit")
        pred = np.fromfile(os.path.join(tmp, "pred.f64"))
        peer = peer_fit()
        acc_ours = float(np.mean(pred == ty))
        acc_peer = float(np.mean(peer.predict(tx) == ty))
        print(f"MLPClassifier {ROWS:,} x {COLS}, hidden [{HIDDEN}], {EPOCHS} epochs Adam, batch {BATCH} beside sklearn")
        bs.require_equal(abs(acc_ours - acc_peer) <= 0.02,
                         f"held-out accuracy (ours {acc_ours:.4f}, peer {acc_peer:.4f})")
        fit_o, fit_p, pred_o, pred_p = [first_fit], [], [], []
        for r in range(ROUNDS):
            if r > 0:
                fit_o.append(ours("BM_MlpFit"))
            fit_p.append(bs.timed(peer_fit))
            pred_o.append(ours("BM_MlpPredict"))
            pred_p.append(bs.timed(lambda: peer.predict(tx)))
        print("  fit")
        bs.compare_ms(fit_o, fit_p, 0.67)
        print("  predict")
        bs.compare_ms(pred_o, pred_p, 0.5)


if __name__ == "__main__":
    main()
