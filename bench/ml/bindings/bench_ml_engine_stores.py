"""The feature store, the model registry and data profiling called from
Python, beside the user's own Python and beside the engine's own figure
(its C++ benchmark program), in one run with alternating rounds:

1. FeatureStore(dir).save + load of 10^6 x 20 beside numpy.save +
   json.dump + numpy.load with the same syncs (files fsynced, a hidden
   folder renamed into place, both folders fsynced), and beside
   BM_FeatureStoreRoundTrip. Both matrices must come back bit-identical
   first. Goal: at most 1.2x the synced peer, within 2% of the engine's.
2. ModelRegistry(dir).register + get of 10 MB of model bytes beside
   joblib.dump + os.replace + joblib.load synced, and beside
   BM_RegistryRoundTrip. Bytes identical first. Goal: at most 1.2x the
   synced peer, within 2% of the engine's.
3. data_profile of 10^6 x 20 beside the numpy/scipy.stats statistics of
   bench/ml/bench_ml_profiling.py, and beside its BM_Profile; the
   quartiles, mean and std of every column equal the peer's within 1e-12
   first. Goal: at most 1.0x the peer, within 2% of the engine's.

The peers' code and the engine programs are those of bench/ml/engine/ and
bench/ml/bench_ml_profiling.py, loaded from their files.

Run after a build (ninja -C build bench_ml_feature_store bench_ml_registry
bench_ml_profiling), with the peers unpacked by the shared script:
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/bindings/bench_ml_engine_stores.py [features|registry|profile]
"""
import importlib.util
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", ".."))
import bench_support as bs  # noqa: E402

try:
    import numpy as np

    import quorvel.ml as ml
except ImportError:
    raise SystemExit("bench_ml_engine_stores: run with PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")


def load(name, *parts):
    spec = importlib.util.spec_from_file_location(name, os.path.join(HERE, "..", *parts))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


ROUNDS = bs.rounds(5)


def summary(name, times, base):
    med = statistics.median(times)
    print(f"   {name:<28} {med * 1000:9.1f} ms  [{min(times) * 1000:.1f} .. {max(times) * 1000:.1f}]"
          + (f"  {med / statistics.median(base):5.2f}x" if base is not None else ""))


def report(title, times, peer_name, goal):
    print(title)
    summary("ours (from Python)", times["ours"], None)
    for name, samples in times.items():
        if name != "ours":
            summary(name, samples, None)
    ratio = statistics.median(times["ours"]) / statistics.median(times[peer_name])
    engine = statistics.median(times["ours"]) / statistics.median(times["engine"]) - 1
    print(f"   ours / {peer_name}: {ratio:.2f}x (goal <= {goal}x: {bs.verdict(ratio <= goal)}); "
          f"ours vs the engine: {engine * 100:+.1f}% (goal within 2%: {bs.verdict(abs(engine) <= 0.02)})")


def features_part(tmp):
    fsb = load("bench_ml_feature_store", "engine", "bench_ml_feature_store.py")
    x = np.random.default_rng(5).standard_normal((fsb.ROWS, fsb.COLS))
    x[0, :4] = [-0.0, np.inf, 5e-324, np.nan]
    metadata = fsb.metadata_of(x)
    names = metadata["feature_names"]
    source = fsb.write_input(tmp, "x", x)
    times = {"ours": [], "peer synced": [], "engine": []}
    for r in range(ROUNDS):
        folder = os.path.join(tmp, f"round-{r}")
        os.makedirs(folder)
        start = time.perf_counter()
        store = ml.FeatureStore(os.path.join(folder, "ours"))
        v = store.save("features", x, names, source="bench")
        back, _ = store.load("features", v)
        times["ours"].append(time.perf_counter() - start)
        bs.require_equal(fsb.same_bits(back, x), "our matrix after save + load from Python, bit for bit")
        del back
        set_dir = os.path.join(folder, "peer", "features")
        start = time.perf_counter()
        os.makedirs(set_dir)
        fsb.peer_save(set_dir, 1, x, metadata, True)
        got, _ = fsb.peer_load(set_dir, 1)
        times["peer synced"].append(time.perf_counter() - start)
        bs.require_equal(fsb.same_bits(got, x), "the peer's matrix after save + load")
        del got
        engine_dir = os.path.join(folder, "engine")
        os.makedirs(engine_dir)
        run = fsb.ours("BM_FeatureStoreRoundTrip", {"QUORVEL_ML_X": source, "QUORVEL_ML_SHAPE": f"{fsb.ROWS} {fsb.COLS}",
                                                    "QUORVEL_ML_DIR": engine_dir, "QUORVEL_ML_OUT": engine_dir})
        times["engine"].append(bs.seconds(run))
        shutil.rmtree(folder)
    report(f"FeatureStore save + load, {fsb.ROWS:,} x {fsb.COLS}", times, "peer synced", 1.2)


