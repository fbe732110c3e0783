"""The naive Bayes classifiers beside scikit-learn 1.2.1.

1. GaussianNB fit and predict on 1,000,000 x 20 (three Gaussian classes,
   var_smoothing 1e-9) beside sklearn's GaussianNB. Held equal first: theta
   and var within 1e-9 relative, and at least 99.9% of the predictions
   alike. Goal: ours at most 0.33x the peer's time.
2. MultinomialNB and BernoulliNB (alpha 1; Bernoulli threshold 0) fit and
   predict on 50,000 x 1,000 Poisson counts (a quarter of the goal's
   200,000 rows, so the dense input and the peer's copy stay well inside a
   shared machine's memory) beside sklearn's. Held equal first:
   feature_log_prob and the log-probabilities of the first 1,000 rows
   within 1e-9, and the predictions alike. Goal: at most 1.0x.

OPENBLAS_NUM_THREADS=1 for the peer. Ours: Google Benchmark repetitions in
one program run per benchmark; the peer: the same number of timed calls.
The script prints each side's median and spread and the ratio of medians.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 \
      bench/ml/probabilistic/bench_ml_probabilistic.py [gaussian|multinomial|bernoulli]
"""
import os
import sys
import tempfile

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn.naive_bayes import BernoulliNB, GaussianNB, MultinomialNB
except ImportError:
    raise SystemExit("bench_ml_probabilistic: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

ROUNDS = bs.rounds(5)
PROGRAM = "ml/bench_ml_probabilistic"
G_ROWS, G_COLS = 1_000_000, 20
D_ROWS, D_COLS = 50_000, 1_000
CHECK_ROWS = 1_000


def gaussian_data():
    rng = np.random.default_rng(21)
    y = rng.integers(0, 3, G_ROWS).astype(np.float64)
    centres = rng.normal(0, 1.0, (3, G_COLS))
    x = centres[y.astype(int)] + rng.normal(0, 2.0, (G_ROWS, G_COLS))
    return x, y


def discrete_data():
    rng = np.random.default_rng(22)
    y = rng.integers(0, 4, D_ROWS).astype(np.float64)
    rates = rng.gamma(0.5, 0.6, (4, D_COLS))
    x = rng.poisson(rates[y.astype(int)]).astype(np.float64)
    return x, y


def close(a, b, rel):
    return bool(np.all(np.abs(a - b) <= rel * np.maximum(np.abs(b), 1e-300)))


def main():
    gx, gy = gaussian_data()
    dx, dy = discrete_data()
    with tempfile.TemporaryDirectory() as tmp:
        env = {"QUORVEL_ML_OUT": tmp, "QUORVEL_ML_GSHAPE": f"{G_ROWS} {G_COLS}",
               "QUORVEL_ML_DSHAPE": f"{D_ROWS} {D_COLS}", "QUORVEL_ML_CHECK_ROWS": str(CHECK_ROWS)}
        for name, array in (("GX", gx), ("GY", gy), ("DX", dx), ("DY", dy)):
            path = os.path.join(tmp, name.lower() + ".in")
            np.ascontiguousarray(array).tofile(path)
            env[f"QUORVEL_ML_{name}"] = path

        def ours(bench):
            records = bs.gbench(PROGRAM, ROUNDS, args=[f"--benchmark_filter=^{bench}$"], env=env)
            return [bs.seconds(r) for r in records]

        def out(name):
            return np.fromfile(os.path.join(tmp, name + ".f64"))

        if bs.section_wanted("gaussian"):
            print(f"GaussianNB fit and predict {G_ROWS:,} x {G_COLS} beside sklearn GaussianNB(var_smoothing=1e-9)")
            fit_t = ours("BM_GaussianFit")
            peer = GaussianNB(var_smoothing=1e-9).fit(gx, gy)
            bs.require_equal(close(out("g_theta"), peer.theta_.ravel(), 1e-9), "theta (1e-9 relative)")
            bs.require_equal(close(out("g_var"), peer.var_.ravel(), 1e-9), "var (1e-9 relative)")
            same = float(np.mean(out("g_pred") == peer.predict(gx)))
            bs.require_equal(same >= 0.999, f"predictions ({same * 100:.3f}% alike)")
            print("  fit")
            bs.compare_ms(fit_t, bs.sample(lambda: GaussianNB(var_smoothing=1e-9).fit(gx, gy), ROUNDS), 0.33)
            print("  predict")
            bs.compare_ms(ours("BM_GaussianPredict"), bs.sample(lambda: peer.predict(gx), ROUNDS), 0.33)

        for section, cls, prefix in (("multinomial", MultinomialNB, "m"), ("bernoulli", BernoulliNB, "b")):
            if not bs.section_wanted(section):
                continue
            name = cls.__name__
            print(f"{name} fit and predict {D_ROWS:,} x {D_COLS} beside sklearn {name}(alpha=1.0)")
            stem = "Multinomial" if prefix == "m" else "Bernoulli"
            fit_t = ours(f"BM_{stem}Fit")
            peer = cls(alpha=1.0).fit(dx, dy)
            flp_diff = float(np.max(np.abs(out(f"{prefix}_flp") - peer.feature_log_prob_.ravel())))
            bs.require_equal(flp_diff <= 1e-9, f"feature_log_prob (max difference {flp_diff:.2e})")
            logp_diff = float(np.max(np.abs(out(f"{prefix}_logp") - peer.predict_log_proba(dx[:CHECK_ROWS]).ravel())))
            bs.require_equal(logp_diff <= 1e-9, f"log-probabilities (max difference {logp_diff:.2e})")
            same = float(np.mean(out(f"{prefix}_pred") == peer.predict(dx)))
            bs.require_equal(same >= 0.999, f"predictions ({same * 100:.3f}% alike)")
            print("  fit")
            bs.compare_ms(fit_t, bs.sample(lambda: cls(alpha=1.0).fit(dx, dy), ROUNDS), 1.0)
            print("  predict")
            bs.compare_ms(ours(f"BM_{stem}Predict"), bs.sample(lambda: peer.predict(dx), ROUNDS), 1.0)


if __name__ == "__main__":
    main()
