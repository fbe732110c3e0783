"""The composition and search classes from Python beside scikit-learn 1.2.1.

  GridSearchCV(Ridge(), 20 alphas, cv=5) on 50,000 x 20: the peer with its
      KFold(5) unshuffled, at n_jobs=1 and at n_jobs=-1; the best alpha must
      be the peer's and the mean scores within 1e-9 first.
  Pipeline(StandardScaler, PCA(2), LogisticRegression) on 20,000 x 20 (two
      classes): fit, then predict 5,000; labels at least 99% equal first.
      The peer's PCA uses its full solver: at this size its automatic one
      is the randomized solver, whose two leading axes of these
      near-isotropic rows are not the exact ones (as in bench_ml_panel.py).

The peer runs in a child process (our module sets its own process's BLAS to
one thread) reading the same arrays from .npy files; rounds alternate ours
and the peer's. Printed per row: both medians with their spread, the ratio.

  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/bindings/bench_ml_composition_search.py
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

ROUNDS = int(os.environ.get("QUORVEL_BENCH_ROUNDS", "3"))
ALPHAS = [float(a) for a in np.logspace(-3, 3, 20)]


def make_data(folder):
    rng = np.random.default_rng(0)
    x = rng.normal(size=(50_000, 20))
    y = x @ rng.normal(size=20) + rng.normal(scale=2.0, size=50_000)
    xc = rng.normal(size=(25_000, 20))
    w = np.zeros(20)
    w[:6] = rng.normal(size=6)
    yc = (xc @ w + rng.normal(scale=0.5, size=25_000) > 0).astype(np.float64)
    for name, a in (("x", x), ("y", y), ("xc", xc), ("yc", yc)):
        np.save(os.path.join(folder, name + ".npy"), a)


def load(folder):
    return {n: np.load(os.path.join(folder, n + ".npy")) for n in ("x", "y", "xc", "yc")}


def peer_child(folder):
    from sklearn import decomposition, linear_model, model_selection, pipeline, preprocessing
    d = load(folder)
    for line in sys.stdin:
        job = line.strip()
        start = time.perf_counter()
        if job.startswith("search"):
            gs = model_selection.GridSearchCV(linear_model.Ridge(), {"alpha": ALPHAS}, cv=model_selection.KFold(5),
                                              scoring="r2", n_jobs=int(job.split()[1]))
            gs.fit(d["x"], d["y"])
            took = time.perf_counter() - start
            answer = {"fit": took, "best": gs.best_params_["alpha"],
                      "means": list(map(float, gs.cv_results_["mean_test_score"]))}
        else:
            p = pipeline.Pipeline([("s", preprocessing.StandardScaler()), ("p", decomposition.PCA(2, svd_solver="full")),
                                   ("lr", linear_model.LogisticRegression())])
            p.fit(d["xc"][:20_000], d["yc"][:20_000])
            fitted = time.perf_counter()
            labels = p.predict(d["xc"][20_000:])
            answer = {"fit": fitted - start, "predict": time.perf_counter() - fitted,
                      "labels": list(map(float, labels))}
        print(json.dumps(answer), flush=True)


def ask(child, job):
    child.stdin.write(job + "\n")
    child.stdin.flush()
    return json.loads(child.stdout.readline())


def show(what, ours, theirs):
    mo, mp = statistics.median(ours), statistics.median(theirs)
    print(f"  {what:<44} ours {mo * 1e3:9.1f} ms [{min(ours) * 1e3:.1f}-{max(ours) * 1e3:.1f}]  "
          f"peer {mp * 1e3:9.1f} ms [{min(theirs) * 1e3:.1f}-{max(theirs) * 1e3:.1f}]  {mo / mp:.2f}x")


def run(ml, folder):
    make_data(folder)
    d = load(folder)
    child = subprocess.Popen([sys.executable, __file__, "--peer", folder], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    ours, peer1, peerall = [], [], []
    for r in range(ROUNDS):
        start = time.perf_counter()
        gs = ml.GridSearchCV(ml.Ridge(), {"alpha": ALPHAS}, cv=5)
        gs.fit(d["x"], d["y"])
        ours.append(time.perf_counter() - start)
        one, every = ask(child, "search 1"), ask(child, "search -1")
        peer1.append(one["fit"])
        peerall.append(every["fit"])
        if r == 0:
            gap = max(abs(a["mean_test_score"] - b) for a, b in zip(gs.cv_results_, one["means"]))
            if gs.best_params_["alpha"] != one["best"] or gap > 1e-9:
                print(f"  GridSearchCV NOT EQUAL (best {gs.best_params_} vs {one['best']}, gap {gap:.2e})")
                break
    else:
        show("GridSearchCV Ridge 20 alphas x 5, n_jobs=1", ours, peer1)
        show("GridSearchCV Ridge 20 alphas x 5, n_jobs=-1", ours, peerall)
    fits, preds, pfits, ppreds = [], [], [], []
    for r in range(ROUNDS):
        start = time.perf_counter()
        p = ml.Pipeline([("s", ml.StandardScaler()), ("p", ml.PCA(n_components=2)),
                         ("lr", ml.LogisticRegression())])
        p.fit(d["xc"][:20_000], d["yc"][:20_000])
        fitted = time.perf_counter()
        labels = p.predict(d["xc"][20_000:])
        preds.append(time.perf_counter() - fitted)
        fits.append(fitted - start)
        answer = ask(child, "pipeline")
        pfits.append(answer["fit"])
        ppreds.append(answer["predict"])
        if r == 0:
            same = float(np.mean(labels == np.asarray(answer["labels"])))
            if same < 0.99:
                print(f"  Pipeline NOT EQUAL ({same:.3f} of the labels alike)")
                break
    else:
        show("Pipeline(StandardScaler, PCA, LogisticRegression) fit", fits, pfits)
        show("Pipeline predict 5,000", preds, ppreds)
    child.stdin.close()
    child.wait()


def main():
    import quorvel.ml as ml
    folder = tempfile.mkdtemp(prefix="bench_ml_composition_")
    try:
        run(ml, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--peer":
        peer_child(sys.argv[2])
    else:
        main()
