"""The twelve-estimator panel from Python: our classes of quorvel.ml beside
scikit-learn 1.2.1's, on the same data.

LogisticRegression, Ridge, RandomForestClassifier, HistGradientBoosting-
Classifier, KMeans, PCA, StandardScaler, KNeighborsClassifier, SVC,
GaussianMixture, TfidfVectorizer and MLPClassifier, each at its defaults
(random_state 0 where it has one): fit on 20,000 x 20 rows (two classes),
then predict or transform 5,000; TfidfVectorizer fits 20,000 documents and
transforms 5,000. A row runs once its class is bound in quorvel.ml; each
family's binding fills its row's check in PANEL. Held equal first, per row:
accuracy within its gap of the peer's, outputs within a tolerance (PCA up
to each column's sign), cluster labels alike up to renaming (adjusted Rand
index), k-means inertia within 1% of the peer's (rows without clusters have
no one partition to agree on), the same count of non-zero TF-IDF entries.

The peer runs in a child process of this run (our module sets the BLAS of
its own process to one thread), reading the same arrays from .npy files;
rounds alternate our fit and predict with the peer's. Printed per row: both
medians with their spread and the time ratio; then the geometric mean of
the ratios of the rows that ran.

  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/bindings/bench_ml_panel.py

QUORVEL_BENCH_ROWS=GaussianMixture,MLPClassifier times those rows alone.
"""
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

ROUNDS = int(os.environ.get("QUORVEL_BENCH_ROUNDS", "3"))
# A comma-separated subset of the rows' class names (default all).
ROWS = [n for n in os.environ.get("QUORVEL_BENCH_ROWS", "").split(",") if n]
TRAIN, TEST, COLS = 20_000, 5_000, 20

# (class name, keyword arguments of both constructors, output method, check, its bound)
PANEL = [
    ("LogisticRegression", {}, "predict", "accuracy", 0.03),
    ("Ridge", {}, "predict", "close", 1e-6),
    ("RandomForestClassifier", {"random_state": 0}, "predict", "accuracy", 0.10),
    # ours takes no random_state (its fit draws nothing); both at their defaults
    ("HistGradientBoostingClassifier", {}, "predict", "accuracy", 0.03),
    ("KMeans", {"n_clusters": 8, "n_init": 10, "random_state": 0}, "predict", "inertia", 0.01),
    # the defaults differ (ours keeps 2 components, the peer all): both keep 2
    ("PCA", {"n_components": 2}, "transform", "close_up_to_sign", 1e-6),
    ("StandardScaler", {}, "transform", "close", 1e-6),
    ("KNeighborsClassifier", {}, "predict", "accuracy", 0.03),
    ("SVC", {}, "predict", "accuracy", 0.03),
    ("GaussianMixture", {"n_components": 3, "random_state": 0}, "predict", "labels", 0.95),
    ("TfidfVectorizer", {}, "transform", "nonzero", 0),
    ("MLPClassifier", {"random_state": 0}, "predict", "accuracy", 0.03),
]

# Rows whose fit takes the samples alone, as fit($self, x) of the frame of
# the clustering, decomposition, mixture and preprocessing classes.
X_ONLY = {"KMeans", "PCA", "StandardScaler", "GaussianMixture"}

PEER_MODULES = {
    "LogisticRegression": "sklearn.linear_model", "Ridge": "sklearn.linear_model",
    "RandomForestClassifier": "sklearn.ensemble", "HistGradientBoostingClassifier": "sklearn.ensemble",
    "KMeans": "sklearn.cluster", "PCA": "sklearn.decomposition", "StandardScaler": "sklearn.preprocessing",
    "KNeighborsClassifier": "sklearn.neighbors", "SVC": "sklearn.svm", "GaussianMixture": "sklearn.mixture",
    "TfidfVectorizer": "sklearn.feature_extraction.text", "MLPClassifier": "sklearn.neural_network",
}


# What the peer alone is told: at 20,000 x 20 its automatic solver is the
# randomized one, whose two leading axes of these near-isotropic rows are
# not the exact ones ours (and its own full solver) give.
PEER_ONLY = {"PCA": {"svd_solver": "full"}}


def make_data(folder):
    rng = np.random.default_rng(0)
    x = rng.normal(size=(TRAIN + TEST, COLS))
    w = np.zeros(COLS)
    w[:10] = rng.normal(size=10)
    y = (x @ w + rng.normal(scale=0.5, size=TRAIN + TEST) > 0).astype(np.float64)
    words = np.array([f"w{i}" for i in range(5_000)])
    docs = [" ".join(words[rng.zipf(1.3, 30) % len(words)]) for _ in range(TRAIN + TEST)]
    np.save(os.path.join(folder, "x.npy"), x)
    np.save(os.path.join(folder, "y.npy"), y)
    with open(os.path.join(folder, "docs.json"), "w") as f:
        json.dump(docs, f)


def load(folder):
    x, y = np.load(os.path.join(folder, "x.npy")), np.load(os.path.join(folder, "y.npy"))
    docs = json.load(open(os.path.join(folder, "docs.json")))
    return x, y, docs


