"""Text vectorisers, a splitter and SelectKBest from Python beside
scikit-learn 1.2.1:

  count     CountVectorizer().fit_transform of 20,000 documents (a 600-word
            vocabulary, 5 to 60 words each); ours gives the dense array, the
            peer its sparse matrix (its .toarray() shown apart)
  tfidf     TfidfVectorizer().fit_transform of the same documents
  kfold     KFold(5).split(10**6); the peer's index arrays turned to lists
            of int with tolist()
  kbest     SelectKBest(f_classif, k=50).fit of 100,000 x 500

QUORVEL_BENCH_CASES picks some of them. Vocabularies, matrices (1e-12),
folds and scores (1e-10 relative) are held equal first. The peer runs in a
child process reading the same files; rounds alternate ours and the peer's.
Printed per row: both medians, their spread (max - min over the rounds) and
the ratio ours / peer.

  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/bindings/bench_ml_text_selection_classes.py
"""
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile

import numpy as np

ROUNDS = int(os.environ.get("QUORVEL_BENCH_ROUNDS", "5"))
CASES = os.environ.get("QUORVEL_BENCH_CASES", "count,tfidf,kfold,kbest").split(",")
TOKENS = r"(?u)\b\w\w+\b"

# run(case, m, data) -> (seconds, comparable output, extra seconds or None),
# for `m` the namespace of one side's classes.
RUNS = r"""
import time
import numpy as np

def run(case, m, data):
    if case in ("count", "tfidf"):
        vec = m.CountVectorizer() if case == "count" else m.TfidfVectorizer()
        start = time.perf_counter()
        out = vec.fit_transform(data["docs"])
        seconds = time.perf_counter() - start
        extra = None
        if not isinstance(out, np.ndarray):
            start = time.perf_counter()
            out = out.toarray()
            extra = time.perf_counter() - start
        return seconds, (list(vec.get_feature_names_out()), out), extra
    if case == "kfold":
        start = time.perf_counter()
        folds = m.kfold_lists(5, 10**6)
        return time.perf_counter() - start, folds, None
    sel = m.SelectKBest(50)
    start = time.perf_counter()
    sel.fit(data["x"], data["y"])
    return time.perf_counter() - start, np.asarray(sel.scores_), None
"""

PEER = RUNS + r"""
import json, pickle, sys, types
import numpy as np
from sklearn import feature_selection, model_selection
from sklearn.feature_extraction import text
folder = sys.argv[1]
TOKENS = sys.argv[2]
m = types.SimpleNamespace(
    CountVectorizer=lambda: text.CountVectorizer(token_pattern=TOKENS),
    TfidfVectorizer=lambda: text.TfidfVectorizer(token_pattern=TOKENS),
    kfold_lists=lambda k, n: [(tr.tolist(), te.tolist()) for tr, te in model_selection.KFold(k).split(np.zeros((n, 1)))],
    SelectKBest=lambda k: feature_selection.SelectKBest(feature_selection.f_classif, k=k))
for line in sys.stdin:
    case = line.strip()
    data = load(folder, case)
    seconds, out, extra = run(case, m, data)
    with open(f"{folder}/{case}_peer.pickle", "wb") as f:
        pickle.dump(out, f)
    print(json.dumps({"seconds": seconds, "extra": extra}), flush=True)
"""

LOAD = r"""
import json
import numpy as np

def load(folder, case):
    if case in ("count", "tfidf"):
        with open(f"{folder}/docs.json") as f:
            return {"docs": json.load(f)}
    if case == "kbest":
        return dict(np.load(f"{folder}/kbest.npz"))
    return {}
"""


def make_data(folder):
    rng = random.Random(0)
    words = [f"w{i:03d}x" for i in range(600)]
    weights = [1.0 / (i + 1) for i in range(600)]
    docs = [" ".join(rng.choices(words, weights, k=rng.randint(5, 60))) for _ in range(20_000)]
    with open(os.path.join(folder, "docs.json"), "w") as f:
        json.dump(docs, f)
    g = np.random.default_rng(0)
    y = g.integers(0, 4, size=100_000).astype(np.float64)
    x = g.normal(size=(100_000, 500))
    x[:, :40] += y[:, None] * 0.05
    np.savez(os.path.join(folder, "kbest.npz"), x=x, y=y)


def same(case, ours, theirs):
    if case in ("count", "tfidf"):
        assert ours[0] == theirs[0], case
        assert ours[1].shape == theirs[1].shape and np.allclose(ours[1], theirs[1], rtol=0, atol=1e-12), case
    elif case == "kfold":
        assert ours == theirs, case
    else:
        assert np.allclose(ours, theirs, rtol=1e-10, atol=0), case


def main():
    import pickle
    import types

    import quorvel.ml as ml

    namespace = {}
    exec(RUNS + LOAD, namespace)
    run, load = namespace["run"], namespace["load"]
    ours_ns = types.SimpleNamespace(CountVectorizer=ml.CountVectorizer, TfidfVectorizer=ml.TfidfVectorizer,
                                    kfold_lists=lambda k, n: ml.KFold(k).split(n),
                                    SelectKBest=lambda k: ml.SelectKBest("f_classif", k))
    with tempfile.TemporaryDirectory() as folder:
        make_data(folder)
        child = subprocess.Popen([sys.executable, "-c", LOAD + PEER, folder, TOKENS], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, text=True)
        print(f"{'case':8} {'ours':>11} {'spread':>9} {'peer':>11} {'spread':>9} {'ratio':>7}  peer .toarray()")
        for case in CASES:
            data = load(folder, case)
            ours, theirs, extras = [], [], []
            for _ in range(ROUNDS):
                seconds, out, _ = run(case, ours_ns, data)
                ours.append(seconds)
                child.stdin.write(case + "\n")
                child.stdin.flush()
                answer = json.loads(child.stdout.readline())
                theirs.append(answer["seconds"])
                if answer["extra"] is not None:
                    extras.append(answer["extra"])
            with open(os.path.join(folder, f"{case}_peer.pickle"), "rb") as f:
                same(case, out, pickle.load(f))
            mo, mt = statistics.median(ours), statistics.median(theirs)
            dense = f"+{statistics.median(extras) * 1e3:.1f} ms" if extras else ""
            print(f"{case:8} {mo * 1e3:8.1f} ms {(max(ours) - min(ours)) * 1e3:6.1f} ms "
                  f"{mt * 1e3:8.1f} ms {(max(theirs) - min(theirs)) * 1e3:6.1f} ms {mo / mt:7.3f}  {dense}")
        child.stdin.close()
        child.wait()


if __name__ == "__main__":
    main()
