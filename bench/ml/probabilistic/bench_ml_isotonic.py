"""Isotonic regression and sigmoid calibration beside scikit-learn 1.2.1.

IsotonicRegression (increasing, out_of_bounds "clip") fit on 1,000,000
points without ties (x a shuffled permutation of distinct values, y a noisy
rising curve), and predict of 1,000,000 query points in and around the
training range, beside sklearn's. Held equal first: every prediction within
1e-12 of the peer's pooled values put on our midpoint knots (the peer
interpolates between both ends of each run, so its own predictions differ
from ours between runs; that distance is printed). Goals: fit at most 1.0x,
predict at most 0.5x.

Sigmoid calibration (section "sigmoid"): one Platt calibrator on 1,000,000
decision values with noisy 0/1 labels, beside the peer's
sklearn.calibration._sigmoid_calibration. Held equal first: every calibrated
probability within 1e-6 of the peer's. Goal: at most 0.2x.

OPENBLAS_NUM_THREADS=1 for the peer. Ours: Google Benchmark repetitions in
one program run per benchmark; the peer: the same number of timed calls.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 \\
      bench/ml/probabilistic/bench_ml_isotonic.py [isotonic|sigmoid]
"""
import os
import sys
import tempfile

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn.calibration import _sigmoid_calibration
    from sklearn.isotonic import IsotonicRegression
except ImportError:
    raise SystemExit("bench_ml_isotonic: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

ROUNDS = bs.rounds(5)
PROGRAM = "ml/bench_ml_isotonic"
N = 1_000_000


def midpoint_predictions(peer, x, q):
    """The peer's pooled values, put on our knots: one per run of equal
    values, the first at the smallest x, a last one at the largest, the
    others at the midpoint of their run (the peer keeps both ends of every
    run instead, so between runs the two interpolations differ)."""
    xs = np.sort(x)
    g = peer.predict(xs)
    knots_x, knots_y, start, n = [], [], 0, len(xs)
    while start < n:
        end = start
        while end + 1 < n and abs(g[end + 1] - g[start]) < 2.220446049250313e-16:
            end += 1
        knots_x.append(xs[0] if start == 0 else xs[-1] if end == n - 1 else (xs[start] + xs[end]) * 0.5)
        knots_y.append(g[start])
        start = end + 1
    return np.interp(q, knots_x, knots_y)


def main():
    rng = np.random.default_rng(178)
    x = rng.permutation(N).astype(np.float64) * 0.001
    y = np.log1p(x) + rng.standard_normal(N)
    q = rng.uniform(-10, x.max() + 10, N)
    cd = rng.standard_normal(N) * 2.0
    cy = (rng.random(N) < 1.0 / (1.0 + np.exp(-1.7 * cd + 0.3))).astype(np.float64)
    with tempfile.TemporaryDirectory() as tmp:
        env = {"QUORVEL_ML_OUT": tmp}
        for name, array in (("IX", x), ("IY", y), ("IQ", q), ("CD", cd), ("CY", cy)):
            path = os.path.join(tmp, name.lower() + ".in")
            np.ascontiguousarray(array).tofile(path)
            env[f"QUORVEL_ML_{name}"] = path

        def ours(bench):
            records = bs.gbench(PROGRAM, ROUNDS, args=[f"--benchmark_filter=^{bench}$"], env=env)
            return [bs.seconds(r) for r in records]

        if bs.section_wanted("isotonic"):
            print(f"IsotonicRegression {N:,} points without ties, predict {N:,} points")
            fit_t = ours("BM_IsotonicFit")
            peer = IsotonicRegression(out_of_bounds="clip").fit(x, y)
            got = np.fromfile(os.path.join(tmp, "iso_pred.f64"))
            diff = float(np.max(np.abs(got - midpoint_predictions(peer, x, q))))
            print(f"   predictions: max difference {diff:.2e} against the peer's fit through midpoint knots, "
                  f"{float(np.max(np.abs(got - peer.predict(q)))):.2e} against the peer's own interpolation")
            bs.require_equal(diff <= 1e-12, "predictions within 1e-12")
            print("  fit")
            bs.compare_ms(fit_t, bs.sample(lambda: IsotonicRegression(out_of_bounds="clip").fit(x, y), ROUNDS), 1.0)
            print("  predict")
            bs.compare_ms(ours("BM_IsotonicPredict"), bs.sample(lambda: peer.predict(q), ROUNDS), 0.5)

        if bs.section_wanted("sigmoid"):
            print(f"Sigmoid calibration of {N:,} decision values")
            times = ours("BM_SigmoidFit")
            a, b = _sigmoid_calibration(cd, cy)
            diff = float(np.max(np.abs(np.fromfile(os.path.join(tmp, "sigmoid_proba.f64")) -
                                       1.0 / (1.0 + np.exp(a * cd + b)))))
            print(f"   probabilities: max difference {diff:.2e}")
            bs.require_equal(diff <= 1e-6, "probabilities within 1e-6")
            bs.compare_ms(times, bs.sample(lambda: _sigmoid_calibration(cd, cy), ROUNDS), 0.2)

if __name__ == "__main__":
    main()
