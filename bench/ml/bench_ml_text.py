"""The text vectorisers beside sklearn.feature_extraction.text, on 20,000
ASCII documents of 200 words each.

1. CountVectorizer().fit_transform and TfidfVectorizer().fit_transform:
   the same vocabulary, the same CSR structure and every value within 1e-12
   of the peer's first. Goal: ours at least 3x faster.
2. HashingVectorizer().transform (2^20 columns, alternating sign, L2 rows).
   Our FNV-1a columns differ from the peer's MurmurHash3 by design, so what
   must be equal first is each row's entry count, its sorted absolute
   values and its norm. The vocabulary is drawn so that no two of its words
   share a column under either hash, which makes those counts comparable.
   Goal: at least 3x faster.

Each case runs several rounds (ours: one program run per round); the script
prints the median and spread of each side and the ratio of medians.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/bench_ml_text.py
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn.feature_extraction import text as sk
    from sklearn.utils import murmurhash3_32
except ImportError:
    raise SystemExit("bench_ml_text: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
BINARY = os.path.join(BUILD_DIR, "bench", "ml", "bench_ml_text")
ROUNDS = bs.rounds(5)
DOCS = 20_000
WORDS_PER_DOC = 200
VOCABULARY = 30_000
N_FEATURES = 1 << 20


def fnv1a(word):
    h = 0xcbf29ce484222325
    for b in word.encode():
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def make_documents():
    """Zipf-distributed words (some capitalised, some followed by
    punctuation), no two of whose lower-case forms share a hashing column
    under FNV-1a or the peer's MurmurHash3."""
    rng = np.random.default_rng(11)
    letters = np.array(list("abcdefghijklmnopqrstuvwxyz"))
    words, seen, ours_cols, peer_cols = [], set(), set(), set()
    while len(words) < VOCABULARY:
        w = "".join(rng.choice(letters, rng.integers(2, 10)))
        if w in seen:
            continue
        seen.add(w)
        ours = fnv1a(w) % N_FEATURES
        peer = abs(murmurhash3_32(w, seed=0)) % N_FEATURES
        if ours in ours_cols or peer in peer_cols:
            continue
        ours_cols.add(ours)
        peer_cols.add(peer)
        words.append(w)
    ranks = np.minimum(rng.zipf(1.3, DOCS * WORDS_PER_DOC) - 1, VOCABULARY - 1)
    caps = rng.random(DOCS * WORDS_PER_DOC) < 0.1
    marks = rng.choice(["", "", "", "", ",", "."], DOCS * WORDS_PER_DOC)
    docs = []
    for d in range(DOCS):
        parts = []
        for k in range(d * WORDS_PER_DOC, (d + 1) * WORDS_PER_DOC):
            w = words[ranks[k]]
            parts.append((w.capitalize() if caps[k] else w) + marks[k])
        docs.append(" ".join(parts))
    return docs


def run_ours(bench, env):
    done = subprocess.run([BINARY, f"--benchmark_filter=^{bench}$", "--benchmark_format=json",
                           "--benchmark_repetitions=1", "--benchmark_min_time=0.5"],
                          env=dict(os.environ, **env), capture_output=True, text=True, check=True)
    [run] = [b for b in json.loads(done.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
    if run.get("error_occurred"):
        raise SystemExit(f"{bench}: {run.get('error_message')}")
    return bs.seconds(run)


def load(dump, bench):
    base = os.path.join(dump, bench)
    indptr = np.fromfile(base + ".indptr", dtype=np.uint64).astype(np.int64)
    indices = np.fromfile(base + ".indices", dtype=np.uint64).astype(np.int64)
    data = np.fromfile(base + ".data", dtype=np.float64)
    with open(base + ".vocab", encoding="utf-8") as f:
        vocab = f.read().splitlines()
    return indptr, indices, data, vocab


def same_matrix(ours, peer):
    indptr, indices, data, vocab = ours
    peer_matrix, peer_vocab = peer
    peer_matrix = peer_matrix.tocsr()
    peer_matrix.sort_indices()
    if vocab != list(peer_vocab):
        return False, "the vocabularies differ"
    if not np.array_equal(indptr, peer_matrix.indptr) or not np.array_equal(indices, peer_matrix.indices):
        return False, "the sparse structures differ"
    worst = float(np.max(np.abs(data - peer_matrix.data))) if len(data) else 0.0
    if worst > 1e-12:
        return False, f"values differ by {worst!r}"
    return True, f"the same {len(vocab):,} terms and {len(data):,} entries (largest difference {worst:.1e})"


def same_hashing_rows(ours, peer_matrix):
    indptr, _, data, _ = ours
    peer_matrix = peer_matrix.tocsr()
    peer_matrix.sort_indices()
    if not np.array_equal(indptr, peer_matrix.indptr):
        return False, "the rows' entry counts differ"
    for i in range(len(indptr) - 1):
        a = np.sort(np.abs(data[indptr[i]:indptr[i + 1]]))
        b = np.sort(np.abs(peer_matrix.data[peer_matrix.indptr[i]:peer_matrix.indptr[i + 1]]))
        if np.max(np.abs(a - b), initial=0.0) > 1e-12:
            return False, f"row {i}: the values differ"
        if abs(np.linalg.norm(a) - np.linalg.norm(b)) > 1e-12:
            return False, f"row {i}: the norms differ"
    return True, f"every row's entry count, values and norm alike ({len(data):,} entries)"


def main():
    docs = make_documents()
    cases = [
        ("CountVectorizer.fit_transform", "BM_CountFitTransform",
         lambda: sk.CountVectorizer().fit_transform(docs), "count"),
        ("TfidfVectorizer.fit_transform", "BM_TfidfFitTransform",
         lambda: sk.TfidfVectorizer().fit_transform(docs), "tfidf"),
        ("HashingVectorizer.transform", "BM_HashingTransform",
         lambda: sk.HashingVectorizer().transform(docs), "hashing"),
    ]
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "docs.txt")
        with open(path, "w", encoding="ascii") as f:
            f.write("\n".join(docs) + "\n")
        env = {"QUORVEL_ML_DOCS": path, "QUORVEL_ML_DUMP": tmp}
        for name, bench, peer, kind in cases:
            ours_samples = [run_ours(bench, env) for _ in range(ROUNDS)]
            ours = load(tmp, bench)
            if kind == "hashing":
                same, verdict = same_hashing_rows(ours, peer())
            else:
                vectorizer = sk.CountVectorizer() if kind == "count" else sk.TfidfVectorizer()
                matrix = vectorizer.fit_transform(docs)
                same, verdict = same_matrix(ours, (matrix, vectorizer.get_feature_names_out()))
            print(f"{name} on {DOCS:,} documents of {WORDS_PER_DOC} words: {verdict}")
            if not same:
                raise SystemExit(f"{name}: the results differ")
            peer_samples = []
            for _ in range(ROUNDS):
                t = time.perf_counter()
                peer()
                peer_samples.append(time.perf_counter() - t)
            bs.report_ms("ours", ours_samples, digits=1)
            bs.report_ms("peer sklearn", peer_samples, digits=1)
            mo, mp = statistics.median(ours_samples), statistics.median(peer_samples)
            print(f"   speed (peer/ours): {mp / mo:.2f}x  goal >= 3.0x  {bs.verdict(mp / mo >= 3.0, missed='MISSED')}")


if __name__ == "__main__":
    main()
