"""Preprocessing classes from Python beside scikit-learn 1.2.1:

  small      StandardScaler.transform of 8 x 4 (fitted on the same), per call
  standard   StandardScaler().fit_transform of 1,000,000 x 50
  onehot     OneHotEncoder: fit then transform of 1,000,000 x 5, 8 categories
             per column (the peer dense, sparse_output=False)
  knn        KNNImputer(5): fit then transform of 5,000 x 10, 10% missing in
             the rows transformed, complete training rows

QUORVEL_BENCH_CASES picks some of them. Outputs are held equal first (1e-12).
The peer runs in a child process of this run (our module sets the BLAS of
its own process to one thread), reading the same .npy files; rounds
alternate ours and the peer's. Printed per row: both medians, their spread
(max - min over the rounds) and the ratio ours / peer.

  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/bindings/bench_ml_preprocessing_classes.py
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

ROUNDS = int(os.environ.get("QUORVEL_BENCH_ROUNDS", "5"))
CASES = os.environ.get("QUORVEL_BENCH_CASES", "small,standard,onehot,knn").split(",")
SMALL_CALLS = 20_000

# Each case: (data files, the run returning (seconds per unit, output)) for a
# module `m` holding the classes (quorvel.ml or sklearn's modules).
RUNS = r"""
import time
import numpy as np

def run(case, make, data):
    if case == "small":
        x = data["x"]
        s = make("StandardScaler")()
        s.fit(x)
        out = s.transform(x)
        start = time.perf_counter()
        for _ in range(CALLS):
            s.transform(x)
        return (time.perf_counter() - start) / CALLS, out
    if case == "standard":
        start = time.perf_counter()
        out = make("StandardScaler")().fit_transform(data["x"])
        return time.perf_counter() - start, out
    if case == "onehot":
        start = time.perf_counter()
        e = make("OneHotEncoder")()
        e.fit(data["x"])
        out = e.transform(data["x"])
        return time.perf_counter() - start, out
    start = time.perf_counter()
    k = make("KNNImputer")(5)
    k.fit(data["train"])
    out = k.transform(data["query"])
    return time.perf_counter() - start, out
"""

PEER = RUNS + r"""
import json, sys
from sklearn import impute, preprocessing
folder = sys.argv[1]
CALLS = int(sys.argv[2])
def make(name):
    if name == "OneHotEncoder":
        return lambda: preprocessing.OneHotEncoder(sparse_output=False)
    if name == "KNNImputer":
        return lambda k: impute.KNNImputer(n_neighbors=k)
    return getattr(preprocessing, name)
for line in sys.stdin:
    case = line.strip()
    data = dict(np.load(f"{folder}/{case}.npz"))
    seconds, out = run(case, make, data)
    np.save(f"{folder}/{case}_peer.npy", np.asarray(out, dtype=np.float64))
    print(json.dumps({"seconds": seconds}), flush=True)
"""


def make_data(folder):
    rng = np.random.default_rng(0)
    query = rng.normal(size=(5_000, 10))
    query[rng.random(query.shape) < 0.1] = np.nan
    files = {
        "small": {"x": rng.normal(size=(8, 4))},
        "standard": {"x": rng.normal(3.0, 2.0, size=(1_000_000, 50))},
        "onehot": {"x": rng.integers(0, 8, size=(1_000_000, 5)).astype(np.float64)},
        "knn": {"train": rng.normal(size=(5_000, 10)), "query": query},
    }
    for case, arrays in files.items():
        np.savez(os.path.join(folder, f"{case}.npz"), **arrays)


def main():
    import quorvel.ml as ml

    namespace = {"CALLS": SMALL_CALLS}
    exec(RUNS, namespace)
    run = namespace["run"]
    with tempfile.TemporaryDirectory() as folder:
        make_data(folder)
        child = subprocess.Popen([sys.executable, "-c", PEER, folder, str(SMALL_CALLS)], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, text=True)
        print(f"{'case':10} {'ours':>12} {'spread':>10} {'peer':>12} {'spread':>10} {'ratio':>7}")
        for case in CASES:
            data = dict(np.load(os.path.join(folder, f"{case}.npz")))
            ours, theirs = [], []
            for _ in range(ROUNDS):
                seconds, out = run(case, lambda n: getattr(ml, n), data)
                ours.append(seconds)
                child.stdin.write(case + "\n")
                child.stdin.flush()
                theirs.append(json.loads(child.stdout.readline())["seconds"])
            want = np.load(os.path.join(folder, f"{case}_peer.npy"))
            assert out.shape == want.shape, (case, out.shape, want.shape)
            assert np.allclose(out, want, rtol=0, atol=1e-12, equal_nan=True), case
            unit, scale = ("us", 1e6) if case == "small" else ("ms", 1e3)
            mo, mt = statistics.median(ours), statistics.median(theirs)
            print(f"{case:10} {mo * scale:9.2f} {unit} {(max(ours) - min(ours)) * scale:7.2f} {unit} "
                  f"{mt * scale:9.2f} {unit} {(max(theirs) - min(theirs)) * scale:7.2f} {unit} {mo / mt:7.3f}")
        child.stdin.close()
        child.wait()


if __name__ == "__main__":
    main()