def registry_part(tmp):
    rb = load("bench_ml_registry", "engine", "bench_ml_registry.py")
    payload = np.random.default_rng(3).integers(0, 256, rb.MODEL_BYTES, dtype=np.uint8).tobytes()
    source = os.path.join(tmp, "model.bin")
    with open(source, "wb") as f:
        f.write(payload)
    artifact = {"algorithm_name": "RandomForestRegressor", "version": 1,
                "metadata": {"n_samples": 100_000, "n_features": 20, "fit_time_secs": 0.0}, "model_bytes": payload}
    times = {"ours": [], "peer synced": [], "engine": []}
    for r in range(ROUNDS):
        folder = os.path.join(tmp, f"round-{r}")
        os.makedirs(folder)
        start = time.perf_counter()
        reg = ml.ModelRegistry(os.path.join(folder, "ours"))
        entry = reg.get("price", reg.register("price", artifact))
        times["ours"].append(time.perf_counter() - start)
        bs.require_equal(bytes(entry["artifact"]["model_bytes"]) == payload, "our bytes after register + get")
        del entry
        back = []
        times["peer synced"].append(bs.timed(lambda: back.append(
            rb.peer_round_trip(os.path.join(folder, "peer"), payload, True))))
        bs.require_equal(back[0] == payload, "the peer's bytes after dump + load")
        times["engine"].append(rb.ours("BM_RegistryRoundTrip", {"QUORVEL_ML_BYTES": source, "QUORVEL_ML_DIR": folder,
                                                                "QUORVEL_ML_OUT": folder}))
        shutil.rmtree(folder)
    report("ModelRegistry register + get, 10 MB", times, "peer synced", 1.2)


def profile_part(tmp):
    pb = load("bench_ml_profiling", "bench_ml_profiling.py")
    x = pb.make_matrix()
    xt = np.ascontiguousarray(x.T)
    path = os.path.join(tmp, "x.f64")
    x.tofile(path)
    env = {"QUORVEL_ML_PROFILE_X": path, "QUORVEL_ML_PROFILE_ROWS": str(pb.N), "QUORVEL_ML_PROFILE_COLS": str(pb.C)}
    got = ml.data_profile(x)
    q, mean, std, _, _, _ = pb.peer(xt)
    same = all(pb.close(col[name], want)
               for j, col in enumerate(got["columns"])
               for name, want in (("q25", q[0, j]), ("median", q[1, j]), ("q75", q[2, j]), ("mean", mean[j]),
                                  ("std", std[j])))
    bs.require_equal(same, f"data_profile's quartiles, mean and std of {pb.C} columns beside the peer, within 1e-12")
    times = {"ours": [], "peer numpy + scipy": [], "engine": []}
    for _ in range(ROUNDS):
        times["ours"].append(bs.timed(lambda: ml.data_profile(x)))
        times["peer numpy + scipy"].append(bs.timed(lambda: pb.peer(xt)))
        times["engine"].append(pb.run_ours("BM_Profile", env))
    report(f"data_profile, {pb.N:,} x {pb.C}", times, "peer numpy + scipy", 1.0)


def main():
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores; {ROUNDS} rounds")
    with tempfile.TemporaryDirectory(dir=os.environ.get("QUORVEL_BENCH_TMP")) as tmp:
        for name, part in (("features", features_part), ("registry", registry_part), ("profile", profile_part)):
            if bs.section_wanted(name):
                part(tmp)
    print(f"load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
