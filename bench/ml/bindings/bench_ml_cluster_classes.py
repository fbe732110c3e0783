"""The clustering classes from Python beside scikit-learn 1.2.1 and beside
the engine's own figure (its C++ benchmark programs on the same rows):

  KMeans fit, 100,000 x 20 around 8 centres, k 8, n_init 10, max_iter 300,
    tol 1e-4, random_state 0 (the peer: algorithm "lloyd"); inertia within
    1% of the peer's first. Goal: at most 1.0x the peer, within 2% of the
    engine (BM_KMeansFit).
  KMeans predict of 10^6 rows (20 columns); the labels are checked against
    numpy's argmin over our centres first. Goal: at most 1.0x the peer's
    predict, within 2% of the engine (BM_KMeansPredict).
  DBSCAN fit, 5,000 x 8 around 5 centres, eps 2.5, min_samples 10; labels
    equal to the peer's first. Goal: at most 1.0x, within 2% of the engine
    (BM_DBSCANFit).
  KMeans.predict of 1 x 10 against 8 centres, per call: goal at most 2 us
    above the engine's nearest-centre call.

The peer runs in a child process reading the same .npy files (our module
sets its own process's BLAS to one thread); every round runs ours (the mean
of a few calls in a row, as the engine program times its iterations after
a first call), then the engine program, then the peer. Printed per row: the three medians, their
spread (max - min over the rounds) and the ratios ours / peer and ours /
engine.

Run after a build (ninja -C build bench_ml_cluster bench_ml_density):
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/bindings/bench_ml_cluster_classes.py
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

ROUNDS = bs.rounds(5)
K = 8
CALLS = 50_000
EPS, MIN_SAMPLES = 2.5, 10

PEER = r"""
import json, sys, time
import numpy as np
from sklearn.cluster import DBSCAN, KMeans
folder, case, calls = sys.argv[1], sys.argv[2], int(sys.argv[3])
if case == "kmeans":
    x, q = np.load(folder + "/x.npy"), np.load(folder + "/q.npy")
    m = KMeans(8, n_init=10, max_iter=300, tol=1e-4, algorithm="lloyd", random_state=0)
    t = time.perf_counter(); m.fit(x); fit = time.perf_counter() - t
    t = time.perf_counter(); m.predict(q); pred = time.perf_counter() - t
    print(json.dumps({"fit": fit, "predict": pred, "inertia": m.inertia_}))
elif case == "dbscan":
    d = np.load(folder + "/d.npy")
    t = time.perf_counter(); labels = DBSCAN(eps=%r, min_samples=%r).fit_predict(d); fit = time.perf_counter() - t
    np.save(folder + "/peer_dbscan.npy", labels)
    print(json.dumps({"fit": fit}))
