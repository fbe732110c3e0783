"""The ML metrics beside sklearn.metrics, on 10^6 entries.

1. r2_score and mean_squared_error (regression), accuracy_score and
   confusion_matrix (five classes). Goal: ours at least 3x faster.
2. roc_auc_score and average_precision_score on 10^6 scores without ties.
   Goal: ours at most 1.0x the peer's time.

Before timing, every value must equal the peer's within 1e-12 (the confusion
matrix exactly); scores without ties, since the peer merges ties in
average precision and this library does not.

Each metric runs several rounds (ours: one program run per round); the
script prints the median and spread of each side and the ratio of medians.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/bench_ml_metrics.py
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

try:
    from sklearn import metrics as sk
except ImportError:
    raise SystemExit("bench_ml_metrics: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
BINARY = os.path.join(BUILD_DIR, "bench", "ml", "bench_ml_metrics")
ROUNDS = bs.rounds(5)
N = 1_000_000


def run_ours(bench, env):
    """(seconds per call, stderr) of one program run."""
    done = subprocess.run([BINARY, f"--benchmark_filter=^{bench}$", "--benchmark_format=json",
                           "--benchmark_repetitions=1"], env=dict(os.environ, **env), capture_output=True,
                          text=True, check=True)
    [run] = [b for b in json.loads(done.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
    if run.get("error_occurred"):
        raise SystemExit(f"{bench}: {run.get('error_message')}")
    return bs.seconds(run), done.stderr


def main():
    rng = np.random.default_rng(7)
    y = rng.standard_normal(N)
    pred = y + 0.3 * rng.standard_normal(N)
    labels = rng.integers(0, 5, N).astype(np.float64)
    guess = np.where(rng.random(N) < 0.7, labels, rng.integers(0, 5, N)).astype(np.float64)
    binary = (rng.random(N) < 0.3).astype(np.float64)
    scores = rng.random(N) + 0.4 * binary
    assert len(np.unique(scores)) == N, "the scores must hold no ties"

    cases = [
        ("r2_score", "BM_R2", lambda: sk.r2_score(y, pred), 3.0, "faster"),
        ("mean_squared_error", "BM_MeanSquaredError", lambda: sk.mean_squared_error(y, pred), 3.0, "faster"),
        ("accuracy_score", "BM_Accuracy", lambda: sk.accuracy_score(labels, guess), 3.0, "faster"),
        ("confusion_matrix", "BM_ConfusionMatrix", lambda: sk.confusion_matrix(labels, guess), 3.0, "faster"),
        ("roc_auc_score", "BM_RocAuc", lambda: sk.roc_auc_score(binary, scores), 1.0, "time"),
        ("average_precision_score", "BM_AveragePrecision", lambda: sk.average_precision_score(binary, scores),
         1.0, "time"),
    ]
    with tempfile.TemporaryDirectory() as tmp:
        env = {}
        for name, array in (("TRUE", y), ("PRED", pred), ("LABELS_TRUE", labels), ("LABELS_PRED", guess),
                            ("BINARY", binary), ("SCORES", scores)):
            path = os.path.join(tmp, name.lower() + ".f64")
            array.tofile(path)
            env[f"QUORVEL_ML_{name}"] = path

        for name, bench, peer, goal, kind in cases:
            ours_samples, err = [], ""
            for _ in range(ROUNDS):
                seconds, err = run_ours(bench, env)
                ours_samples.append(seconds)
            expected = peer()
            if bench == "BM_ConfusionMatrix":
                line = [x for x in err.splitlines() if x.startswith("confusion")][0]
                got = np.array([int(v) for v in line.split()[1:]]).reshape(expected.shape)
                same = np.array_equal(got, expected)
                shown = "the same matrix" if same else f"{got} vs {expected}"
            else:
                line = [x for x in err.splitlines() if x.startswith(f"value {bench}:")][0]
                got = float(line.split(":")[1])
                same = abs(got - expected) <= 1e-12 * max(1.0, abs(expected))
                shown = f"ours {got!r} / peer {expected!r}"
            print(f"{name} on {N:,} entries: {shown}")
            if not same:
                raise SystemExit(f"{name}: the values differ")
            peer_samples = bs.sample(peer, ROUNDS)
            bs.report_ms("ours", ours_samples, digits=3)
            bs.report_ms("peer sklearn.metrics", peer_samples, digits=3)
            mo, mp = statistics.median(ours_samples), statistics.median(peer_samples)
            if kind == "faster":
                print(f"   speed (peer/ours): {mp / mo:.2f}x  goal >= {goal}x  "
                      f"{bs.verdict(mp / mo >= goal, missed='MISSED')}")
            else:
                print(f"   time (ours/peer): {mo / mp:.2f}x  goal <= {goal}x  "
                      f"{bs.verdict(mo / mp <= goal, missed='MISSED')}")


if __name__ == "__main__":
    main()
