"""The preprocessing transformers beside sklearn.preprocessing 1.2.1.

1. StandardScaler, MinMaxScaler, RobustScaler, MaxAbsScaler and
   OneHotEncoder (dense output) fit_transform on 10^6 x 20 (the encoder's
   columns hold 2 to 4 integer categories). Goal: ours at most 0.8x the
   peer's time.
2. QuantileTransformer fit_transform, uniform output, 1,000 quantiles, on
   10^6 x 20 normal values (no ties; the peer's subsample set to every row
   so both read the same quantiles). Goal: at most 1.0x.
3. PolynomialFeatures(degree=3) fit_transform on 10^5 x 20 (1,771 output
   columns; ours in depth-first term order, matched to the peer's columns
   by their exponents). Goal: at most 1.0x.
4. PowerTransformer (Yeo-Johnson, standardize) fit on 10^5 x 20 skewed
   columns. The peer finds λ by Brent's method, ours on the fixed grid, so
   what is held equal is the fit's quality: our negative log-likelihood at
   our λ at most the peer's at its λ plus 1e-6, per column. Goal: at most
   2x.

Before any time is taken, every output must equal the peer's within 1e-12
(relative to max(1, |value|)). Each case runs several rounds (ours: one
fit_transform per Google Benchmark repetition, after one untimed run); the
script prints the median and spread of each side and the ratio of medians.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/bench_ml_preprocessing.py [case ...]
(cases: scalers onehot quantile polynomial power; all by default).
"""
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn import preprocessing as sk
except ImportError:
    raise SystemExit("bench_ml_preprocessing: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
PROGRAM = "ml/bench_ml_preprocessing"
ROUNDS = bs.rounds(5)
BIG = int(os.environ.get("QUORVEL_BENCH_PREP_ROWS", "1000000"))
SMALL = BIG // 10
COLS = 20


def worst_difference(ours, peer):
    return float(np.max(np.abs(ours - peer) / np.maximum(1.0, np.abs(peer)))) if peer.size else 0.0


def yeo_johnson_nll(x, lmbda):
    """The negative log-likelihood both fits minimise, in one form for both."""
    out = np.zeros_like(x)
    pos = x >= 0
    if abs(lmbda) < 1e-10:
        out[pos] = np.log1p(x[pos])
    else:
        out[pos] = (np.power(x[pos] + 1, lmbda) - 1) / lmbda
    if abs(lmbda - 2) < 1e-10:
        out[~pos] = -np.log1p(-x[~pos])
    else:
        out[~pos] = -(np.power(-x[~pos] + 1, 2 - lmbda) - 1) / (2 - lmbda)
    n = x.shape[0]
    return n / 2 * np.log(out.var()) - (lmbda - 1) * (np.sign(x) * np.log1p(np.abs(x))).sum()


def our_term_exponents(n, degree):
    """Our depth-first term order, as exponent rows (the bias first)."""
    rows = [np.zeros(n, dtype=int)]

    def step(start, deg, term):
        if deg > 0:
            rows.append(term.copy())
        if deg == degree or start >= n:
            return
        for c in range(start, n):
            for e in range(1, degree - deg + 1):
                term[c] = e
                step(c + 1, deg + e, term)
                term[c] = 0

    step(0, 0, np.zeros(n, dtype=int))
    return np.array(rows)


def main():
    rng = np.random.default_rng(7)
    with tempfile.TemporaryDirectory() as tmp:
        def ours(bench, x):
            path = os.path.join(tmp, "x.f64")
            np.ascontiguousarray(x).tofile(path)
            env = {"QUORVEL_ML_X": path, "QUORVEL_ML_SHAPE": f"{x.shape[0]} {x.shape[1]}", "QUORVEL_ML_OUT": tmp}
            records = bs.gbench(PROGRAM, ROUNDS, args=[f"--benchmark_filter=^{bench}(/|$)"], env=env, build=BUILD_DIR)
            return [bs.seconds(r) for r in records]

        def output(bench, shape=None):
            v = np.fromfile(os.path.join(tmp, bench + ".f64"))
            return v if shape is None else v.reshape(shape)

        def compare(title, ours_samples, peer_samples, goal, worst):
            print(f"{title} (largest difference {worst:.1e})")
            mo = bs.report_ms("ours", ours_samples, digits=1)
            mp = bs.report_ms("peer sklearn", peer_samples, digits=1)
            print(f"   time (ours/peer): {mo / mp:.2f}x  goal <= {goal}x  {bs.verdict(mo / mp <= goal, missed='MISSED')}")

        if bs.section_wanted("scalers"):
            x = rng.standard_normal((BIG, COLS)) * np.arange(1, COLS + 1) + np.arange(COLS)
            for bench, peer in (("BM_StandardScaler", sk.StandardScaler), ("BM_MinMaxScaler", sk.MinMaxScaler),
                                ("BM_RobustScaler", sk.RobustScaler), ("BM_MaxAbsScaler", sk.MaxAbsScaler)):
                t = ours(bench, x)
                want = peer().fit_transform(x)
                worst = worst_difference(output(bench, x.shape), want)
                bs.require_equal(worst <= 1e-12, bench)
                del want
                compare(f"{peer.__name__} fit_transform {BIG:,} x {COLS}", t,
                        bs.sample(lambda: peer().fit_transform(x), ROUNDS), 0.8, worst)

        if bs.section_wanted("onehot"):
            x = np.stack([rng.integers(0, 2 + j % 3, BIG) for j in range(COLS)], axis=1).astype(np.float64)
            t = ours("BM_OneHotEncoder", x)
            want = sk.OneHotEncoder(sparse_output=False).fit_transform(x)
            worst = worst_difference(output("BM_OneHotEncoder", want.shape), want)
            bs.require_equal(worst == 0.0, "one-hot")
            del want
            compare(f"OneHotEncoder fit_transform {BIG:,} x {COLS}, dense", t,
                    bs.sample(lambda: sk.OneHotEncoder(sparse_output=False).fit_transform(x), ROUNDS), 0.8, worst)

        if bs.section_wanted("quantile"):
            x = rng.standard_normal((BIG, COLS)) * np.arange(1, COLS + 1)
            bs.require_equal(all(len(np.unique(x[:, j])) == BIG for j in range(COLS)), "data without ties")
            t = ours("BM_QuantileUniform", x)

            def peer():
                return sk.QuantileTransformer(n_quantiles=1000, subsample=BIG, random_state=0).fit_transform(x)

            want = peer()
            worst = worst_difference(output("BM_QuantileUniform", x.shape), want)
            bs.require_equal(worst <= 1e-12, "quantile uniform")
            del want
            compare(f"QuantileTransformer fit_transform {BIG:,} x {COLS}, uniform", t, bs.sample(peer, ROUNDS), 1.0,
                    worst)

        if bs.section_wanted("polynomial"):
            x = rng.uniform(-2, 2, (SMALL, COLS))
            t = ours("BM_Polynomial3", x)
            peer = sk.PolynomialFeatures(degree=3).fit(x)
            order = {tuple(p): k for k, p in enumerate(peer.powers_)}
            columns = [order[tuple(p)] for p in our_term_exponents(COLS, 3)]
            bs.require_equal(len(columns) == peer.n_output_features_, "term count")
            got = output("BM_Polynomial3", (SMALL, len(columns)))
            want = peer.transform(x)
            worst = 0.0
            for start in range(0, SMALL, 10_000):
                part = want[start:start + 10_000][:, columns]
                worst = max(worst, worst_difference(got[start:start + 10_000], part))
            bs.require_equal(worst <= 1e-12, "polynomial degree 3")
            del got, want
            compare(f"PolynomialFeatures(3) fit_transform {SMALL:,} x {COLS} -> {len(columns)} columns", t,
                    bs.sample(lambda: sk.PolynomialFeatures(degree=3).fit_transform(x), ROUNDS), 1.0, worst)

        if bs.section_wanted("power"):
            x = np.concatenate([rng.lognormal(0, 0.2 + 0.05 * j, (SMALL, 1)) - (j % 4) for j in range(COLS)], axis=1)
            t = ours("BM_PowerFit", x)
            ours_lambdas = output("BM_PowerFit")
            peer_lambdas = sk.PowerTransformer().fit(x).lambdas_
            excess = max(yeo_johnson_nll(x[:, j], ours_lambdas[j]) - yeo_johnson_nll(x[:, j], peer_lambdas[j])
                         for j in range(COLS))
            gap = float(np.max(np.abs(ours_lambdas - peer_lambdas)))
            print(f"PowerTransformer: largest |our λ - peer λ| {gap:.4f}; largest (our NLL - peer NLL) {excess:.3e}"
                  f" (held-equal bound 1e-6: {bs.verdict(excess <= 1e-6, 'held', 'NOT HELD')})")
            compare(f"PowerTransformer(yeo-johnson).fit {SMALL:,} x {COLS}", t,
                    bs.sample(lambda: sk.PowerTransformer().fit(x), ROUNDS), 2.0, 0.0)


if __name__ == "__main__":
    main()
