"""The twelve-estimator panel beside scikit-learn 1.2.1.

LogisticRegression, Ridge, RandomForestClassifier, HistGradientBoosting-
Classifier, KMeans (k 8, n_init 10, lloyd), PCA, StandardScaler,
KNeighborsClassifier, SVC, GaussianMixture, TfidfVectorizer and
MLPClassifier, each at its defaults with random_state 0 where it has one:
fit on 20,000 x 20 training rows (two classes, as our SVC takes; 10
informative features),
predict (transform) 5,000 test rows; TfidfVectorizer fits 20,000 documents
and transforms 5,000. Held equal first: accuracies within 0.03 of the
peer's (the forest's within 0.10: ours draws ceil(sqrt(20)) = 5 columns for
each tree, as its design fixes, the peer 5 afresh at every split, so its
trees see every column and score higher), KMeans inertia within 2%, the
first PCA and scaled columns to 1e-6 (PCA up to sign), the mixture's
labels (adjusted Rand index at least 0.9), the TF-IDF non-zero count.
GaussianMixture alone fits and predicts other rows of the same shapes:
make_blobs with 3 centres (random_state 0), as the panel's classification
rows have no clusters for two mixtures to agree on; both sides run 10
starts (n_init), as one start from random rows (ours) often puts two of
its means in one blob. The table states each row's check; a
row whose results differ is marked in it rather than ending the run.

The peer runs twice per round, on one thread (threadpoolctl's limit) and at
its default threads; ours uses the shared pool either way. Rounds alternate
one run of our program (every fit and predict three times) and the peer's
calls (each once per setting); medians over all.
Each cell is a median with its spread [lowest-highest] in ms.
Goals: each fit and predict <= 1.0x the peer's time in both settings, and
a geometric mean of the time ratios <= 1/3. The table printed at the end
is the one bench/ml/README.md keeps.

Run after a build (ninja -C build bench_ml_panel), with the peers unpacked
by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/bench_ml_panel.py
On a loaded machine prefix OMP_WAIT_POLICY=passive: the peer's OpenMP teams
at their default size otherwise spin at every barrier against the load (one
such run took 48 minutes); the table states it.
"""
import math
import os
import statistics
import sys
import tempfile
import time
import warnings

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn.cluster import KMeans
    from sklearn.datasets import make_blobs, make_classification
    from sklearn.decomposition import PCA
    from sklearn.ensemble import HistGradientBoostingClassifier, RandomForestClassifier
    from sklearn.feature_extraction.text import TfidfVectorizer
    from sklearn.linear_model import LogisticRegression, Ridge
    from sklearn.metrics import adjusted_rand_score
    from sklearn.mixture import GaussianMixture
    from sklearn.neighbors import KNeighborsClassifier
    from sklearn.neural_network import MLPClassifier
    from sklearn.preprocessing import StandardScaler
    from sklearn.svm import SVC
    from threadpoolctl import threadpool_limits
