"""The retrieval store and the splitter beside NumPy, faiss and plain Python.

1. Search: RAGVectorStore::search (bench_rag, top_k 5, cosine with every
   entry's sums in index order) over 100,000 vectors of 1,536 float64
   dimensions, beside NumPy `X @ q` with argpartition (float64) and a faiss
   flat inner-product index (python3-faiss) on the same data. Goal: ours no
   slower than NumPy (ratio at most 1.0). Ours and NumPy must agree on the
   five best places (NumPy's cosine, checked once).
2. Upsert: 10,000 prepared entries into a collection of 100,000 (half
   replace, half append) beside a Python dict-and-list upsert loop. Goal:
   ours at least 5x faster.
3. Splitting 10 MB of ASCII text, fixed size (500, overlap 50) and by
   sentences (packed to 500), into string values, beside Python loops doing
   the same cuts (slicing and str.strip; re.finditer for the terminators).
   Goal: ours at least 10x faster.

Each part runs several rounds; it prints the median and the spread (lowest
to highest round) of each and the ratio of the medians.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_rag.py
"""
import json
import os
import random
import re
import statistics
import subprocess
import tempfile
import time

import numpy as np

try:
    import faiss
except ImportError:  # scripts/deps.sh installs python3-faiss
    faiss = None

import bench_support as bs

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
BINARY = bs.binary("bench_rag", BUILD_DIR)
ROUNDS = bs.rounds(7)
ROWS, DIMS, TOP_K = 100_000, 1536, 5


def report(label, samples, unit="ms", scale=1e3):
    med, lo, hi = (x * scale for x in bs.summary(samples))
    print(f"   {label:<44} median {med:9.2f} {unit}  (spread {lo:.2f} .. {hi:.2f})")


def native(filter_, env):
    """The program's whole JSON report and its stderr, which says what it loaded."""
    done = subprocess.run([BINARY, f"--benchmark_filter=^{filter_}(/|$)", "--benchmark_format=json",
                           "--benchmark_repetitions=1"], env=dict(os.environ, **env), capture_output=True,
                          text=True, check=True)
    return json.loads(done.stdout), done.stderr


def rounds_of(filter_, env):
    """Ours: one timed round per repetition of Google Benchmark."""
    out = []
    for _ in range(ROUNDS):
        [run] = bs.gbench("bench_rag", 1, [f"--benchmark_filter=^{filter_}(/|$)"], env, BUILD_DIR)
        out.append(bs.seconds(run))
    return out


# --- 1. search ---------------------------------------------------------------

def search_part(tmp):
    rng = np.random.default_rng(1)
    X = rng.standard_normal((ROWS, DIMS))
    q = rng.standard_normal(DIMS)
    vectors, query = os.path.join(tmp, "vectors.f64"), os.path.join(tmp, "query.f64")
    X.tofile(vectors)
    q.tofile(query)
    _, err = native("BM_Search", {"QUORVEL_RAG_VECTORS": vectors, "QUORVEL_RAG_QUERY": query,
                                  "QUORVEL_RAG_DIMS": str(DIMS)})
    os.unlink(vectors)
    ours = [float(line.split()[1]) for line in err.splitlines() if line.startswith("round_s:")]
    [top] = [line.split()[1:] for line in err.splitlines() if line.startswith("top:")]
    cosine = (X @ q) / (np.linalg.norm(X, axis=1) * np.linalg.norm(q))
    expected = [str(i) for i in np.argsort(-cosine, kind="stable")[:TOP_K]]
    assert top == expected, (top, expected)

    def numpy_search():
        scores = X @ q
        best = np.argpartition(-scores, TOP_K)[:TOP_K]
        return best[np.argsort(-scores[best], kind="stable")]

    numpy_rounds = [bs.timed(numpy_search) for _ in range(ROUNDS)]
    print(f"1. search, top_k {TOP_K}, {ROWS:,} x {DIMS} float64, {ROUNDS} rounds")
    report("ours (RAGVectorStore::search, cosine)", ours)
    report("NumPy X @ q + argpartition (dot only)", numpy_rounds)
    if faiss is not None:
        index = faiss.IndexFlatIP(DIMS)
        index.add(X.astype(np.float32))
        q32 = q.astype(np.float32)[None, :]
        faiss_rounds = [bs.timed(lambda: index.search(q32, TOP_K)) for _ in range(ROUNDS)]
        report("faiss IndexFlatIP (float32, dot only)", faiss_rounds)
        del index
    else:
        print("   faiss: python3-faiss is not installed (scripts/deps.sh), so it is left out")
    ratio = statistics.median(ours) / statistics.median(numpy_rounds)
    print(f"   ours / NumPy = {ratio:.2f} (goal <= 1.0)")