""" % (EPS, MIN_SAMPLES)


def peer_run(folder, case):
    out = subprocess.run([sys.executable, "-c", PEER, folder, case, str(CALLS)], check=True,
                         capture_output=True, text=True, env=os.environ).stdout
    return json.loads(out.strip().splitlines()[-1])


def engine(program, bench, env):
    return bs.benchmark_seconds(program, 1, bench, env=env)[0]


def mean_of(fn, calls):
    """Seconds per call over `calls` calls in a row, as the engine program's
    iterations are timed after a first call."""
    start = time.perf_counter()
    for _ in range(calls):
        fn()
    return (time.perf_counter() - start) / calls


def blobs(rng, rows, cols, count, spread):
    centres = rng.standard_normal((count, cols)) * spread
    return centres[rng.integers(0, count, rows)] + rng.standard_normal((rows, cols))


def row(name, ours, peer, eng, goal):
    med = statistics.median
    spread = lambda v: max(v) - min(v)  # noqa: E731
    unit, scale = ("us", 1e6) if med(ours) < 1e-3 else ("ms", 1e3)
    text = f"{name:30s} ours {med(ours) * scale:9.2f} {unit} (spread {spread(ours) * scale:.2f})"
    if peer:
        text += f"  peer {med(peer) * scale:9.2f} (spread {spread(peer) * scale:.2f})  ours/peer {med(ours) / med(peer):.3f}"
    text += f"  engine {med(eng) * scale:9.2f} (spread {spread(eng) * scale:.2f})  ours/engine {med(ours) / med(eng):.3f}"
    print(text + f"  goal {goal}")


def main():
    import quorvel.ml as ml

    rng = np.random.default_rng(47)
    x = blobs(rng, 100_000, 20, K, 3.0)
    q = blobs(rng, 1_000_000, 20, K, 3.0)
    d = blobs(rng, 5_000, 8, 5, 10.0)
    with tempfile.TemporaryDirectory() as folder:
        for name, a in (("x", x), ("q", q), ("d", d)):
            np.save(os.path.join(folder, name + ".npy"), a)
        env = {"QUORVEL_ML_OUT": folder}
        bs.write_matrix_and_count(folder, env, "KMEANS", x, K)
        d.tofile(os.path.join(folder, "density.in"))
        env["QUORVEL_ML_DENSITY_X"] = os.path.join(folder, "density.in")
        env["QUORVEL_ML_DENSITY_SHAPE"] = f"{d.shape[0]} {d.shape[1]} {int(EPS * 1000)} {MIN_SAMPLES}"

        # Checks first: what each side computes must agree before its time counts.
        km = ml.KMeans(K, random_state=0)
        km.fit(x)
        centres = km.cluster_centers_
        peer_first = peer_run(folder, "kmeans")
        print(f"load {os.getloadavg()[0]:.0f}; inertia ours {km.inertia_:.6g}, peer {peer_first['inertia']:.6g}")
        bs.require_equal(abs(km.inertia_ - peer_first["inertia"]) <= 0.01 * peer_first["inertia"], "inertia within 1%")
        sub = q[:20_000]
        direct = np.argmin(((sub[:, None, :] - centres[None, :, :]) ** 2).sum(axis=2), axis=1)
        bs.require_equal(bool(np.array_equal(km.predict(sub), direct.astype(np.float64))), "predict labels")
        labels = ml.DBSCAN(eps=EPS, min_samples=MIN_SAMPLES).fit_predict(d)
        peer_run(folder, "dbscan")
        bs.require_equal(bool(np.array_equal(labels, np.load(os.path.join(folder, "peer_dbscan.npy")))),
                         "DBSCAN labels")
        bs.write_matrix_and_count(folder, env, "PREDICT", q, K)
        centres.tofile(os.path.join(folder, "centres.in"))
        env["QUORVEL_ML_PREDICT_C"] = os.path.join(folder, "centres.in")

        times = {k: ([], [], []) for k in ("fit", "predict", "dbscan", "small")}
        small_x = np.ascontiguousarray(x[:1000, :10])
        small_km = ml.KMeans(K, random_state=0)
        small_km.fit(small_x)
        one = np.ascontiguousarray(x[:1, :10])
        small_env, small_dir = dict(env), os.path.join(folder, "small")
        os.mkdir(small_dir)
        bs.write_matrix_and_count(small_dir, small_env, "PREDICT", one, K)
        small_km.cluster_centers_.tofile(os.path.join(small_dir, "centres.in"))
        small_env["QUORVEL_ML_PREDICT_C"] = os.path.join(small_dir, "centres.in")
        small_env["QUORVEL_ML_OUT"] = small_dir
        for _ in range(ROUNDS):
            m = ml.KMeans(K, random_state=0)
            times["fit"][0].append(mean_of(lambda: m.fit(x), 2))
            times["predict"][0].append(mean_of(lambda: m.predict(q), 5))
            times["fit"][2].append(engine("ml/bench_ml_cluster", "BM_KMeansFit", env))
            times["predict"][2].append(engine("ml/bench_ml_cluster", "BM_KMeansPredict", env))
            p = peer_run(folder, "kmeans")
            times["fit"][1].append(p["fit"])
            times["predict"][1].append(p["predict"])

            db = ml.DBSCAN(eps=EPS, min_samples=MIN_SAMPLES)
            times["dbscan"][0].append(mean_of(lambda: db.fit(d), 10))
            times["dbscan"][2].append(engine("ml/bench_ml_density", "BM_DBSCANFit", env))
            times["dbscan"][1].append(peer_run(folder, "dbscan")["fit"])

            start = time.perf_counter()
            for _ in range(CALLS):
                small_km.predict(one)
            times["small"][0].append((time.perf_counter() - start) / CALLS)
            times["small"][2].append(engine("ml/bench_ml_cluster", "BM_KMeansPredict", small_env))

        print(f"{ROUNDS} rounds; load {os.getloadavg()[0]:.0f} at the end")
        row("KMeans fit 100000x20 k8", *times["fit"], "<= 1.0x peer, ours/engine <= 1.02")
        row("KMeans predict 10^6x20", *times["predict"], "<= 1.0x peer, ours/engine <= 1.02")
        row("DBSCAN fit 5000x8", *times["dbscan"], "<= 1.0x peer, ours/engine <= 1.02")
        ours_small, _, eng_small = times["small"]
        row("KMeans.predict 1x10 per call", ours_small, None, eng_small, "<= engine + 2 us")
        print(f"   above the engine: {(statistics.median(ours_small) - statistics.median(eng_small)) * 1e6:.2f} us")


if __name__ == "__main__":
    main()
