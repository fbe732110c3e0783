"""The filesystem feature store beside what a scikit-learn user writes
instead (scikit-learn has no feature store):

1. save + load of a 10^6 x 20 float64 matrix with its metadata
   (FilesystemFeatureStore: features.bin and metadata.json each written
   through a synced temporary file in a hidden version folder, which is
   renamed to v<n>, the set's folder synced) beside numpy.save of the
   matrix and json.dump of the metadata into v<n>, then numpy.load and
   json.load: once as usually written, once synced like ours (each file
   fsynced, written in a hidden folder renamed into place, both folders
   fsynced). The matrix must come back bit-identical on both sides first.
   Goal: ours at most 1.2x the peer's time.
2. 1,000 unversioned saves of a 100 x 10 set to one name (the peer counts
   its versions itself, as ours keeps its index), as usually written and
   synced. The last version must read back bit-identical first.
   Goal: ours at most 1.0x.

Ours durably writes every save; the unsynced peer leaves its files in the
page cache, so only the synced peer does the same work.

Rounds alternate ours and the peers; each side prints its median and spread
(lowest to highest round) and the ratio of the medians.

Run after a build (ninja -C build bench_ml_feature_store):
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/engine/bench_ml_feature_store.py [roundtrip|small]
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

try:
    import numpy as np
except ImportError:
    raise SystemExit("bench_ml_feature_store: numpy is missing; run with /usr/bin/python3 and "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
BINARY = os.path.join(BUILD_DIR, "bench", "ml", "bench_ml_feature_store")
ROUNDS = bs.rounds(5)
ROWS, COLS = 1_000_000, 20
SMALL_ROWS, SMALL_COLS = 100, 10
SAVES = int(os.environ.get("QUORVEL_ML_SAVES", "1000"))


def ours(benchmark, env):
    done = subprocess.run([BINARY, f"--benchmark_filter=^{benchmark}/", "--benchmark_format=json"],
                          env=dict(os.environ, **env), capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"{benchmark}: exit {done.returncode}: {done.stderr.strip()}")
    [run] = [b for b in json.loads(done.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
    if run.get("error_occurred"):
        raise SystemExit(f"{benchmark}: {run.get('error_message')}")
    return run


def metadata_of(x):
    now = time.time_ns()
    return {"feature_names": [f"f{j}" for j in range(x.shape[1])],
            "created_at": {"secs_since_epoch": now // 10**9, "nanos_since_epoch": 0},
            "row_count": x.shape[0], "col_count": x.shape[1], "source": "bench", "pipeline_hash": None}


def sync_folder(path):
    folder = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(folder)
    finally:
        os.close(folder)


def peer_save(set_dir, version, x, metadata, synced):
    """The user's save: v<n>/features.npy and v<n>/metadata.json."""
    final = os.path.join(set_dir, f"v{version}")
    target = os.path.join(set_dir, f".v{version}.tmp") if synced else final
    os.makedirs(target)
    with open(os.path.join(target, "features.npy"), "wb") as f:
        np.save(f, x)
        if synced:
            f.flush()
            os.fsync(f.fileno())
    with open(os.path.join(target, "metadata.json"), "w", encoding="utf-8") as f:
        json.dump(metadata, f, indent=2)
        if synced:
            f.flush()
            os.fsync(f.fileno())
    if synced:
        sync_folder(target)
        os.rename(target, final)
        sync_folder(set_dir)


def peer_load(set_dir, version):
    folder = os.path.join(set_dir, f"v{version}")
    x = np.load(os.path.join(folder, "features.npy"))
    with open(os.path.join(folder, "metadata.json"), encoding="utf-8") as f:
        return x, json.load(f)


def same_bits(a, b):
    return a.shape == b.shape and a.tobytes() == b.tobytes()


def write_input(tmp, name, x):
    path = os.path.join(tmp, f"{name}.f64")
    np.ascontiguousarray(x, dtype=np.float64).tofile(path)
    return path


# ---- 1. save + load of 10^6 x 20 -------------------------------------------------