def fit_and_output(make, name, method, data):
    """(fit seconds, output seconds, output as a dense float64 array, the
    fitted estimator)."""
    x, y, docs = data
    est = make()
    if name == "TfidfVectorizer":
        fit_args, out_arg = (docs[:TRAIN],), docs[TRAIN:]
    elif name in X_ONLY:
        fit_args, out_arg = (x[:TRAIN],), x[TRAIN:]
    else:
        fit_args, out_arg = (x[:TRAIN], y[:TRAIN]), x[TRAIN:]
    start = time.perf_counter()
    est.fit(*fit_args)
    fitted = time.perf_counter()
    out = getattr(est, method)(out_arg)
    done = time.perf_counter()
    if hasattr(out, "toarray"):
        out = out.toarray()
    return fitted - start, done - fitted, np.asarray(out, dtype=np.float64), est


def peer_child(folder):
    import importlib

    data = load(folder)
    for line in sys.stdin:
        name = line.strip()
        row = next(r for r in PANEL if r[0] == name)
        cls = getattr(importlib.import_module(PEER_MODULES[name]), name)
        fit_s, out_s, out, est = fit_and_output(lambda: cls(**row[1], **PEER_ONLY.get(name, {})), name, row[2], data)
        path = os.path.join(folder, f"peer_{name}.npy")
        np.save(path, out)
        inertia = float(est.inertia_) if hasattr(est, "inertia_") else None
        print(json.dumps({"fit": fit_s, "out": out_s, "path": path, "inertia": inertia}), flush=True)


def adjusted_rand(a, b):
    _, ai = np.unique(a, return_inverse=True)
    _, bi = np.unique(b, return_inverse=True)
    table = np.zeros((ai.max() + 1, bi.max() + 1))
    np.add.at(table, (ai, bi), 1)
    pairs = lambda v: (v * (v - 1) / 2).sum()  # noqa: E731
    both, rows, cols, n = pairs(table), pairs(table.sum(1)), pairs(table.sum(0)), pairs(np.array([len(a)]))
    expected = rows * cols / n
    return (both - expected) / ((rows + cols) / 2 - expected)


def held_equal(check, bound, ours, theirs, y_test):
    if check == "accuracy":
        gap = abs(np.mean(ours == y_test) - np.mean(theirs == y_test))
        return gap <= bound, f"accuracy gap {gap:.4f}"
    if check == "inertia":
        # ours and theirs are the fitted inertias: on rows without clusters
        # two equally good partitions share little, so the objective is held.
        gap = abs(ours - theirs) / theirs
        return gap <= bound, f"inertia {ours:.6g} vs {theirs:.6g}, {gap:.2%} apart"
    if check == "labels":
        index = adjusted_rand(ours, theirs)
        return index >= bound, f"adjusted Rand index {index:.3f}"
    if check == "nonzero":
        return np.count_nonzero(ours) == np.count_nonzero(theirs), f"{np.count_nonzero(ours)} non-zero entries"
    if check == "close_up_to_sign":
        ours = ours * np.sign(np.sum(ours * theirs, axis=0))
    gap = float(np.max(np.abs(ours - theirs)))
    return gap <= bound, f"largest gap {gap:.2e}"


def main():
    import quorvel.ml as ml

    folder = tempfile.mkdtemp(prefix="bench_ml_panel_")
    try:
        run(ml, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def run(ml, folder):
    make_data(folder)
    data = load(folder)
    y_test = data[1][TRAIN:]
    bound = [row for row in PANEL if hasattr(ml, row[0]) and (not ROWS or row[0] in ROWS)]
    for row in PANEL:
        if not hasattr(ml, row[0]):
            print(f"  {row[0]:<32} not bound yet")
    if not bound:
        print("no panel row is bound yet: nothing to time")
        return
    child = subprocess.Popen([sys.executable, __file__, "--peer", folder], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    ratios = []
    for name, params, method, check, limit in bound:
        ours_t, peer_t = [], []
        for r in range(ROUNDS):
            fit_s, out_s, ours, est = fit_and_output(lambda: getattr(ml, name)(**params), name, method, data)
            ours_t.append(fit_s + out_s)
            child.stdin.write(name + "\n")
            child.stdin.flush()
            answer = json.loads(child.stdout.readline())
            peer_t.append(answer["fit"] + answer["out"])
            if r == 0:
                if check == "inertia":
                    ok, said = held_equal(check, limit, est.inertia_, answer["inertia"], y_test)
                else:
                    ok, said = held_equal(check, limit, ours, np.load(answer["path"]), y_test)
                if not ok:
                    print(f"  {name:<32} NOT EQUAL ({said}); left out of the mean")
                    break
        else:
            mo, mp = statistics.median(ours_t), statistics.median(peer_t)
            ratios.append(mo / mp)
            print(f"  {name:<32} ours {mo * 1e3:9.1f} ms [{min(ours_t) * 1e3:.1f}-{max(ours_t) * 1e3:.1f}]  "
                  f"peer {mp * 1e3:9.1f} ms [{min(peer_t) * 1e3:.1f}-{max(peer_t) * 1e3:.1f}]  {mo / mp:.2f}x  ({said})")
    child.stdin.close()
    child.wait()
    if ratios:
        print(f"geometric mean of {len(ratios)} ratios: {math.exp(sum(map(math.log, ratios)) / len(ratios)):.3f}x")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--peer":
        peer_child(sys.argv[2])
    else:
        main()
