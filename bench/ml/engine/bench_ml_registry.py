"""The model registry and the ONNX-style export beside what a scikit-learn
user writes instead:

1. A filesystem registry: register_model of an artifact with 10 MB of model
   bytes, then get of that version (FilesystemModelRegistry: the artifact
   and its metadata file each written through a synced temporary file
   renamed into place, the folder synced too) beside joblib.dump to a
   temporary file, os.replace onto the model's name and joblib.load: once
   as usually written, once synced like ours (os.fsync of the file and the
   folder). Both sides' bytes must come back identical first.
   Goal: ours at most 1.2x the peer's time.
2. export_to_onnx of a graph of 60,000 nodes beside json.dump (indent 2) of
   the same document; both files must parse to the same value first.
   Goal: ours at most 1.0x.

Rounds alternate ours and the peers; each side prints its median and spread
(lowest to highest round) and the ratio of the medians.

Run after a build (ninja -C build bench_ml_registry):
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/engine/bench_ml_registry.py [registry|onnx]
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

try:
    import joblib
    import numpy as np
except ImportError:
    raise SystemExit("bench_ml_registry: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
BINARY = os.path.join(BUILD_DIR, "bench", "ml", "bench_ml_registry")
ROUNDS = bs.rounds(5)
MODEL_BYTES = 10 * 1024 * 1024
NODES = int(os.environ.get("QUORVEL_ML_NODES", "60000"))


def ours(benchmark, env):
    done = subprocess.run([BINARY, f"--benchmark_filter=^{benchmark}/", "--benchmark_format=json"],
                          env=dict(os.environ, **env), capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"{benchmark}: exit {done.returncode}: {done.stderr.strip()}")
    [run] = [b for b in json.loads(done.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
    if run.get("error_occurred"):
        raise SystemExit(f"{benchmark}: {run.get('error_message')}")
    return bs.seconds(run)


def sync_folder(path):
    folder = os.open(os.path.dirname(path), os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(folder)
    finally:
        os.close(folder)


# ---- 1. register + load -------------------------------------------------------

def peer_round_trip(directory, payload, synced):
    os.makedirs(directory)
    path = os.path.join(directory, "price-1.joblib")
    temporary = path + ".tmp"
    joblib.dump(payload, temporary)
    if synced:
        with open(temporary, "rb+") as f:
            os.fsync(f.fileno())
    os.replace(temporary, path)
    if synced:
        sync_folder(path)
    return joblib.load(path)


def registry_part(tmp):
    payload = np.random.default_rng(3).integers(0, 256, MODEL_BYTES, dtype=np.uint8).tobytes()
    source = os.path.join(tmp, "model.bin")
    with open(source, "wb") as f:
        f.write(payload)
    times = {"ours": [], "peer": [], "peer synced": []}
    for r in range(ROUNDS):
        folder = os.path.join(tmp, f"round-{r}")
        os.makedirs(folder)
        times["ours"].append(ours("BM_RegistryRoundTrip", {"QUORVEL_ML_BYTES": source, "QUORVEL_ML_DIR": folder,
                                                           "QUORVEL_ML_OUT": folder}))
        with open(os.path.join(folder, "back.bin"), "rb") as f:
            bs.require_equal(f.read() == payload, "our registry's bytes after register + get")
        for name, synced in (("peer", False), ("peer synced", True)):
            back = []
            times[name].append(bs.timed(lambda: back.append(
                peer_round_trip(os.path.join(folder, name.replace(" ", "-")), payload, synced))))
            bs.require_equal(back[0] == payload, f"the {name}'s bytes after dump + load")
    return times


# ---- 2. the ONNX-style document ------------------------------------------------

def onnx_document(nodes):
    return {
        "graph": {
            "nodes": [{"op_type": "Mul" if i % 2 == 0 else "Add", "inputs": [f"t{i}", f"w{i}"],
                       "outputs": [f"t{i + 1}"], "attributes": {"alpha": {"Float": i / 4.0},
                                                                "axes": {"Ints": [0, i % 4]}}}
                      for i in range(nodes)],
            "inputs": [{"name": "t0", "elem_type": "DOUBLE", "shape": [-1, 20]}],
            "outputs": [{"name": f"t{nodes}", "elem_type": "DOUBLE", "shape": [-1, 1]}],
            "initializers": {"w0": {"data": [0.5] * 20, "shape": [20]}},
        },
        "metadata": {"model_name": "bench", "model_version": 1, "producer": "quorvel-ml", "opset_version": 13},
    }


def peer_dump(document, path, synced):
    target = path + ".tmp" if synced else path
    with open(target, "w", encoding="utf-8") as f:
        json.dump(document, f, indent=2)
        if synced:
            f.flush()
            os.fsync(f.fileno())
    if synced:
        os.replace(target, path)
        sync_folder(path)


def onnx_part(tmp):
    document = onnx_document(NODES)
    times = {"ours": [], "peer": [], "peer synced": []}
    for r in range(ROUNDS):
        times["ours"].append(ours("BM_OnnxExport", {"QUORVEL_ML_OUT": tmp, "QUORVEL_ML_NODES": str(NODES)}))
        times["peer"].append(bs.timed(lambda: peer_dump(document, os.path.join(tmp, "peer.json"), False)))
        times["peer synced"].append(bs.timed(lambda: peer_dump(document, os.path.join(tmp, "peer-synced.json"), True)))
    with open(os.path.join(tmp, "model.onnx"), encoding="utf-8") as f:
        mine = json.load(f)
    for name in ("peer.json", "peer-synced.json"):
        with open(os.path.join(tmp, name), encoding="utf-8") as f:
            bs.require_equal(mine == json.load(f), f"our document and {name}, parsed")
    print(f"   our document {os.path.getsize(os.path.join(tmp, 'model.onnx')):,} bytes, "
          f"the peer's {os.path.getsize(os.path.join(tmp, 'peer.json')):,}")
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
        if bs.section_wanted("registry"):
            print(f"1. registry register + get, {MODEL_BYTES // (1024 * 1024)} MB of model bytes in {directory} "
                  f"(peer: joblib.dump + os.replace + joblib.load; goal: ours <= 1.2x)")
            report(registry_part(tmp), 1.2)
        if bs.section_wanted("onnx"):
            print(f"2. export_to_onnx of {NODES:,} nodes (peer: json.dump, indent 2; goal: ours <= 1.0x)")
            report(onnx_part(tmp), 1.0)


if __name__ == "__main__":
    main()
