"""The decomposition classes from Python beside scikit-learn 1.2.1 and beside
the engine's own figure (its C++ benchmark programs on the same rows):

  pca   PCA 100,000 x 50 -> 10: fit, then transform of the same rows (the
        peer: svd_solver "full", which ours picks at 50 columns); explained
        variance within 1e-9 and the transform up to column signs within
        1e-8 first. Engine: BM_PcaFitTransform beside our fit_transform.
  tsvd  TruncatedSVD 100,000 x 1,000 -> 50, n_iter 5, random_state 0, rows
        of an exact rank-60 spectrum; components up to sign within 1e-8
        first. Engine: BM_TruncatedSvdFit.
  nmf   NMF 5,000 x 500 non-negative, k 10, 200 iterations (tol 0 on every
        side, the peer: solver "mu", init "random"); reconstruction error
        within 5% of the peer's first. Engine: BM_NmfFit.
  tsne  TSNE of QUORVEL_BENCH_TSNE_ROWS rows (default 5,000) x 10 around 5
        centres, perplexity 30, 1,000 iterations (the peer: Barnes-Hut,
        angle 0.5, init "random"); KL divergence within 10% of the peer's
        first. Engine: BM_Tsne.

Goals: at most 1.0x the peer, within 2% of the engine. The peer runs in a
child process reading the same .npy files (our module sets its own
process's BLAS to one thread); every round runs ours, then the engine
program, then the peer. Printed per row: the three medians, their spread
(max - min over the rounds) and the ratios ours / peer and ours / engine.

Run after a build (ninja -C build bench_ml_decomposition bench_ml_latent bench_ml_selection):
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/bindings/bench_ml_decomposition_classes.py [section...]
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

ROUNDS = bs.rounds(3)
TSNE_ROWS = int(os.environ.get("QUORVEL_BENCH_TSNE_ROWS", "5000"))

PEER = r"""
import json, sys, time
import numpy as np
folder, case = sys.argv[1], sys.argv[2]
x = np.load(folder + "/" + case + ".npy")
out = {}
if case == "pca":
    from sklearn.decomposition import PCA
    m = PCA(10, svd_solver="full")
    t = time.perf_counter(); m.fit(x); out["fit"] = time.perf_counter() - t
    t = time.perf_counter(); z = m.transform(x); out["transform"] = time.perf_counter() - t
    np.save(folder + "/peer_pca_z.npy", z[:1000]); np.save(folder + "/peer_pca_v.npy", m.explained_variance_)
elif case == "tsvd":
    from sklearn.decomposition import TruncatedSVD
    m = TruncatedSVD(50, algorithm="randomized", n_iter=5, n_oversamples=10, random_state=0)
    t = time.perf_counter(); m.fit(x); out["fit"] = time.perf_counter() - t
    np.save(folder + "/peer_tsvd_c.npy", m.components_)
elif case == "nmf":
    from sklearn.decomposition import NMF
    m = NMF(10, solver="mu", init="random", max_iter=200, tol=0.0, random_state=0)
    t = time.perf_counter(); m.fit(x); out["fit"] = time.perf_counter() - t
    out["err"] = float(m.reconstruction_err_)
elif case == "tsne":
    from sklearn.manifold import TSNE
    m = TSNE(2, perplexity=30.0, n_iter=1000, angle=0.5, method="barnes_hut", init="random",
             learning_rate=200.0, random_state=0)
    t = time.perf_counter(); m.fit(x); out["fit"] = time.perf_counter() - t
    out["kl"] = float(m.kl_divergence_)
