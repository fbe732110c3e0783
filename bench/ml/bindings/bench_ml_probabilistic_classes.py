"""The probabilistic and neural classes from Python beside scikit-learn
1.2.1 and beside the engine's own benchmark programs on the same rows, fit
and predict each:

  gmm   GaussianMixture full, 50,000 x 10, K 8, seed 0, tol 1e-3, 100
        iterations at most (BM_MixtureFit); the peer starts from our seeded
        start (the rows it picks, equal weights, the per-feature variances)
  mlp   MLPClassifier 20,000 x 50, hidden [100], 20 Adam epochs, batches
        of 200, predict 5,000 held-out rows (BM_MlpFit, BM_MlpPredict; the
        engine program runs with tol 0, the class with its fixed 1e-4)
  gnb   GaussianNB 10^6 x 20, two classes, predict of the same rows
        (BM_GaussianFit, BM_GaussianPredict)
  lda   LinearDiscriminantAnalysis 100,000 x 50, three classes, predict
        20,000 held-out rows (BM_LdaFit, BM_LdaPredict)

QUORVEL_BENCH_CASES picks some of gmm, mlp, gnb, lda. Answers are held
alike first: the mixture's labels equal the engine program's and the
peer's up to renaming on 99% of rows, the other classes' held-out labels
the engine's exactly and the peer's on 99% (the perceptron: accuracy within
0.01). The peer runs in a child process reading the same .npy files (our
module sets its own process's BLAS to one thread; the peer's too, through
OPENBLAS_NUM_THREADS=1); rounds alternate ours, the engine program and the
peer. A fit is timed once a round, a predict as the mean of 5 calls after a
first (the engine program times its iterations after a first call too).
Printed per row: the three medians with their spread (max - min over
the rounds) and the ratios ours / peer and ours / engine.

Run after a build (ninja -C build bench_ml_mixture bench_ml_mlp
bench_ml_probabilistic bench_ml_discriminant):
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/bindings/bench_ml_probabilistic_classes.py
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

ROUNDS = bs.rounds(3)
CALLS = 5
CASES = os.environ.get("QUORVEL_BENCH_CASES", "gmm,mlp,gnb,lda").split(",")
K, GMM_TOL, GMM_ITER = 8, 1e-3, 100
HIDDEN, EPOCHS, BATCH, RATE, ALPHA = 100, 20, 200, 0.001, 1e-4

PEER = r"""
import json, sys, time
import numpy as np
folder, case, CALLS = sys.argv[1], sys.argv[2], int(sys.argv[3])
x, y, q = (np.load(f"{folder}/{case}_{n}.npy") for n in ("x", "y", "q"))
if case == "gmm":
    from sklearn.mixture import GaussianMixture
    means, precisions = np.load(f"{folder}/gmm_means.npy"), np.load(f"{folder}/gmm_precisions.npy")
    m = GaussianMixture(%d, covariance_type="full", tol=%r, max_iter=%d, reg_covar=1e-6, means_init=means,
                        weights_init=np.full(len(means), 1.0 / len(means)), precisions_init=precisions)
elif case == "mlp":
    from sklearn.neural_network import MLPClassifier
    m = MLPClassifier((%d,), max_iter=%d, batch_size=%d, learning_rate_init=%r, alpha=%r, tol=0.0,
                      n_iter_no_change=10**6, random_state=0)
elif case == "gnb":
    from sklearn.naive_bayes import GaussianNB
    m = GaussianNB()
else:
    from sklearn.discriminant_analysis import LinearDiscriminantAnalysis
    m = LinearDiscriminantAnalysis(solver="svd")
