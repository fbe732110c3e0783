"""The discriminant analyses and covariance estimators beside scikit-learn 1.2.1.

1. lda: LinearDiscriminantAnalysis fit on 100,000 x 50 (three Gaussian
   classes with a shared covariance) and predict of 20,000 held-out rows,
   beside sklearn's (solver "svd", no shrinkage). Held equal first: held-out
   accuracy within 0.005 of the peer's. Goal: at most 0.5x.
2. qda: QuadraticDiscriminantAnalysis on 100,000 x 20 (three classes with
   their own covariances), reg_param 0, the same checks and goal.
3. ledoitwolf: LedoitWolf on 100,000 x 100 (correlated columns). Held equal
   first: shrinkage and covariance within 1e-9 relative of the same
   estimator with the divisor n - 1 ours uses, evaluated in numpy (the
   peer divides by n; its distance is printed). Goal: at most 0.5x.
4. glasso: GraphicalLasso on 2,000 x 50 rows drawn from a sparse precision,
   alpha 0.05, tol 1e-4, max_iter 100. Held equal first: precision within
   1e-4 of the peer's graphical_lasso given S + alpha I (S with our divisor
   n - 1: ours penalises the diagonal, the peer does not, and the shifted
   input makes the two problems one).
   Goal: at most 1.0x (the peer timed as GraphicalLasso().fit).
5. mcd: MinCovDet on 5,000 x 10 with 10% outliers (report only: both sides
   draw their own subsets); the support overlap is printed.

OPENBLAS_NUM_THREADS=1 for the peer. The timed sections alternate one
repetition of our program with one peer call, round after round (MinCovDet,
report only, runs each side's rounds in turn).

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 \
      bench/ml/probabilistic/bench_ml_discriminant.py [lda|qda|ledoitwolf|glasso|mcd]
"""
import os
import sys
import tempfile

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn.covariance import GraphicalLasso, LedoitWolf, MinCovDet, graphical_lasso
    from sklearn.discriminant_analysis import LinearDiscriminantAnalysis, QuadraticDiscriminantAnalysis
