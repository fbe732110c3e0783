"""The ML linear algebra beside numpy.linalg and scikit-learn.

1. svd (full), qr (reduced), pinv on 2,000 x 500, and solve of a 2,000 x 2,000
   system with 500 right-hand sides, beside numpy.linalg. Goal: ours at most
   1.2x the peer's time.
2. randomized_svd of a 10,000 x 1,000 matrix of rank 25, 20 components, 10
   oversamples, 4 power iterations with QR normalisation, beside
   sklearn.utils.extmath.randomized_svd with the same settings. Goal: at most
   1.0x.
3. coordinate_descent on 10,000 x 100, 20 sweeps, beside a numpy loop of the
   same sweeps (the residual formed in full before each coordinate). Goal:
   ours at least 10x faster.

Before timing, every result is checked: the factors rebuild the input to
1e-12 (relative to its largest entry) and their singular values or |diag R|
equal numpy's to 1e-12; solve and pinv equal numpy's to 1e-12; the
randomized singular values equal the peer's to 1e-9 relative; the descent's
objective histories and coefficients equal the loop's to 1e-12 relative.

Ours: Google Benchmark repetitions in one program run; the peer: the same
number of timed calls. The script prints each side's median and spread and
the ratio of medians.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/bench_ml_linalg.py
"""
import os
import statistics
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn.utils.extmath import randomized_svd
except ImportError:
    raise SystemExit("bench_ml_linalg: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

ROUNDS = bs.rounds(5)
PROGRAM = "ml/bench_ml_linalg"


def close(a, b, tol):
    return np.max(np.abs(a - b)) <= tol * max(1.0, np.max(np.abs(b)))


def cd_loop(x, y, sweeps, alpha, l1_ratio):
    """The sweeps as numpy code: the residual formed in full per coordinate."""
    l1, l2 = alpha * l1_ratio, alpha * (1 - l1_ratio)
    xt = np.ascontiguousarray(x.T)
    norms = (xt * xt).sum(axis=1)
    w = np.zeros(x.shape[1])
    history = []
    for _ in range(sweeps):
        for j in range(x.shape[1]):
            old = w[j]
            r = y - x @ w
            rho = old * norms[j] + xt[j] @ r
            z = rho - l1 if rho > l1 else (rho + l1 if rho < -l1 else 0.0)
            w[j] = z / (norms[j] + l2)
        r = y - x @ w
        history.append(0.5 * (r @ r) + l1 * np.abs(w).sum() + 0.5 * l2 * (w @ w))
    return np.array(history), w


def main():
    rng = np.random.default_rng(11)
    a = rng.standard_normal((2000, 500))
    n = 2000
    square = rng.standard_normal((n, n)) + 4 * np.sqrt(n) * np.eye(n)
    rhs = rng.standard_normal((n, 500))
    wide = rng.standard_normal((10_000, 25)) @ np.diag(np.geomspace(100, 1, 25)) @ rng.standard_normal((25, 1000))
    components, oversamples, iterations = 20, 10, 4
    cd_x = rng.standard_normal((10_000, 100))
    cd_y = cd_x @ rng.standard_normal(100) + rng.standard_normal(10_000)
    sweeps, alpha, l1_ratio = 20, 500.0, 0.5

    with tempfile.TemporaryDirectory() as tmp:
        env = {"QUORVEL_ML_OUT": tmp, "QUORVEL_ML_A_SHAPE": "2000 500", "QUORVEL_ML_SOLVE_SHAPE": f"{n} 500",
               "QUORVEL_ML_WIDE_SHAPE": "10000 1000", "QUORVEL_ML_RSVD": f"{components} {oversamples} {iterations}",
               "QUORVEL_ML_CD_SHAPE": "10000 100", "QUORVEL_ML_CD": f"{sweeps} {alpha} {l1_ratio}"}
        for name, array in (("A", a), ("SQUARE", square), ("RHS", rhs), ("WIDE", wide), ("CD_X", cd_x),
                            ("CD_Y", cd_y)):
            path = os.path.join(tmp, name.lower() + ".in")
            np.ascontiguousarray(array).tofile(path)
            env[f"QUORVEL_ML_{name}"] = path

        def ours(bench):
            records = bs.gbench(PROGRAM, ROUNDS, args=[f"--benchmark_filter=^{bench}$"], env=env)
            return [bs.seconds(r) for r in records]

        def out(name, shape=None):
            v = np.fromfile(os.path.join(tmp, name + ".f64"))
            return v if shape is None else v.reshape(shape)

        def compare(title, ours_samples, peer_samples, goal, kind):
            bs.report_ms("ours", ours_samples, digits=2)
            bs.report_ms("peer", peer_samples, digits=2)
            mo, mp = statistics.median(ours_samples), statistics.median(peer_samples)
            if kind == "faster":
                print(f"   speed (peer/ours): {mp / mo:.2f}x  goal >= {goal}x  "
                      f"{bs.verdict(mp / mo >= goal, missed='MISSED')}")
            else:
                print(f"   time (ours/peer): {mo / mp:.2f}x  goal <= {goal}x  "
                      f"{bs.verdict(mo / mp <= goal, missed='MISSED')}")

        if bs.section_wanted("svd"):
            print("svd 2,000 x 500 (full U) beside numpy.linalg.svd")
            t = ours("BM_Svd")
            u, s, vt = out("svd_u", (2000, 2000)), out("svd_s"), out("svd_vt", (500, 500))
            ps = np.linalg.svd(a, compute_uv=False)
            bs.require_equal(close((u[:, :500] * s) @ vt, a, 1e-12), "U diag(s) Vt rebuilds A")
            bs.require_equal(np.max(np.abs(s - ps)) <= 1e-12 * ps[0], "singular values")
            compare("svd", t, bs.sample(lambda: np.linalg.svd(a, full_matrices=True), ROUNDS), 1.2, "time")

        if bs.section_wanted("qr"):
            print("qr 2,000 x 500 (reduced) beside numpy.linalg.qr")
            t = ours("BM_Qr")
            q, r = out("qr_q", (2000, 500)), out("qr_r", (500, 500))
            pr = np.linalg.qr(a)[1]
            bs.require_equal(close(q @ r, a, 1e-12), "Q R rebuilds A")
            bs.require_equal(close(np.abs(np.diag(r)), np.abs(np.diag(pr)), 1e-12), "|diag R|")
            compare("qr", t, bs.sample(lambda: np.linalg.qr(a), ROUNDS), 1.2, "time")

        if bs.section_wanted("pinv"):
            print("pinv 2,000 x 500 beside numpy.linalg.pinv")
            t = ours("BM_Pinv")
            bs.require_equal(close(out("pinv_p", (500, 2000)), np.linalg.pinv(a), 1e-12), "pseudo-inverse")
            compare("pinv", t, bs.sample(lambda: np.linalg.pinv(a), ROUNDS), 1.2, "time")

        if bs.section_wanted("solve"):
            print(f"solve {n:,} x {n:,} with 500 right-hand sides beside numpy.linalg.solve")
            t = ours("BM_Solve")
            x = out("solve_x", (n, 500))
            bs.require_equal(close(x, np.linalg.solve(square, rhs), 1e-12), "solution")
            bs.require_equal(close(square @ x, rhs, 1e-12), "a x = b")
            compare("solve", t, bs.sample(lambda: np.linalg.solve(square, rhs), ROUNDS), 1.2, "time")

        if bs.section_wanted("randomized_svd"):
            print("randomized_svd 10,000 x 1,000, 20 components, beside sklearn.utils.extmath.randomized_svd")
            t = ours("BM_RandomizedSvd")

            def peer_rsvd():
                return randomized_svd(wide, components, n_oversamples=oversamples, n_iter=iterations,
                                      power_iteration_normalizer="QR", transpose=False, flip_sign=False,
                                      random_state=0)

            peer_s = peer_rsvd()[1]
            bs.require_equal(np.max(np.abs(out("rsvd_s") - peer_s) / peer_s) <= 1e-9, "singular values (1e-9 relative)")
            compare("randomized_svd", t, bs.sample(peer_rsvd, ROUNDS), 1.0, "time")

        if bs.section_wanted("coordinate_descent"):
            print(f"coordinate_descent 10,000 x 100, {sweeps} sweeps, beside a numpy loop of the same sweeps")
            t = ours("BM_CoordinateDescent")
            history, coef = cd_loop(cd_x, cd_y, sweeps, alpha, l1_ratio)
            bs.require_equal(np.max(np.abs(out("cd_history") - history) / np.abs(history)) <= 1e-12, "objective histories")
            bs.require_equal(close(out("cd_coef"), coef, 1e-12), "coefficients")
            compare("coordinate_descent", t, bs.sample(lambda: cd_loop(cd_x, cd_y, sweeps, alpha, l1_ratio), 3), 10.0,
                    "faster")


if __name__ == "__main__":
    main()
