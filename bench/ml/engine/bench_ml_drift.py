"""The drift monitor and two visualiser computations beside NumPy, SciPy and
scikit-learn.

1. DriftMonitor.check of 10^6 x 10 (reference and current drawn from
   slightly different normals) beside numpy.histogram on our reference edges
   plus scipy.stats.ks_2samp(method="asymp") per column. The bin counts and
   KS statistics must be equal first (the p-values follow our own series, so
   they are not compared). Ours keeps the sorted reference; the peer sorts it
   on every call, as a Python user without a monitor would. Goal >= 2x faster.
2. roc_curve on 10^6 scores without ties beside
   sklearn.metrics.roc_curve(drop_intermediate=False); fpr and tpr equal
   first. Goal <= 0.5x the peer's time.
3. classification_report on 10^6 labels (five classes) beside
   precision_recall_fscore_support; every value equal within 1e-12 first.
   Goal <= 1.0x.

Ours runs one program run per round; each side prints its median and spread.

Run after a build (ninja -C build bench_ml_drift), with the peers unpacked:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/engine/bench_ml_drift.py
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

try:
    from scipy import stats
    from sklearn import metrics as sk
except ImportError:
    raise SystemExit("bench_ml_drift: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
BINARY = os.path.join(BUILD_DIR, "bench", "ml", "bench_ml_drift")
ROUNDS = bs.rounds(5)
N, COLS = 1_000_000, 10


def run_ours(bench, env):
    done = subprocess.run([BINARY, f"--benchmark_filter=^{bench}$", "--benchmark_format=json",
                           "--benchmark_repetitions=1"], env=dict(os.environ, **env), capture_output=True,
                          text=True, check=True)
    [run] = [b for b in json.loads(done.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
    if run.get("error_occurred"):
        raise SystemExit(f"{bench}: {run.get('error_message')}")
    return bs.seconds(run), done.stderr


def lines(err, prefix):
    return [x.split(":", 1)[1].split() for x in err.splitlines() if x.startswith(prefix)]


def compare(name, ours_samples, peer_samples, goal, kind):
    bs.report_ms("ours", ours_samples, digits=2)
    bs.report_ms("peer", peer_samples, digits=2)
    mo, mp = statistics.median(ours_samples), statistics.median(peer_samples)
    if kind == "faster":
        print(f"   speed (peer/ours): {mp / mo:.2f}x  goal >= {goal}x  {bs.verdict(mp / mo >= goal, missed='MISSED')}")
    else:
        print(f"   time (ours/peer): {mo / mp:.2f}x  goal <= {goal}x  {bs.verdict(mo / mp <= goal, missed='MISSED')}")


def main():
    rng = np.random.default_rng(11)
    ref = rng.standard_normal((N, COLS))
    cur = rng.standard_normal((N, COLS)) * 1.05 + 0.02
    binary = (rng.random(N) < 0.3).astype(np.float64)
    scores = rng.random(N) + 0.4 * binary
    assert len(np.unique(scores)) == N, "the scores must hold no ties"
    labels = rng.integers(0, 5, N).astype(np.float64)
    guess = np.where(rng.random(N) < 0.7, labels, rng.integers(0, 5, N)).astype(np.float64)

    with tempfile.TemporaryDirectory() as tmp:
        env = {"QUORVEL_ML_COLS": str(COLS), "QUORVEL_ML_OUT": tmp}
        for name, array in (("REF", ref), ("CUR", cur), ("BINARY", binary), ("SCORES", scores),
                            ("LABELS_TRUE", labels), ("LABELS_PRED", guess)):
            path = os.path.join(tmp, name.lower() + ".f64")
            np.ascontiguousarray(array).tofile(path)
            env[f"QUORVEL_ML_{name}"] = path

        # 1. drift check
        ours_samples = []
        for _ in range(ROUNDS):
            seconds, err = run_ours("BM_DriftCheck", env)
            ours_samples.append(seconds)
        # Our first and last bins also take what lies outside the reference's
        # range, so the peer's outer edges are opened to the infinities.
        edges = [np.array([-np.inf] + [float(v) for v in e[1:-1]] + [np.inf]) for e in lines(err, "edges ")]
        counts = [np.array([int(v) for v in c]) for c in lines(err, "counts ")]
        ks = [float(k[0]) for k in lines(err, "ks ")]
        columns = [np.ascontiguousarray(ref[:, c]) for c in range(COLS)]
        current = [np.ascontiguousarray(cur[:, c]) for c in range(COLS)]

        def peer_drift():
            out = []
            for c in range(COLS):
                hist, _ = np.histogram(current[c], bins=edges[c])
                out.append((hist, stats.ks_2samp(columns[c], current[c], method="asymp").statistic))
            return out

        expected = peer_drift()
        for c in range(COLS):
            # numpy's bins are [a, b), ours (a, b]: equal unless a value lies on an edge.
            if not np.array_equal(counts[c], expected[c][0]) or abs(ks[c] - expected[c][1]) > 1e-12:
                raise SystemExit(f"drift column {c}: {counts[c]} / {ks[c]} vs {expected[c][0]} / {expected[c][1]}")
        print(f"drift check {N:,} x {COLS}: bin counts and KS statistics equal")
        compare("drift", ours_samples, bs.sample(peer_drift, ROUNDS), 2.0, "faster")

        # 2. roc_curve
        ours_samples = []
        for _ in range(ROUNDS):
            seconds, _ = run_ours("BM_RocCurve", env)
            ours_samples.append(seconds)
        fpr = np.fromfile(os.path.join(tmp, "fpr.f64"))
        tpr = np.fromfile(os.path.join(tmp, "tpr.f64"))
        peer = lambda: sk.roc_curve(binary, scores, drop_intermediate=False)  # noqa: E731
        pf, pt, _ = peer()
        if not (np.array_equal(fpr, pf) and np.array_equal(tpr, pt)):
            raise SystemExit(f"roc_curve differs: {len(fpr)} / {len(pf)} points")
        print(f"roc_curve on {N:,} scores: fpr and tpr equal ({len(fpr):,} points)")
        compare("roc", ours_samples, bs.sample(peer, ROUNDS), 0.5, "time")

        # 3. classification_report
        ours_samples = []
        for _ in range(ROUNDS):
            seconds, err = run_ours("BM_ClassificationReport", env)
            ours_samples.append(seconds)
        # The benchmark function may run more than once per program run.
        got = np.array([[float(v) for v in row] for row in lines(err, "class ")][:5])
        peer = lambda: sk.precision_recall_fscore_support(labels, guess, labels=[0, 1, 2, 3, 4],  # noqa: E731
                                                          zero_division=0)
        want = np.column_stack(peer())
        if not np.allclose(got, want, rtol=0, atol=1e-12):
            raise SystemExit(f"classification_report differs:\n{got}\n{want}")
        print(f"classification_report on {N:,} labels: values equal")
        compare("report", ours_samples, bs.sample(peer, ROUNDS), 1.0, "time")


if __name__ == "__main__":
    main()