print(json.dumps(out))
"""


def peer_run(folder, case):
    done = subprocess.run([sys.executable, "-c", PEER, folder, case], check=True, capture_output=True, text=True,
                          env=os.environ)
    return json.loads(done.stdout.strip().splitlines()[-1])


def engine(program, bench, env):
    return bs.benchmark_seconds(program, 1, bench, env=env)[0]


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def up_to_sign(a, b, axis):
    dots = np.sum(a * b, axis=axis, keepdims=True)
    return np.abs(a * np.where(dots < 0, -1.0, 1.0) - b).max()


def row(name, ours, peer, eng, goal="<= 1.0x peer, ours/engine <= 1.02"):
    med = statistics.median
    spread = lambda v: max(v) - min(v)  # noqa: E731
    text = f"{name:34s} ours {med(ours) * 1e3:10.1f} ms (spread {spread(ours) * 1e3:.1f})"
    if peer:
        text += f"  peer {med(peer) * 1e3:10.1f} (spread {spread(peer) * 1e3:.1f})  ours/peer {med(ours) / med(peer):.3f}"
    if eng:
        text += f"  engine {med(eng) * 1e3:10.1f} (spread {spread(eng) * 1e3:.1f})  ours/engine {med(ours) / med(eng):.3f}"
    print(text + f"  goal {goal}", flush=True)


def save(folder, case, x):
    np.save(os.path.join(folder, case + ".npy"), x)


def bench_pca(ml, folder, env, rng):
    scales = np.linspace(3.0, 0.5, 50)
    x = rng.standard_normal((100_000, 50)) * scales + rng.standard_normal(50)
    save(folder, "pca", x)
    bs.write_matrix_and_count(folder, env, "PCA", x, 10)
    ours = ml.PCA(10)
    ours.fit(x)
    z = ours.transform(x)
    peer_run(folder, "pca")
    dv = np.abs(ours.explained_variance_ - np.load(os.path.join(folder, "peer_pca_v.npy"))).max()
    dz = up_to_sign(z[:1000], np.load(os.path.join(folder, "peer_pca_z.npy")), 0)
    print(f"PCA 100,000 x 50 -> 10: largest differences, variance {dv:.2e}, transform {dz:.2e}")
    bs.require_equal(dv <= 1e-9 and dz <= 1e-8, "PCA variance to 1e-9 and transform up to sign to 1e-8")
    t = {k: [] for k in ("fit", "transform", "fit_transform", "peer_fit", "peer_transform", "engine")}
    for _ in range(ROUNDS):
        m = ml.PCA(10)
        t["fit"].append(timed(lambda: m.fit(x)))
        t["transform"].append(timed(lambda: m.transform(x)))
        t["fit_transform"].append(timed(lambda: ml.PCA(10).fit_transform(x)))
        t["engine"].append(engine("ml/bench_ml_decomposition", "BM_PcaFitTransform", env))
        p = peer_run(folder, "pca")
        t["peer_fit"].append(p["fit"])
        t["peer_transform"].append(p["transform"])
    row("PCA fit 100000x50 k10", t["fit"], t["peer_fit"], None, "<= 1.0x peer")
    row("PCA transform 100000x50 k10", t["transform"], t["peer_transform"], None, "<= 1.0x peer")
    row("PCA fit_transform 100000x50 k10", t["fit_transform"],
        [a + b for a, b in zip(t["peer_fit"], t["peer_transform"])], t["engine"])


def bench_tsvd(ml, folder, env, rng):
    n, p, rank = 100_000, 1_000, 60
    u, _ = np.linalg.qr(rng.standard_normal((n, rank)))
    v, _ = np.linalg.qr(rng.standard_normal((p, rank)))
    x = (u * (1000.0 * 0.93 ** np.arange(rank))) @ v.T
    del u
    save(folder, "tsvd", x)
    bs.write_matrix_and_count(folder, env, "TSVD", x, 50)
    ours = ml.TruncatedSVD(50, random_state=0)
    ours.fit(x)
    peer_run(folder, "tsvd")
    dc = up_to_sign(ours.components_, np.load(os.path.join(folder, "peer_tsvd_c.npy")), 1)
    print(f"TruncatedSVD 100,000 x 1,000 -> 50: largest component difference up to sign {dc:.2e}")
    bs.require_equal(dc <= 1e-8, "components up to sign to 1e-8")
    t = ([], [], [])
    for _ in range(ROUNDS):
        t[0].append(timed(lambda: ml.TruncatedSVD(50, random_state=0).fit(x)))
        t[2].append(engine("ml/bench_ml_decomposition", "BM_TruncatedSvdFit", env))
        t[1].append(peer_run(folder, "tsvd")["fit"])
    row("TruncatedSVD fit 100000x1000 k50", *t)


def bench_nmf(ml, folder, env, rng):
    x = rng.uniform(size=(5_000, 20)) @ rng.uniform(size=(20, 500)) + rng.uniform(size=(5_000, 500))
    save(folder, "nmf", x)
    bs.write_matrix_and_count(folder, env, "NMF", x, 10)
    ours = ml.NMF(10, max_iter=200, tol=0.0, random_state=0)
    w = ours.fit_transform(x)
    err = np.linalg.norm(x - w @ ours.components_)
    peer_err = peer_run(folder, "nmf")["err"]
    print(f"NMF 5,000 x 500 k10: reconstruction error ours {err:.6g} (of our transform), peer {peer_err:.6g}")
    bs.require_equal(err <= 1.05 * peer_err, "reconstruction error within 5% of the peer's")
    t = ([], [], [])
    for _ in range(ROUNDS):
        t[0].append(timed(lambda: ml.NMF(10, max_iter=200, tol=0.0, random_state=0).fit(x)))
        t[2].append(engine("ml/bench_ml_latent", "BM_NmfFit", env))
        t[1].append(peer_run(folder, "nmf")["fit"])
    row("NMF fit 5000x500 k10", *t)


def bench_tsne(ml, folder, env, rng):
    centres = rng.standard_normal((5, 10)) * 8.0
    x = centres[rng.integers(0, 5, TSNE_ROWS)] + rng.standard_normal((TSNE_ROWS, 10))
    save(folder, "tsne", x)
    bs.write_matrix_and_count(folder, env, "TSNE", x, 1000)
    ours = ml.TSNE(2, perplexity=30.0, learning_rate=200.0, n_iter=1000, random_state=0)
    first = timed(lambda: ours.fit(x))
    peer = peer_run(folder, "tsne")
    print(f"TSNE {TSNE_ROWS} x 10: KL ours {ours.kl_divergence_:.4f} ({first:.1f} s), peer {peer['kl']:.4f} "
          f"({peer['fit']:.1f} s)")
    bs.require_equal(ours.kl_divergence_ <= 1.10 * peer["kl"], "KL divergence within 10% of the peer's")
    t = ([], [], [])
    for _ in range(ROUNDS):
        t[0].append(timed(lambda: ml.TSNE(2, 30.0, 200.0, 1000, random_state=0).fit(x)))
        t[2].append(engine("ml/bench_ml_selection", "BM_Tsne", env))
        t[1].append(peer_run(folder, "tsne")["fit"])
    row(f"TSNE fit {TSNE_ROWS}x10", *t)


def main():
    import quorvel.ml as ml

    rng = np.random.default_rng(53)
    print(f"{ROUNDS} rounds; load {os.getloadavg()[0]:.0f}", flush=True)
    with tempfile.TemporaryDirectory() as folder:
        env = {"QUORVEL_ML_OUT": folder}
        for name, fn in (("pca", bench_pca), ("tsvd", bench_tsvd), ("nmf", bench_nmf), ("tsne", bench_tsne)):
            if bs.section_wanted(name):
                fn(ml, folder, env, rng)
    print(f"load {os.getloadavg()[0]:.0f} at the end")


if __name__ == "__main__":
    main()
