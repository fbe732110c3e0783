"""Cross-validation, splitting and the combining ensembles from Python
beside scikit-learn 1.2.1:

  cv        cross_val_score(Ridge()) on 200,000 x 50, cv 5, "r2"; the peer
            at n_jobs=1 and at n_jobs=-1 over the same folds
  iforest   IsolationForest fit + score_samples, 100,000 x 10, 100 trees
  voting    VotingClassifier (default trees) fit + predict, 20,000 x 20
  stacking  StackingClassifier (default trees, cv 5) fit + predict, 20,000 x 20
  split     train_test_split of 1,000,000 x 20, seeded

QUORVEL_BENCH_CASES picks some of cv, iforest, voting, stacking, split.

The peer runs in a child process reading the same .npy files (our module
sets its own process's BLAS to one thread); rounds alternate ours and the
peer's. Printed per row: both medians, their spread (max - min over the
rounds) and the ratio ours / peer.

  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/bindings/bench_ml_cross_validation_ensembles.py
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
CASES = os.environ.get("QUORVEL_BENCH_CASES", "cv,iforest,voting,stacking,split").split(",")

PEER = r"""
import json, sys, time
import numpy as np
from sklearn.ensemble import IsolationForest, StackingClassifier, VotingClassifier
from sklearn.linear_model import Ridge
from sklearn.model_selection import cross_val_score, train_test_split
from sklearn.tree import DecisionTreeClassifier
folder, case, jobs = sys.argv[1], sys.argv[2], int(sys.argv[3])
x, y = (np.load(f"{folder}/{case}_{n}.npy") for n in ("x", "y"))
if case == "cv":
    folds = [(np.load(f"{folder}/cv_train{i}.npy"), np.load(f"{folder}/cv_test{i}.npy")) for i in range(5)]
t = time.perf_counter()
if case == "cv":
    cross_val_score(Ridge(alpha=1.0), x, y, cv=folds, scoring="r2", n_jobs=jobs)
elif case == "iforest":
    IsolationForest(n_estimators=100, n_jobs=jobs, random_state=0).fit(x).score_samples(x)
elif case == "voting":
    trees = [(f"t{d}", DecisionTreeClassifier(max_depth=d)) for d in (1, 3, 5)]
    VotingClassifier(trees, voting="hard", n_jobs=jobs).fit(x, y).predict(x)
elif case == "stacking":
    trees = [(f"t{d}", DecisionTreeClassifier(max_depth=d)) for d in (3, 5)]
    StackingClassifier(trees, final_estimator=DecisionTreeClassifier(max_depth=3), cv=5,
                       stack_method="predict", n_jobs=jobs).fit(x, y).predict(x)
else:
    train_test_split(x, y, test_size=0.2, random_state=0)
print(json.dumps(time.perf_counter() - t))
"""


def data(rng, case):
    if case == "cv":
        x = rng.normal(size=(200_000, 50))
        return x, x @ rng.normal(size=50) + rng.normal(size=200_000)
    if case == "iforest":
        return rng.normal(size=(100_000, 10)), np.zeros(100_000)
    if case == "split":
        return rng.normal(size=(1_000_000, 20)), rng.normal(size=1_000_000)
    x = rng.normal(size=(20_000, 20))
    return x, (x[:, 0] + x[:, 1] * x[:, 2] > 0).astype(np.float64)


def ours(ml, case, x, y):
    t = time.perf_counter()
    if case == "cv":
        ml.cross_val_score(ml.Ridge(), x, y, cv=5, scoring="r2")
    elif case == "iforest":
        m = ml.IsolationForest(n_estimators=100, random_state=0)
        m.fit(x)
        m.score_samples(x)
    elif case in ("voting", "stacking"):
        m = ml.VotingClassifier() if case == "voting" else ml.StackingClassifier()
        m.fit(x, y)
        m.predict(x)
    else:
        ml.train_test_split(x, y, test_size=0.2, random_state=0)
    return time.perf_counter() - t


def peer_run(folder, case, jobs):
    out = subprocess.run([sys.executable, "-c", PEER, folder, case, str(jobs)], check=True, capture_output=True,
                         text=True, env=os.environ).stdout
    return json.loads(out.strip().splitlines()[-1])


def row(name, a_runs, b_runs):
    a, b = statistics.median(a_runs), statistics.median(b_runs)
    spread = lambda v: max(v) - min(v)  # noqa: E731
    print(f"{name:44s} ours {a * 1e3:10.2f} ms (spread {spread(a_runs) * 1e3:.2f})  "
          f"peer {b * 1e3:10.2f} ms (spread {spread(b_runs) * 1e3:.2f})  ratio {a / b:.3f}", flush=True)


def main():
    import quorvel.ml as ml
    rng = np.random.default_rng(0)
    names = {"cv": "cross_val_score(Ridge) 200000x50 cv5", "iforest": "IsolationForest fit+score 100000x10",
             "voting": "VotingClassifier fit+predict 20000x20", "stacking": "StackingClassifier fit+predict 20000x20",
             "split": "train_test_split 1000000x20"}
    with tempfile.TemporaryDirectory() as folder:
        for case in CASES:
            x, y = data(rng, case)
            np.save(f"{folder}/{case}_x.npy", x)
            np.save(f"{folder}/{case}_y.npy", y)
            if case == "cv":
                for i, (train, test) in enumerate(ml.KFold(5, shuffle=True, random_state=0).split(len(x))):
                    np.save(f"{folder}/cv_train{i}.npy", np.array(train))
                    np.save(f"{folder}/cv_test{i}.npy", np.array(test))
            jobs = (1, -1) if case != "split" else (1,)
            a_runs, b_runs = [], {j: [] for j in jobs}
            for _ in range(ROUNDS):
                a_runs.append(ours(ml, case, x, y))
                for j in jobs:
                    b_runs[j].append(peer_run(folder, case, j))
            for j in jobs:
                row(f"{names[case]} (peer n_jobs={j})", a_runs, b_runs[j])
        print(f"{ROUNDS} rounds, load {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