def roundtrip_part(tmp):
    x = np.random.default_rng(5).standard_normal((ROWS, COLS))
    x[0, :4] = [-0.0, np.inf, 5e-324, np.nan]  # every bit pattern kept, not just the usual ones
    metadata = metadata_of(x)
    source = write_input(tmp, "x", x)
    times = {name: [] for name in ("ours", "peer", "peer synced")}
    split = {name: ([], []) for name in times}
    for r in range(ROUNDS):
        folder = os.path.join(tmp, f"round-{r}")
        os.makedirs(folder)
        run = ours("BM_FeatureStoreRoundTrip", {"QUORVEL_ML_X": source, "QUORVEL_ML_SHAPE": f"{ROWS} {COLS}",
                                                "QUORVEL_ML_DIR": folder, "QUORVEL_ML_OUT": folder})
        times["ours"].append(bs.seconds(run))
        split["ours"][0].append(run["save_s"])
        split["ours"][1].append(run["load_s"])
        back = np.fromfile(os.path.join(folder, "back.f64"), dtype=np.float64).reshape(ROWS, COLS)
        bs.require_equal(same_bits(back, x), "our matrix after save + load, bit for bit")
        del back
        for name, synced in (("peer", False), ("peer synced", True)):
            set_dir = os.path.join(folder, name.replace(" ", "-"), "features")
            start = time.perf_counter()
            os.makedirs(set_dir)
            peer_save(set_dir, 1, x, metadata, synced)
            saved = time.perf_counter()
            got, got_metadata = peer_load(set_dir, 1)
            done = time.perf_counter()
            times[name].append(done - start)
            split[name][0].append(saved - start)
            split[name][1].append(done - saved)
            bs.require_equal(same_bits(got, x) and got_metadata == metadata,
                             f"the {name}'s matrix and metadata after save + load")
            del got
        shutil.rmtree(folder)
    for name, (saves, loads) in split.items():
        print(f"   {name}: save {statistics.median(saves) * 1000:.1f} ms, load {statistics.median(loads) * 1000:.1f} ms")
    return times


# ---- 2. 1,000 small saves --------------------------------------------------------

def small_part(tmp):
    x = np.random.default_rng(6).standard_normal((SMALL_ROWS, SMALL_COLS))
    metadata = metadata_of(x)
    source = write_input(tmp, "small", x)
    times = {name: [] for name in ("ours", "peer", "peer synced")}
    for r in range(ROUNDS):
        folder = os.path.join(tmp, f"small-round-{r}")
        os.makedirs(folder)
        run = ours("BM_FeatureStoreSmallSaves", {"QUORVEL_ML_SMALL_X": source,
                                                 "QUORVEL_ML_SMALL_SHAPE": f"{SMALL_ROWS} {SMALL_COLS}",
                                                 "QUORVEL_ML_SAVES": str(SAVES), "QUORVEL_ML_DIR": folder,
                                                 "QUORVEL_ML_OUT": folder})
        times["ours"].append(bs.seconds(run))
        back = np.fromfile(os.path.join(folder, "small.f64"), dtype=np.float64).reshape(SMALL_ROWS, SMALL_COLS)
        bs.require_equal(int(run["last_version"]) == SAVES and same_bits(back, x),
                         f"our version {SAVES} after {SAVES:,} saves, bit for bit")
        for name, synced in (("peer", False), ("peer synced", True)):
            set_dir = os.path.join(folder, name.replace(" ", "-"), "small")

            def saves():
                os.makedirs(set_dir)
                for version in range(1, SAVES + 1):
                    peer_save(set_dir, version, x, metadata, synced)

            times[name].append(bs.timed(saves))
            got, _ = peer_load(set_dir, SAVES)
            bs.require_equal(same_bits(got, x), f"the {name}'s version {SAVES}, bit for bit")
        shutil.rmtree(folder)
    return times


def report(times, goal):
    med = bs.report_ms("ours", times["ours"], digits=1)
    for name in ("peer", "peer synced"):
        bs.report_ms(name, times[name], ours=med, digits=1)
    for name in ("peer", "peer synced"):
        ratio = med / statistics.median(times[name])
        print(f"   time (ours/{name}): {ratio:.2f}x  goal <= {goal}x  {bs.verdict(ratio <= goal, missed='MISSED')}")


def main():
    directory = os.environ.get("QUORVEL_ML_BENCH_DIR", os.path.join(BUILD_DIR, "ml-bench"))
    os.makedirs(directory, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=directory) as tmp:
        if bs.section_wanted("roundtrip"):
            print(f"1. feature store save + load of {ROWS:,} x {COLS} float64 in {directory} "
                  f"(peer: numpy.save + json.dump, numpy.load + json.load; goal: ours <= 1.2x)")
            report(roundtrip_part(tmp), 1.2)
        if bs.section_wanted("small"):
            print(f"2. {SAVES:,} unversioned saves of {SMALL_ROWS} x {SMALL_COLS} to one set "
                  f"(peer: the same in Python; goal: ours <= 1.0x)")
            report(small_part(tmp), 1.0)


if __name__ == "__main__":
    main()
