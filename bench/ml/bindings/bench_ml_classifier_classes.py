"""The classifier classes from Python beside scikit-learn 1.2.1, fit and
predict each:

  LogisticRegression   100,000 x 50, two classes, lbfgs, C 1
  SVC                  rbf, 5,000 x 20, two classes, gamma 1/20
  KNeighborsClassifier 100,000 x 8, k 5, 10,000 queries (n_jobs=-1 peer)
  OneVsRestClassifier(LogisticRegression())  20,000 x 20, 10 classes
                                             (n_jobs=-1 peer)

QUORVEL_BENCH_CASES picks some of logistic, svc, knn, ovr.

Labels are held alike first (at least 99% equal on the predicted rows). The
peer runs in a child process reading the same .npy files (our module sets
its own process's BLAS to one thread); rounds alternate ours and the
peer's. Printed per row: both medians, their spread (max - min over the
rounds) and the ratio ours / peer.

  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/bindings/bench_ml_classifier_classes.py
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

ROUNDS = int(os.environ.get("QUORVEL_BENCH_ROUNDS", "3"))
# A comma-separated subset of logistic, svc, knn, ovr (default all).
CASES = os.environ.get("QUORVEL_BENCH_CASES", "logistic,svc,knn,ovr").split(",")

PEER = r"""
import json, sys, time
import numpy as np
folder, case = sys.argv[1], sys.argv[2]
x, y, q = (np.load(f"{folder}/{case}_{n}.npy") for n in ("x", "y", "q"))
if case == "logistic":
    from sklearn.linear_model import LogisticRegression
    m = LogisticRegression(C=1.0, max_iter=100, tol=1e-4)
elif case == "svc":
    from sklearn.svm import SVC
    m = SVC(C=1.0, kernel="rbf", gamma=1.0 / x.shape[1], tol=1e-3)
elif case == "knn":
    from sklearn.neighbors import KNeighborsClassifier
    m = KNeighborsClassifier(5, n_jobs=-1)
else:
    from sklearn.linear_model import LogisticRegression
    from sklearn.multiclass import OneVsRestClassifier
    m = OneVsRestClassifier(LogisticRegression(C=1.0, max_iter=100, tol=1e-4), n_jobs=-1)
t = time.perf_counter(); m.fit(x, y); fit = time.perf_counter() - t
t = time.perf_counter(); p = m.predict(q); pred = time.perf_counter() - t
np.save(f"{folder}/{case}_peer_p.npy", p)
print(json.dumps({"fit": fit, "predict": pred}))
"""


def blobs(rng, rows, cols, classes, spread):
    centres = rng.normal(scale=spread, size=(classes, cols))
    y = rng.integers(classes, size=rows).astype(np.float64)
    return centres[y.astype(int)] + rng.normal(size=(rows, cols)), y


def cases(rng):
    x, y = blobs(rng, 110_000, 50, 2, 0.3)
    yield "logistic", x[:100_000], y[:100_000], x[100_000:]
    x, y = blobs(rng, 7_000, 20, 2, 0.4)
    yield "svc", x[:5_000], y[:5_000], x[5_000:]
    x, y = blobs(rng, 110_000, 8, 3, 1.0)
    yield "knn", x[:100_000], y[:100_000], x[100_000:]
    x, y = blobs(rng, 25_000, 20, 10, 3.0)
    yield "ovr", x[:20_000], y[:20_000], x[20_000:]


def ours(ml, case, x, y, q):
    m = {"logistic": lambda: ml.LogisticRegression(), "svc": lambda: ml.SVC(),
         "knn": lambda: ml.KNeighborsClassifier(5),
         "ovr": lambda: ml.OneVsRestClassifier(ml.LogisticRegression())}[case]()
    t = time.perf_counter()
    m.fit(x, y)
    fit = time.perf_counter() - t
    t = time.perf_counter()
    p = m.predict(q)
    return {"fit": fit, "predict": time.perf_counter() - t}, p


def peer_run(folder, case):
    out = subprocess.run([sys.executable, "-c", PEER, folder, case], check=True, capture_output=True, text=True,
                         env=os.environ).stdout
    return json.loads(out.strip().splitlines()[-1])


def row(name, a_runs, b_runs):
    a, b = statistics.median(a_runs), statistics.median(b_runs)
    spread = lambda v: max(v) - min(v)  # noqa: E731
    print(f"{name:44s} ours {a * 1e3:10.2f} ms (spread {spread(a_runs) * 1e3:.2f})  "
          f"peer {b * 1e3:10.2f} ms (spread {spread(b_runs) * 1e3:.2f})  ratio {a / b:.3f}", flush=True)


def main():
    import quorvel.ml as ml
    rng = np.random.default_rng(0)
    names = {"logistic": "LogisticRegression 100000x50", "svc": "SVC rbf 5000x20",
             "knn": "KNeighborsClassifier 100000x8, 10000 queries", "ovr": "OvR(LogisticRegression) 20000x20 x10"}
    with tempfile.TemporaryDirectory() as folder:
        for case, x, y, q in cases(rng):
            if case not in CASES:
                continue
            for n, a in (("x", x), ("y", y), ("q", q)):
                np.save(f"{folder}/{case}_{n}.npy", a)
            runs = {"fit": ([], []), "predict": ([], [])}
            for r in range(ROUNDS):
                o, p = ours(ml, case, x, y, q)
                t = peer_run(folder, case)
                if r == 0:
                    agree = float(np.mean(p == np.load(f"{folder}/{case}_peer_p.npy")))
                    assert agree >= 0.99, f"{case}: labels agree on {agree:.4f} of the rows"
                for part in runs:
                    runs[part][0].append(o[part])
                    runs[part][1].append(t[part])
            for part, (a, b) in runs.items():
                row(f"{names[case]} {part}", a, b)
        print(f"{ROUNDS} rounds, load {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