import warnings
warnings.simplefilter("ignore")
t = time.perf_counter(); m.fit(x) if case == "gmm" else m.fit(x, y); fit = time.perf_counter() - t
p = m.predict(q)
t = time.perf_counter()
for _ in range(CALLS): m.predict(q)
pred = (time.perf_counter() - t) / CALLS
np.save(f"{folder}/{case}_peer_p.npy", p.astype(np.float64))
print(json.dumps({"fit": fit, "predict": pred}))
""" % (K, GMM_TOL, GMM_ITER, HIDDEN, EPOCHS, BATCH, RATE, ALPHA)


def blobs(rng, rows, cols, classes, spread):
    centres = rng.normal(scale=spread, size=(classes, cols))
    y = rng.integers(classes, size=rows).astype(np.float64)
    return centres[y.astype(int)] + rng.normal(size=(rows, cols)), y


def cases(rng):
    """(case, x, y, the rows predicted, their labels)."""
    x, y = blobs(rng, 50_000, 10, K, 4.0)
    yield "gmm", x, y, x, y
    x = rng.normal(size=(25_000, 50))
    y = ((x[:, :10] @ rng.normal(size=10)) + 0.5 * np.tanh(x[:, 10] * x[:, 11]) > 0).astype(np.float64)
    yield "mlp", x[:20_000], y[:20_000], x[20_000:], y[20_000:]
    x, y = blobs(rng, 1_000_000, 20, 2, 0.5)
    yield "gnb", x, y, x, y
    x, y = blobs(rng, 120_000, 50, 3, 0.4)
    yield "lda", x[:100_000], y[:100_000], x[100_000:], y[100_000:]


def ours(ml, case, x, y, q):
    m = {"gmm": lambda: ml.GaussianMixture(K, "full", GMM_ITER, GMM_TOL, 0),
         "mlp": lambda: ml.MLPClassifier([HIDDEN], "relu", "adam", ALPHA, RATE, EPOCHS, 0),
         "gnb": lambda: ml.GaussianNB(),
         "lda": lambda: ml.LinearDiscriminantAnalysis()}[case]()
    t = time.perf_counter()
    m.fit(x) if case == "gmm" else m.fit(x, y)
    fit = time.perf_counter() - t
    # Predictions are timed over CALLS calls after a first, as the engine
    # program times its iterations.
    p = m.predict(q)
    t = time.perf_counter()
    for _ in range(CALLS):
        m.predict(q)
    return {"fit": fit, "predict": (time.perf_counter() - t) / CALLS}, p


# The engine program and benchmarks of each case, and what its inputs are called.
ENGINE = {
    "gmm": ("ml/bench_ml_mixture", {"fit": "BM_MixtureFit/iterations:1"}),
    "mlp": ("ml/bench_ml_mlp", {"fit": "BM_MlpFit/iterations:1", "predict": "BM_MlpPredict"}),
    "gnb": ("ml/bench_ml_probabilistic", {"fit": "BM_GaussianFit", "predict": "BM_GaussianPredict"}),
    "lda": ("ml/bench_ml_discriminant", {"fit": "BM_LdaFit", "predict": "BM_LdaPredict"}),
}


def engine_env(folder, case, x, y, q):
    def put(var, a):
        path = os.path.join(folder, f"{case}_{var.lower()}.f64")
        np.ascontiguousarray(a, dtype=np.float64).tofile(path)
        env[f"QUORVEL_ML_{var}"] = path

    out = os.path.join(folder, f"{case}_engine")
    os.makedirs(out, exist_ok=True)
    env = {"QUORVEL_ML_OUT": out}
    if case == "gmm":
        put("X", x)
        env["QUORVEL_ML_SHAPE"] = f"{x.shape[0]} {x.shape[1]}"
        env["QUORVEL_ML_GMM"] = f"{K} 0 {GMM_TOL} {GMM_ITER}"
    elif case == "mlp":
        put("X", x), put("Y", y), put("TX", q)
        env["QUORVEL_ML_SHAPE"] = f"{x.shape[0]} {x.shape[1]}"
        env["QUORVEL_ML_TSHAPE"] = f"{q.shape[0]} {q.shape[1]}"
        env["QUORVEL_ML_MLP"] = f"{HIDDEN} {EPOCHS} {BATCH} {RATE} {ALPHA}"
    elif case == "gnb":
        put("GX", x), put("GY", y)
        env["QUORVEL_ML_GSHAPE"] = f"{x.shape[0]} {x.shape[1]}"
    else:
        put("LX", x), put("LY", y), put("LT", q)
        env["QUORVEL_ML_LSHAPE"] = f"{x.shape[0]} {x.shape[1]}"
        env["QUORVEL_ML_LTSHAPE"] = f"{q.shape[0]} {q.shape[1]}"
    return env, out


def peer_run(folder, case):
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    out = subprocess.run([sys.executable, "-c", PEER, folder, case, str(CALLS)], check=True, capture_output=True, text=True,
                         env=env).stdout
    return json.loads(out.strip().splitlines()[-1])


def renamed_agreement(a, b):
    mapped = np.empty_like(a)
    for k in np.unique(a):
        on = a == k
        mapped[on] = np.bincount(b[on].astype(int)).argmax()
    return float(np.mean(mapped == b))


def row(name, a_runs, b_runs, e_runs):
    med = statistics.median
    spread = lambda v: max(v) - min(v)  # noqa: E731
    text = (f"{name:36s} ours {med(a_runs) * 1e3:9.2f} ms (spread {spread(a_runs) * 1e3:.2f})  "
            f"peer {med(b_runs) * 1e3:9.2f} (spread {spread(b_runs) * 1e3:.2f})  ratio {med(a_runs) / med(b_runs):.3f}")
    if e_runs:
        text += (f"  engine {med(e_runs) * 1e3:9.2f} (spread {spread(e_runs) * 1e3:.2f})  "
                 f"ours/engine {med(a_runs) / med(e_runs):.3f}")
    print(text, flush=True)


def main():
    import quorvel.ml as ml
    rng = np.random.default_rng(0)
    names = {"gmm": "GaussianMixture 50000x10 K8", "mlp": "MLPClassifier 20000x50 [100] 20 ep",
             "gnb": "GaussianNB 1000000x20", "lda": "LDA 100000x50"}
    with tempfile.TemporaryDirectory() as folder:
        for case, x, y, q, qy in cases(rng):
            if case not in CASES:
                continue
            for n, a in (("x", x), ("y", y), ("q", q)):
                np.save(f"{folder}/{case}_{n}.npy", a)
            env, out = engine_env(folder, case, x, y, q)
            program, benches = ENGINE[case]
            runs = {part: ([], [], []) for part in ("fit", "predict")}
            for r in range(ROUNDS):
                o, p = ours(ml, case, x, y, q)
                for part, bench in benches.items():
                    runs[part][2].append(bs.benchmark_seconds(program, 1, bench, env=env)[0])
                if case == "gmm" and r == 0:
                    # The peer starts from the rows our seeded start picks, as
                    # the engine program saves them (its own start is k-means).
                    means = np.fromfile(os.path.join(out, "init_means.f64")).reshape(K, x.shape[1])
                    var = np.fromfile(os.path.join(out, "variance.f64"))
                    np.save(f"{folder}/gmm_means.npy", means)
                    np.save(f"{folder}/gmm_precisions.npy", np.array([np.diag(1.0 / (var + 1e-6))] * K))
                t = peer_run(folder, case)
                if r == 0:
                    theirs = np.load(f"{folder}/{case}_peer_p.npy")
                    if case == "mlp":
                        # The engine program trains with tol 0, the class with
                        # its fixed 1e-4: their labels may part where the class
                        # stops early, so only the accuracies are held.
                        a, b = float(np.mean(p == qy)), float(np.mean(theirs == qy))
                        print(f"mlp: held-out accuracy {a:.4f}, peer {b:.4f}", flush=True)
                        bs.require_equal(abs(a - b) <= 0.01, "mlp: accuracy within 0.01 of the peer's")
                        continue_checks = False
                    else:
                        continue_checks = True
                    if continue_checks and case == "gmm":
                        agree = renamed_agreement(p, theirs)
                        print(f"gmm: labels agree with the peer's up to renaming on {agree:.4f} of the rows")
                        bs.require_equal(agree >= 0.99, "gmm: agreement with the peer")
                    elif continue_checks:
                        saved = {"lda": "lda_pred.f64", "gnb": "g_pred.f64"}[case]
                        engine_p = np.fromfile(os.path.join(out, saved))
                        bs.require_equal(bool(np.array_equal(p, engine_p)), f"{case}: labels equal to the engine's")
                        agree = float(np.mean(p == theirs))
                        print(f"{case}: labels agree with the peer's on {agree:.4f} of the rows", flush=True)
                        bs.require_equal(agree >= 0.99, f"{case}: agreement with the peer")
                for part in runs:
                    runs[part][0].append(o[part])
                    runs[part][1].append(t[part])
            for part, (a, b, e) in runs.items():
                row(f"{names[case]} {part}", a, b, e)
        print(f"{ROUNDS} rounds, load {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
