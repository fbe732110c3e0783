"""The ML core's input check and model artifact beside scikit-learn.

1. check_finite over 10^7 float64 entries (10^6 x 10, all finite) beside
   sklearn.utils.assert_all_finite on the same array. Both must give the
   same verdict first, on the finite array and on one with a NaN near the
   end. Goal: ours at most 1.0x the peer's time.
2. A model artifact with 10 MB of model bytes saved and loaded back
   (ModelArtifact::save, which syncs the file and its directory, then
   ModelArtifact::load) beside joblib.dump and joblib.load of the same bytes,
   in the same directory; both must give the bytes back identical. Goal:
   ours at most 1.2x the peer's time.

Each part runs several rounds and prints the median and spread (lowest to
highest round) of each side and the ratio of the medians.

Run after a build, with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/bench_ml_core.py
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
    import joblib
    from sklearn.utils import assert_all_finite
except ImportError:
    raise SystemExit("bench_ml_core: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
BINARY = os.path.join("ml", "bench_ml_core")
ROUNDS = bs.rounds(7)
ROWS, COLS = 1_000_000, 10
MODEL_BYTES = 10 * 1024 * 1024


def ours(filter_, env, rounds=ROUNDS):
    """One timed round per run of the program, and its stderr."""
    out, err = [], ""
    for _ in range(rounds):
        done = subprocess.run([os.path.join(BUILD_DIR, "bench", BINARY), f"--benchmark_filter=^{filter_}$",
                               "--benchmark_format=json", "--benchmark_repetitions=1"],
                              env=dict(os.environ, **env), capture_output=True, text=True, check=True)
        [run] = [b for b in json.loads(done.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
        if run.get("error_occurred"):
            raise SystemExit(f"{filter_}: {run.get('error_message')}")
        out.append(bs.seconds(run))
        err = done.stderr
    return out, err


def peer_verdict(x):
    try:
        assert_all_finite(x)
        return "pass"
    except ValueError as e:
        return str(e)


def check_finite_part(tmp):
    rng = np.random.default_rng(1)
    x = rng.standard_normal((ROWS, COLS))
    path = os.path.join(tmp, "matrix.f64")
    env = {"QUORVEL_ML_MATRIX": path, "QUORVEL_ML_COLS": str(COLS)}

    # Same verdict first: a NaN near the end, then the finite array.
    bad = x.copy()
    bad[ROWS - 2, 3] = np.nan
    bad.tofile(path)
    _, err = ours("BM_CheckFinite", env, rounds=1)
    ours_bad = err.strip().splitlines()[-1]
    peer_bad = peer_verdict(bad)
    print(f"   verdict with a NaN: ours '{ours_bad}' / peer '{peer_bad}'")
    assert "NaN" in ours_bad and "NaN" in peer_bad, "the two disagree on the NaN array"

    x.tofile(path)
    ours_times, err = ours("BM_CheckFinite", env)
    ours_ok = err.strip().splitlines()[-1]
    peer_ok = peer_verdict(x)
    print(f"   verdict on the finite array: ours '{ours_ok}' / peer '{peer_ok}'")
    assert ours_ok == "verdict: pass" and peer_ok == "pass", "the two disagree on the finite array"
    os.unlink(path)

    peer_times = []
    for _ in range(ROUNDS):
        t = time.perf_counter()
        assert_all_finite(x)
        peer_times.append(time.perf_counter() - t)
    return ours_times, peer_times


def artifact_part(tmp):
    payload = np.random.default_rng(2).integers(0, 256, MODEL_BYTES, dtype=np.uint8).tobytes()
    path = os.path.join(tmp, "model.bin")
    with open(path, "wb") as f:
        f.write(payload)
    ours_times, _ = ours("BM_ArtifactRoundTrip", {"QUORVEL_ML_BYTES": path, "QUORVEL_ML_DIR": tmp})

    target = os.path.join(tmp, "peer.joblib")
    peer_times = []
    for _ in range(ROUNDS):
        t = time.perf_counter()
        joblib.dump(payload, target)
        back = joblib.load(target)
        peer_times.append(time.perf_counter() - t)
        assert back == payload, "joblib did not give the bytes back identical"
    return ours_times, peer_times


def main():
    directory = os.environ.get("QUORVEL_ML_BENCH_DIR", os.path.join(BUILD_DIR, "ml-bench"))
    os.makedirs(directory, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=directory) as tmp:
        print(f"1. check_finite, {ROWS:,} x {COLS} float64 (goal: ours <= 1.0x the peer's time)")
        o, p = check_finite_part(tmp)
        bs.report_ms("ours  check_finite", o, digits=2)
        bs.report_ms("peer  sklearn.utils.assert_all_finite", p, digits=2)
        ratio = statistics.median(o) / statistics.median(p)
        print(f"   time (ours/peer): {ratio:.2f}x  {bs.verdict(ratio <= 1.0, missed='MISSED')}")

        print(f"2. artifact save + load, {MODEL_BYTES // (1024 * 1024)} MB of model bytes in {directory} "
              "(goal: ours <= 1.2x the peer's time)")
        o, p = artifact_part(tmp)
        bs.report_ms("ours  ModelArtifact save + load", o, digits=2)
        bs.report_ms("peer  joblib.dump + joblib.load", p, digits=2)
        ratio = statistics.median(o) / statistics.median(p)
        print(f"   time (ours/peer): {ratio:.2f}x  {bs.verdict(ratio <= 1.2, missed='MISSED')}")


if __name__ == "__main__":
    main()
