"""The in-process data stores beside NumPy and plain Python.

1. Vector query: VectorQueryNode (top_k 10, cosine, every record's sums in
   float32 and index order) over 100,000 stored vectors of 384 dimensions,
   run as a one-node workflow, beside NumPy on the same float32 data: the
   rows normalised once, then per query `X @ (q / |q|)`, argpartition for
   the ten best and a stable sort of those. Both must name the same ten ids
   in the same order. Goal: ours at most 2x NumPy's time.
2. Document find: InMemoryDocumentStore::find with three conditions
   ({"age": {"$gt": 30}, "city": "Oslo", "score": {"$lt": 0.5}}) over
   100,000 documents (bench_datastore, C++), beside a list comprehension
   over the same dicts; both must match the same number. Goal: ours at
   least 5x faster.
3. Cache: a set plus a get through the cache node bodies from 16 threads
   (bench_datastore), beside a dict under a threading.Lock from 16 Python
   threads doing the same. Throughput; goal: ours at least 5x.

Each part runs several rounds; it prints the median and the spread (lowest
to highest round) of each and the ratio of the medians.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_datastore.py
"""
import os
import threading
import time

import numpy as np
from quorvel import _quorvel as q

import bench_support as bs

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(7)
ROWS, DIMS, TOP_K = 100_000, 384, 10
CITIES = ["Oslo", "Bergen", "Tromso", "Bodo", "Molde", "Alta", "Hamar", "Skien"]


def report(label, samples, unit="ms", scale=1e3):
    med, lo, hi = (x * scale for x in bs.summary(samples))
    print(f"   {label:<44} median {med:10.3f} {unit}  (spread {lo:.3f} .. {hi:.3f})")
    return med


def timed(fn):
    t0 = time.perf_counter()
    out = fn()
    return time.perf_counter() - t0, out


def native(filter_):
    [run] = bs.gbench("bench_datastore", 1, [f"--benchmark_filter={filter_}"], build=BUILD_DIR)
    return run


# --- 1. vector query ---------------------------------------------------------

def vector_part():
    print("1. VectorQueryNode top-10 cosine, 100,000 x 384 float32")
    rng = np.random.default_rng(3)
    X = rng.standard_normal((ROWS, DIMS)).astype(np.float32)
    queries = rng.standard_normal((ROUNDS, DIMS)).astype(np.float32)
    registry = q.NodeRegistry()
    runtime = q.Runtime(registry)

    def workflow(type_name, config):
        b = q.WorkflowBuilder()
        b.add_node(type_name, "n", config)
        return b.build(registry)

    upsert = workflow("VectorUpsertNode", {"collection": "bench"})
    t0 = time.perf_counter()
    for start in range(0, ROWS, 5000):
        rows = X[start:start + 5000].tolist()
        runtime.execute(upsert, {"vectors": [{"id": f"v{start + i}", "embedding": r} for i, r in enumerate(rows)]})
    print(f"   (loading through VectorUpsertNode took {time.perf_counter() - t0:.1f} s)")
    query = workflow("VectorQueryNode", {"collection": "bench", "metric": "cosine"})

    norms = np.linalg.norm(X, axis=1, keepdims=True)
    Xn = X / np.where(norms == 0, 1, norms)

    def numpy_top(v):
        scores = Xn @ (v / np.linalg.norm(v))
        best = np.argpartition(-scores, TOP_K)[:TOP_K]
        return best[np.argsort(-scores[best], kind="stable")]

    ours, theirs = [], []
    for v in queries:
        t, out = timed(lambda: runtime.execute(query, {"query_vector": v.tolist(), "top_k": TOP_K}))
        ours.append(t)
        got = [r["id"] for r in out["results"]["n"]["results"]]
        t, best = timed(lambda: numpy_top(v))
        theirs.append(t)
        assert got == [f"v{i}" for i in best], (got, best)
    a = report("VectorQueryNode (workflow run)", ours)
    b = report("NumPy normalised X @ q, argpartition", theirs)
    print(f"   ratio ours/NumPy {a / b:.2f} (goal at most 2.0)")


# --- 2. document find --------------------------------------------------------

def document_part():
    print("2. document find, three conditions, 100,000 documents")
    docs = [{"_id": str(i), "age": i % 100, "city": CITIES[i % 8], "score": (i * 7919 % 1000) / 1000.0,
             "name": f"n{i}"} for i in range(ROWS)]

    def comprehension():
        return [d for d in docs
                if isinstance(d.get("age"), (int, float)) and d["age"] > 30
                and d.get("city") == "Oslo"
                and isinstance(d.get("score"), (int, float)) and d["score"] < 0.5]

    theirs = []
    for _ in range(ROUNDS):
        t, found = timed(comprehension)
        theirs.append(t)
    ours = []
    for _ in range(ROUNDS):
        run = native("BM_DocumentFind")
        assert int(run["matched"]) == len(found), (run["matched"], len(found))
        ours.append(bs.seconds(run))
    a = report("InMemoryDocumentStore::find", ours)
    b = report("list comprehension", theirs)
    print(f"   speed-up {b / a:.2f}x (goal at least 5x)")


# --- 3. cache ----------------------------------------------------------------

def cache_part():
    print("3. cache set + get, 16 threads")
    ours = []
    for _ in range(ROUNDS):
        run = native("BM_CacheGetSet")
        ours.append(1.0 / run["items_per_second"])
    cache, lock = {}, threading.Lock()
    keys = [f"key:{k}" for k in range(1024)]
    per_thread = 20_000

    def worker(t):
        i = t * 7919
        for _ in range(per_thread):
            with lock:
                cache[keys[i % 1024]] = (1, time.monotonic() + 60)
            with lock:
                entry = cache.get(keys[(i * 31 + 7) % 1024])
                if entry is not None and entry[1] <= time.monotonic():
                    del cache[keys[(i * 31 + 7) % 1024]]
            i += 1

    theirs = []
    for _ in range(ROUNDS):
        threads = [threading.Thread(target=worker, args=(t,)) for t in range(16)]
        t0 = time.perf_counter()
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        theirs.append((time.perf_counter() - t0) / (16 * per_thread))
    a = report("CacheStore via the node bodies (per set+get)", ours, "us", 1e6)
    b = report("dict under a lock (per set+get)", theirs, "us", 1e6)
    print(f"   throughput ratio {b / a:.2f}x (goal at least 5x)")


if __name__ == "__main__":
    print(f"(machine load average: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores)")
    document_part()
    cache_part()
    vector_part()