# --- 2. upsert ---------------------------------------------------------------

def upsert_part():
    ours = rounds_of("BM_Upsert", {})
    base, new = 100_000, 10_000
    peer = []
    for _ in range(ROUNDS):
        entries = [(f"c_{i}", [1.0] * 16, "x", {}) for i in range(base)]
        index = {e[0]: i for i, e in enumerate(entries)}
        batch = [(f"c_{base - new // 2 + i}", [2.0] * 16, "y", {}) for i in range(new)]
        t0 = time.perf_counter()
        for e in batch:
            at = index.get(e[0])
            if at is None:
                index[e[0]] = len(entries)
                entries.append(e)
            else:
                entries[at] = e
        peer.append(time.perf_counter() - t0)
        assert len(entries) == base + new // 2
    print(f"2. upsert of {new:,} entries into {base:,}, {ROUNDS} rounds")
    report("ours (RAGVectorStore::upsert)", ours)
    report("Python dict-and-list loop", peer)
    print(f"   ours is {statistics.median(peer) / statistics.median(ours):.1f}x faster (goal >= 5x)")


# --- 3. splitting ------------------------------------------------------------

def text_of(size):
    rng = random.Random(5)
    words = ["the", "store", "keeps", "chunks", "with", "their", "vectors", "and", "searches", "them", "by",
             "cosine", "similarity", "while", "writers", "append", "new", "entries"]
    parts, n = [], 0
    while n < size:
        sentence = " ".join(rng.choice(words) for _ in range(rng.randint(4, 20))) + rng.choice(".!?") + " "
        if rng.random() < 0.05:
            sentence += "\n\n"
        parts.append(sentence)
        n += len(sentence)
    return "".join(parts)[:size]


def fixed_python(text, size=500, overlap=50):
    out, start, n = [], 0, len(text)
    while True:
        piece = text[start:start + size].strip()
        if piece:
            out.append(piece)
        if start + size >= n:
            return out
        start += size - overlap
        if start >= n:
            return out


TERMINATOR = re.compile(r"[.!?]")


def sentences_python(text, limit=500):
    segments, start = [], 0
    for m in TERMINATOR.finditer(text):
        s = text[start:m.end()].strip()
        if s:
            segments.append(s)
        start = m.end()
    s = text[start:].strip()
    if s:
        segments.append(s)
    out, current = [], ""
    for s in segments:
        if not current:
            current = s
        elif len(current) + 1 + len(s) <= limit:  # ASCII: characters are bytes
            current += " " + s
        else:
            out.append(current)
            current = s
    if current:
        out.append(current)
    return out


def split_part(tmp):
    text = text_of(10 * 1024 * 1024)
    path = os.path.join(tmp, "text.txt")
    with open(path, "w") as f:
        f.write(text)
    print(f"3. splitting {len(text) / 1e6:.1f} MB of ASCII text, {ROUNDS} rounds")
    for name, filter_, peer_fn in [("fixed size 500/50", "BM_SplitFixed", fixed_python),
                                   ("sentences packed to 500", "BM_SplitSentences", sentences_python)]:
        ours = rounds_of(filter_, {"QUORVEL_RAG_TEXT": path})
        peer = [bs.timed(lambda: peer_fn(text)) for _ in range(ROUNDS)]
        report(f"ours ({name})", ours)
        report(f"Python loop ({name})", peer)
        print(f"   ours is {statistics.median(peer) / statistics.median(ours):.1f}x faster (goal >= 10x)")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        search_part(tmp)
        upsert_part()
        split_part(tmp)


if __name__ == "__main__":
    main()