except ImportError:
    raise SystemExit("bench_ml_discriminant: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

ROUNDS = bs.rounds(5)
PROGRAM = "ml/bench_ml_discriminant"
GLASSO = (0.05, 1e-4, 100)


def classes(rng, rows, cols, shared, spread):
    y = rng.integers(0, 3, rows)
    centres = rng.normal(0, spread, (3, cols))
    if shared:
        mix = rng.normal(0, 1.0, (cols, cols)) / np.sqrt(cols)
        x = centres[y] + rng.standard_normal((rows, cols)) @ mix
    else:
        mixes = [rng.normal(0, 1.0, (cols, cols)) / np.sqrt(cols) for _ in range(3)]
        noise = rng.standard_normal((rows, cols))
        x = centres[y].copy()
        for k in range(3):
            x[y == k] += noise[y == k] @ mixes[k]
    return x, y.astype(np.float64)


def sparse_precision_rows(rng, rows, cols):
    precision = np.eye(cols)
    for _ in range(cols):
        i, j = rng.integers(0, cols, 2)
        if i != j:
            precision[i, j] = precision[j, i] = 0.3 * rng.choice([-1, 1])
    precision += np.eye(cols) * max(0.0, 0.1 - np.linalg.eigvalsh(precision).min())
    return rng.multivariate_normal(np.zeros(cols), np.linalg.inv(precision), rows)


def ledoit_wolf_unbiased(x):
    """Ours divides S by n - 1 where the peer divides by n, which moves the
    covariance by 1/n and the shrinkage slightly; the same estimator with
    divisor n - 1, in numpy, is what ours is held to."""
    n, p = x.shape
    d = x - x.mean(axis=0)
    s = d.T @ d / (n - 1)
    mu = np.trace(s) / p
    delta = np.sum((s - mu * np.eye(p)) ** 2) / p
    row_sq = np.sum(d * d, axis=1)
    beta = (np.sum(row_sq ** 2) - 2 * np.sum(d * (d @ s)) + n * np.sum(s * s)) / (n * n * p)
    shrinkage = 1.0 if abs(delta) < 1e-300 else min(max(beta / delta, 0.0), 1.0)
    return shrinkage, (1 - shrinkage) * s + shrinkage * mu * np.eye(p)


def main():
    rng = np.random.default_rng(175)
    lx, ly = classes(rng, 120_000, 50, shared=True, spread=0.08)
    qx, qy = classes(rng, 120_000, 20, shared=False, spread=0.05)
    wx = rng.standard_normal((100_000, 100)) @ (np.eye(100) + 0.2 * rng.standard_normal((100, 100)))
    gx = sparse_precision_rows(rng, 2_000, 50)
    mx = rng.standard_normal((5_000, 10))
    mx[:500] = mx[:500] * 5.0 + 10.0
    with tempfile.TemporaryDirectory() as tmp:
        env = {"QUORVEL_ML_OUT": tmp, "QUORVEL_ML_GLASSO": " ".join(str(v) for v in GLASSO)}
        inputs = {"LX": lx[:100_000], "LY": ly[:100_000], "LT": lx[100_000:],
                  "QX": qx[:100_000], "QY": qy[:100_000], "QT": qx[100_000:], "WX": wx, "GX": gx, "MX": mx}
        for name, array in inputs.items():
            path = os.path.join(tmp, name.lower() + ".in")
            np.ascontiguousarray(array).tofile(path)
            env[f"QUORVEL_ML_{name}"] = path
            if array.ndim == 2:
                env[f"QUORVEL_ML_{name[0]}{'T' if name.endswith('T') else ''}SHAPE"] = f"{array.shape[0]} {array.shape[1]}"

        def ours(bench, repetitions=ROUNDS):
            records = bs.gbench(PROGRAM, repetitions, args=[f"--benchmark_filter=^{bench}$"], env=env)
            return [bs.seconds(r) for r in records]

        def alternated(bench, peer_fn):
            """One repetition of ours, then one peer call, round after round,
            so the drift of a shared machine hits both sides alike."""
            mine, theirs = [], []
            for _ in range(ROUNDS):
                mine += ours(bench, 1)
                theirs.append(bs.timed(peer_fn))
            return mine, theirs

        def out(name):
            return np.fromfile(os.path.join(tmp, name + ".f64"))

        for section, cls, x, y, stem, kwargs in (
                ("lda", LinearDiscriminantAnalysis, lx, ly, "Lda", {"solver": "svd"}),
                ("qda", QuadraticDiscriminantAnalysis, qx, qy, "Qda", {"reg_param": 0.0})):
            if not bs.section_wanted(section):
                continue
            train, labels, test, truth = x[:100_000], y[:100_000], x[100_000:], y[100_000:]
            print(f"{cls.__name__} fit {train.shape[0]:,} x {train.shape[1]}, predict {test.shape[0]:,} held-out rows")
            fit_t, peer_fit_t = alternated(f"BM_{stem}Fit", lambda: cls(**kwargs).fit(train, labels))
            peer = cls(**kwargs).fit(train, labels)
            ours_acc = float(np.mean(out(f"{section}_pred") == truth))
            peer_acc = float(np.mean(peer.predict(test) == truth))
            print(f"   held-out accuracy: ours {ours_acc:.4f}, peer {peer_acc:.4f}")
            bs.require_equal(abs(ours_acc - peer_acc) <= 0.005, "held-out accuracy within 0.005")
            print("  fit")
            bs.compare_ms(fit_t, peer_fit_t, 0.5)
            print("  predict")
            bs.compare_ms(*alternated(f"BM_{stem}Predict", lambda: peer.predict(test)), 0.5)

        if bs.section_wanted("ledoitwolf"):
            print(f"LedoitWolf {wx.shape[0]:,} x {wx.shape[1]} (ours on the pool's {os.cpu_count()} threads, the peer's "
                  f"BLAS on {os.environ['OPENBLAS_NUM_THREADS']}; load {os.getloadavg()[0]:.0f})")
            times, peer_times = alternated("BM_LedoitWolfFit", lambda: LedoitWolf().fit(wx))
            peer = LedoitWolf().fit(wx)
            shrink, cov = out("lw_shrinkage")[0], out("lw_covariance").reshape(100, 100)
            ref_shrink, ref_cov = ledoit_wolf_unbiased(wx)
            rel = float(np.max(np.abs(cov - ref_cov)) / np.max(np.abs(ref_cov)))
            peer_rel = float(np.max(np.abs(cov - peer.covariance_)) / np.max(np.abs(peer.covariance_)))
            print(f"   shrinkage: ours {shrink:.12f}, the formula in numpy {ref_shrink:.12f}, peer "
                  f"{peer.shrinkage_:.12f}; covariance max relative {rel:.2e} ({peer_rel:.2e} against the peer)")
            bs.require_equal(abs(shrink - ref_shrink) <= 1e-9 * abs(ref_shrink) and rel <= 1e-9,
                             "shrinkage and covariance within 1e-9 relative of the divisor n - 1 form")
            bs.compare_ms(times, peer_times, 0.5)

        if bs.section_wanted("glasso"):
            alpha, tol, max_iter = GLASSO
            print(f"GraphicalLasso {gx.shape[0]:,} x {gx.shape[1]}, alpha {alpha}, tol {tol}, max_iter {max_iter}")
            times, peer_times = alternated(
                "BM_GraphicalLassoFit", lambda: GraphicalLasso(alpha=alpha, tol=tol, max_iter=max_iter).fit(gx))
            peer = GraphicalLasso(alpha=alpha, tol=tol, max_iter=max_iter).fit(gx)
            centred = gx - gx.mean(axis=0)
            unbiased = centred.T @ centred / (gx.shape[0] - 1)
            # Ours penalises the diagonal too (its W starts at S + alpha I and
            # keeps that diagonal); the peer leaves the diagonal out. Given
            # S + alpha I, the peer solves exactly our problem, as
            # alpha tr(Theta) is the diagonal's share of the penalty.
            _, same_s, peer_iter = graphical_lasso(unbiased + alpha * np.eye(50), alpha, tol=tol, max_iter=max_iter,
                                                   return_n_iter=True)
            ours_p = out("gl_precision").reshape(50, 50)
            diff = float(np.max(np.abs(ours_p - same_s)))
            print(f"   n_iter: ours {int(out('gl_n_iter')[0])}, peer {peer_iter}; precision max difference {diff:.2e} "
                  f"against the peer given S + alpha I, "
                  f"{float(np.max(np.abs(ours_p - peer.precision_))):.2e} against its own fit")
            bs.require_equal(diff <= 1e-4, "precision within 1e-4")
            bs.compare_ms(times, peer_times, 1.0)

        if bs.section_wanted("mcd"):
            print(f"MinCovDet {mx.shape[0]:,} x {mx.shape[1]}, 500 outlying rows (report only)")
            times = ours("BM_MinCovDetFit")
            peer = MinCovDet(random_state=0).fit(mx)
            support = out("mcd_support").astype(bool)
            print(f"   support: ours {support.sum()} rows, peer {peer.support_.sum()}, "
                  f"outliers kept ours {support[:500].sum()}, peer {peer.support_[:500].sum()}")
            bs.report_ms("ours", times, digits=2)
            bs.report_ms("peer", bs.sample(lambda: MinCovDet(random_state=0).fit(mx), ROUNDS), digits=2)


if __name__ == "__main__":
    main()
