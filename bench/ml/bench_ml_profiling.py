"""Data profiling beside numpy and scipy.stats, on 10^6 rows x 20 columns.

The matrix: 14 normal columns of different scales and shapes (two skewed),
3 integer-coded categorical columns, 2 Boolean columns and one column of a
few repeated values, without NaN (numpy's quantiles and scipy's ranks give
NaN where this library skips or ranks a missing value, so they would not
compare).

Peer: per column np.quantile at 0.25/0.5/0.75, np.mean, np.std,
scipy.stats.skew and scipy.stats.kurtosis (population forms, excess
kurtosis), and scipy.stats.spearmanr of the whole matrix.

Before timing, every figure of our profile (quartiles, mean, std, skewness,
kurtosis, Spearman) must equal the peer's within 1e-12 (relative to
max(1, |value|)).

Figures: our whole profile (which also counts distinct values and
duplicate rows, and makes Pearson, densities, associations, scatter pairs
and alerts), and our computation of only the peer's statistics, each
against the peer. Goal: the whole profile at most 1.0x the peer's time.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/bench_ml_profiling.py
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
    from scipy import stats
except ImportError:
    raise SystemExit("bench_ml_profiling: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
BINARY = os.path.join(BUILD_DIR, "bench", "ml", "bench_ml_profiling")
ROUNDS = bs.rounds(5)
N = int(os.environ.get("QUORVEL_BENCH_PROFILE_ROWS", "1000000"))
C = 20


def make_matrix():
    rng = np.random.default_rng(12)
    cols = []
    for j in range(12):
        cols.append(rng.standard_normal(N) * (j + 1) + j)
    cols.append(rng.exponential(2.0, N))
    cols.append(rng.lognormal(0.0, 0.7, N))
    for k in (3, 5, 7):
        cols.append(rng.integers(0, k, N).astype(np.float64))
    cols.append((rng.random(N) < 0.3).astype(np.float64))
    cols.append((rng.random(N) < 0.05).astype(np.float64))
    cols.append(np.round(rng.standard_normal(N), 1))
    return np.ascontiguousarray(np.stack(cols, axis=1))


def peer(xt):
    """On the columns laid out contiguously (xt is the transpose, C order):
    the peer's fastest layout, and its pairwise sums along contiguous rows
    are its most accurate (down the columns of x they add naively and miss
    the exact kurtosis of a three-valued column by 4e-12)."""
    q = np.quantile(xt, [0.25, 0.5, 0.75], axis=1)
    mean = xt.mean(axis=1)
    std = xt.std(axis=1)
    skew = stats.skew(xt, axis=1)
    kurt = stats.kurtosis(xt, axis=1)
    rho = stats.spearmanr(xt, axis=1).correlation
    return q, mean, std, skew, kurt, rho


def run_ours(bench, env):
    done = subprocess.run([BINARY, f"--benchmark_filter=^{bench}$", "--benchmark_format=json",
                           "--benchmark_repetitions=1", "--benchmark_min_time=0.01"],
                          env=dict(os.environ, **env), capture_output=True, text=True, check=True)
    [run] = [b for b in json.loads(done.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
    if run.get("error_occurred"):
        raise SystemExit(f"{bench}: {run.get('error_message')}")
    return bs.seconds(run)


def close(a, b):
    return abs(a - b) <= 1e-12 * max(1.0, abs(b))


def main():
    x = make_matrix()
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "x.f64")
        out = os.path.join(tmp, "figures.txt")
        x.tofile(path)
        env = {"QUORVEL_ML_PROFILE_X": path, "QUORVEL_ML_PROFILE_ROWS": str(N), "QUORVEL_ML_PROFILE_COLS": str(C),
               "QUORVEL_ML_PROFILE_OUT": out}
        ours_profile = [run_ours("BM_Profile", env) for _ in range(ROUNDS)]
        with open(out) as f:
            lines = [[float(v) for v in line.split()] for line in f]
        env.pop("QUORVEL_ML_PROFILE_OUT")
        ours_same = [run_ours("BM_SameStatistics", env) for _ in range(ROUNDS)]

    xt = np.ascontiguousarray(x.T)
    q, mean, std, skew, kurt, rho = peer(xt)
    worst, compared = 0.0, 0
    for j in range(C):
        got = lines[j]
        want = [q[0, j], q[1, j], q[2, j], mean[j], std[j], skew[j], kurt[j]]
        for name, a, b in zip(("q25", "median", "q75", "mean", "std", "skewness", "kurtosis"), got, want):
            compared += 1
            worst = max(worst, abs(a - b) / max(1.0, abs(b)))
            if not close(a, b):
                raise SystemExit(f"column {j} {name}: ours {a!r} / peer {b!r}")
    for i in range(C):
        for j in range(C):
            compared += 1
            a, b = lines[C + i][j], rho[i, j]
            worst = max(worst, abs(a - b) / max(1.0, abs(b)))
            if not close(a, b):
                raise SystemExit(f"Spearman ({i}, {j}): ours {a!r} / peer {b!r}")
    print(f"profile of {N:,} x {C}: {compared} figures equal to the peer's "
          f"(largest difference {worst:.1e})")

    peer_samples = []
    for _ in range(ROUNDS):
        t = time.perf_counter()
        peer(xt)
        peer_samples.append(time.perf_counter() - t)
    bs.report_ms("ours: whole profile", ours_profile, digits=1)
    bs.report_ms("ours: the peer's statistics only", ours_same, digits=1)
    bs.report_ms("peer numpy + scipy.stats", peer_samples, digits=1)
    mp = statistics.median(peer_samples)
    whole = statistics.median(ours_profile) / mp
    same = statistics.median(ours_same) / mp
    print(f"   time (ours/peer), whole profile:      {whole:.2f}x  goal <= 1.0x  "
          f"{bs.verdict(whole <= 1.0, missed='MISSED')}")
    print(f"   time (ours/peer), same statistics:    {same:.2f}x")


if __name__ == "__main__":
    main()