except ImportError:
    raise SystemExit("bench_ml_panel: the peers are missing; run with PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

ROUNDS = bs.rounds(2)
OUR_REPETITIONS = 3
PROGRAM = "ml/bench_ml_panel"
TRAIN, TEST, COLS = 20_000, 5_000, 20

# Accuracy gaps allowed, by estimator; 0.03 where none is named.
ACCURACY_GAP = {"RandomForestClassifier": 0.10}

PANEL = [
    ("LogisticRegression", lambda: LogisticRegression(), "accuracy"),
    ("Ridge", lambda: Ridge(), "regression"),
    ("RandomForestClassifier", lambda: RandomForestClassifier(random_state=0), "accuracy"),
    ("HistGradientBoostingClassifier", lambda: HistGradientBoostingClassifier(random_state=0), "accuracy"),
    ("KMeans", lambda: KMeans(8, n_init=10, max_iter=300, tol=1e-4, algorithm="lloyd", random_state=0), "kmeans"),
    ("PCA", lambda: PCA(), "pca"),
    ("StandardScaler", lambda: StandardScaler(), "scaled"),
    ("KNeighborsClassifier", lambda: KNeighborsClassifier(), "accuracy"),
    ("SVC", lambda: SVC(), "accuracy"),
    ("GaussianMixture", lambda: GaussianMixture(3, n_init=10, random_state=0), "labels"),
    ("TfidfVectorizer", lambda: TfidfVectorizer(), "tfidf"),
    ("MLPClassifier", lambda: MLPClassifier(random_state=0), "accuracy"),
]


def documents(rng, n):
    words = np.array([f"w{i}" for i in range(3000)])
    lengths = rng.integers(5, 40, n)
    # Zipf-like word frequencies, as text has.
    p = 1.0 / np.arange(1, 3001)
    p /= p.sum()
    return [" ".join(rng.choice(words, size=k, p=p)) for k in lengths]


def peer_round(model_of, kind, x, y, t, train_docs, test_docs):
    """(fit seconds, predict seconds, output) of one peer fit and predict."""
    model = model_of()
    data = train_docs if kind == "tfidf" else x
    start = time.perf_counter()
    if kind in ("pca", "scaled", "tfidf"):
        model.fit(data)
    elif kind in ("kmeans", "labels"):
        model.fit(x)
    else:
        model.fit(x, y)
    fit = time.perf_counter() - start
    start = time.perf_counter()
    if kind in ("pca", "scaled"):
        out = model.transform(t)[:, 0]
    elif kind == "tfidf":
        out = model.transform(test_docs).nnz
    else:
        out = model.predict(t)
    predict = time.perf_counter() - start
    return fit, predict, (out, model)


def check(name, kind, ours, peer, t_labels):
    out, model = peer
    if kind == "accuracy":
        a, b = float(np.mean(ours == t_labels)), float(np.mean(out == t_labels))
        gap = ACCURACY_GAP.get(name, 0.03)
        return abs(a - b) <= gap, f"accuracy ours {a:.4f}, peer {b:.4f} (within {gap:g})"
    if kind == "regression":
        return bool(np.allclose(ours, out, atol=1e-6)), "predictions to 1e-6"
    if kind == "kmeans":
        return abs(ours[0] - model.inertia_) <= 0.02 * model.inertia_, f"inertia ours {ours[0]:.6g}, peer {model.inertia_:.6g} (within 2%)"
    if kind == "pca":
        return bool(np.allclose(np.abs(ours), np.abs(out), atol=1e-6)), "first component scores to 1e-6 (up to sign)"
    if kind == "scaled":
        return bool(np.allclose(ours, out, atol=1e-6)), "first scaled column to 1e-6"
    if kind == "labels":
        # Seeded differently, the components may come in another order.
        ari = adjusted_rand_score(out, ours.astype(np.int64))
        return ari >= 0.9, f"adjusted Rand index of the labels {ari:.3f} (at least 0.9)"
    return int(ours[0]) == out, f"non-zeros ours {int(ours[0])}, peer {out} (equal)"


def main():
    warnings.filterwarnings("ignore")
    x_all, y_all = make_classification(TRAIN + TEST, COLS, n_informative=10, n_classes=2, random_state=0)
    x, y, t, t_labels = x_all[:TRAIN], y_all[:TRAIN].astype(np.float64), x_all[TRAIN:], y_all[TRAIN:]
    rng = np.random.default_rng(5)
    train_docs, test_docs = documents(rng, TRAIN), documents(rng, TEST)
    with tempfile.TemporaryDirectory() as tmp:
        env = {"QUORVEL_ML_OUT": tmp, "QUORVEL_ML_PANEL_SHAPE": f"{TRAIN} {TEST} {COLS}"}
        blobs_all, _ = make_blobs(TRAIN + TEST, COLS, centers=3, random_state=0)
        blobs, blobs_t = blobs_all[:TRAIN], blobs_all[TRAIN:]
        for key, values in (("X", x), ("Y", y), ("T", t), ("BLOBS", blobs), ("BLOBS_T", blobs_t)):
            path = os.path.join(tmp, key + ".in")
            np.ascontiguousarray(values, dtype=np.float64).tofile(path)
            env[f"QUORVEL_ML_PANEL_{key}"] = path
        env["QUORVEL_ML_PANEL_DOCS"] = os.path.join(tmp, "docs.txt")
        with open(env["QUORVEL_ML_PANEL_DOCS"], "w") as f:
            f.write("\n".join(train_docs + test_docs) + "\n")

        ours = {name: ([], []) for name, _, _ in PANEL}
        peers = {setting: {name: ([], []) for name, _, _ in PANEL} for setting in ("one", "default")}
        peer_out = {}
        for _ in range(ROUNDS):
            # Three repetitions in our one program run: its first fit also
            # starts the shared pool's threads, which the peer's process
            # has running from its first round on.
            for record in bs.gbench(PROGRAM, OUR_REPETITIONS, env=env):
                what, index = record["name"].split("/")[:2]
                name = PANEL[int(index)][0]
                ours[name][0 if what == "BM_Fit" else 1].append(bs.seconds(record))
            for setting in ("one", "default"):
                for name, model_of, kind in PANEL:
                    rows_in = (blobs, y, blobs_t) if kind == "labels" else (x, y, t)
                    if setting == "one":
                        with threadpool_limits(1):
                            fit, predict, out = peer_round(model_of, kind, *rows_in, train_docs, test_docs)
                    else:
                        fit, predict, out = peer_round(model_of, kind, *rows_in, train_docs, test_docs)
                    peers[setting][name][0].append(fit)
                    peers[setting][name][1].append(predict)
                    peer_out[name] = out

        ratios = []
        rows = []
        for name, _, kind in PANEL:
            saved = np.fromfile(os.path.join(tmp, name + ".f64"))
            ok, what = check(name, kind, saved, peer_out[name], t_labels)
            # A row whose results differ stays in the table, marked, so one
            # estimator's known gap does not hide the other eleven.
            print(f"   check: {name}: {what}: {'equal' if ok else 'DIFFERENT'}")
            cells = [name, what if ok else f"DIFFERENT: {what}"]
            for phase in (0, 1):
                times = ours[name][phase]
                mine = statistics.median(times)
                cells.append(f"{mine * 1e3:.1f} [{min(times) * 1e3:.1f}-{max(times) * 1e3:.1f}]")
                for setting in ("one", "default"):
                    times = peers[setting][name][phase]
                    theirs = statistics.median(times)
                    ratio = mine / theirs
                    ratios.append(ratio)
                    cells.append(f"{theirs * 1e3:.1f} [{min(times) * 1e3:.1f}-{max(times) * 1e3:.1f}] ({ratio:.2f}x)")
            rows.append(cells)
        print()
        print("| estimator | held equal first | fit ours ms | fit peer 1 thread | fit peer default "
              "| predict ours ms | predict peer 1 thread | predict peer default |")
        print("|---|---|---|---|---|---|---|---|")
        for cells in rows:
            print("| " + " | ".join(cells) + " |")
        geo = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        worst = max(ratios)
        print(f"\ngeometric mean of the {len(ratios)} time ratios: {geo:.2f}x (goal <= 0.33x, "
              f"{'met' if geo <= 1 / 3 else 'MISSED'}); worst {worst:.2f}x (goal <= 1.0x, "
              f"{'met' if worst <= 1.0 else 'MISSED'})")


if __name__ == "__main__":
    main()
