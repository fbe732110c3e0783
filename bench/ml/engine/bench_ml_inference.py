"""The inference server beside scikit-learn and numpy:

1. A cache hit: predict of 1,000 x 20 rows that the server has cached, from
   a RandomForestRegressor of 100 trees, beside the peer's
   RandomForestRegressor(n_estimators=100, random_state=1).predict of the
   same rows (each side's forest fitted on the same 5,000 x 20 rows, every
   feature a split candidate). The served predictions must equal our
   forest's own, bit for bit, first. Goal: ours at most 0.1x the time.
2. Hits from 16 threads on one server beside one thread's.
   Goal: at least 8x one thread's throughput.
3. A miss: the rows through a linear model (its cached predictions dropped
   before every call) beside numpy X @ w + b with the same w and b, equal
   to 1e-12 first. Goal: ours at most 1.5x.

Rounds alternate ours and the peers; each side prints its median and spread
(lowest to highest round) and the ratio of the medians.

Run after a build (ninja -C build bench_ml_inference):
  PYTHONPATH=python:$(../shared/tools/ml-peers.sh) /usr/bin/python3 bench/ml/engine/bench_ml_inference.py
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

try:
    import numpy as np
    from sklearn.ensemble import RandomForestRegressor
except ImportError:
    raise SystemExit("bench_ml_inference: the peers are missing; run with "
                     "PYTHONPATH=python:$(../shared/tools/ml-peers.sh)")

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
BINARY = os.path.join(BUILD_DIR, "bench", "ml", "bench_ml_inference")
ROUNDS = bs.rounds(3)
TRAIN, ROWS, COLS = 5_000, 1_000, 20
THREADS = 16


def target(x):
    return np.sin(x[:, 0]) * 3 + x[:, 1] ** 2 + x[:, 2:].sum(axis=1) * 0.5


def inputs(tmp):
    rng = np.random.default_rng(7)
    train = rng.standard_normal((TRAIN, COLS))
    y = target(train) + rng.standard_normal(TRAIN) * 0.1
    rows = rng.standard_normal((ROWS, COLS))
    coef = np.append(rng.standard_normal(COLS), 0.75)
    files = {}
    for name, values in (("train_x", train), ("train_y", y), ("rows", rows), ("coef", coef)):
        files[name] = os.path.join(tmp, f"{name}.f64")
        np.ascontiguousarray(values, dtype=np.float64).tofile(files[name])
    env = {"QUORVEL_ML_OUT": tmp,
           "QUORVEL_ML_TRAIN_X": files["train_x"], "QUORVEL_ML_TRAIN_SHAPE": f"{TRAIN} {COLS}",
           "QUORVEL_ML_TRAIN_Y": files["train_y"],
           "QUORVEL_ML_ROWS_X": files["rows"], "QUORVEL_ML_ROWS_SHAPE": f"{ROWS} {COLS}",
           "QUORVEL_ML_COEF": files["coef"]}
    return train, y, rows, coef, env


def ours(env):
    done = subprocess.run([BINARY, "--benchmark_format=json"], env=dict(os.environ, **env),
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"bench_ml_inference: exit {done.returncode}: {done.stderr.strip()}")
    out = {}
    for b in json.loads(done.stdout)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        if b.get("error_occurred"):
            raise SystemExit(f"{b['name']}: {b.get('error_message')}")
        name = b["name"].split("/")[0]
        if name == "BM_CacheHitThreads":
            out[f"rate{b['threads']}"] = b["items_per_second"]
        else:
            out[name] = bs.seconds(b)
    return out


def per_call(fn, calls):
    start = time.perf_counter()
    for _ in range(calls):
        fn()
    return (time.perf_counter() - start) / calls


def r2(y, p):
    return 1 - float(((y - p) ** 2).sum() / ((y - y.mean()) ** 2).sum())


def main():
    directory = os.environ.get("QUORVEL_ML_BENCH_DIR", os.path.join(BUILD_DIR, "ml-bench"))
    os.makedirs(directory, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=directory) as tmp:
        train, y, rows, coef, env = inputs(tmp)
        forest = RandomForestRegressor(n_estimators=100, random_state=1).fit(train, y)
        w, b = coef[:-1], coef[-1]
        times = {"hit": [], "forest": [], "miss": [], "numpy": [], "rate1": [], f"rate{THREADS}": []}
        for r in range(ROUNDS):
            got = ours(env)
            times["hit"].append(got["BM_CacheHit"])
            times["miss"].append(got["BM_LinearMiss"])
            times["rate1"].append(got["rate1"])
            times[f"rate{THREADS}"].append(got[f"rate{THREADS}"])
            times["forest"].append(per_call(lambda: forest.predict(rows), 5))
            times["numpy"].append(per_call(lambda: rows @ w + b, 2_000))
            if r == 0:
                served = np.fromfile(os.path.join(tmp, "served.f64"))
                own = np.fromfile(os.path.join(tmp, "forest.f64"))
                bs.require_equal(served.tobytes() == own.tobytes(), "the served predictions and our forest's own")
                truth = target(rows)
                print(f"   R^2 on the rows against the noiseless target: ours {r2(truth, own):.4f}, "
                      f"peer {r2(truth, forest.predict(rows)):.4f}")
                linear = np.fromfile(os.path.join(tmp, "linear.f64"))
                bs.require_equal(np.allclose(linear, rows @ w + b, rtol=1e-12, atol=1e-12),
                                 "the linear miss and X @ w + b, to 1e-12")
        print(f"1. cache hit, {ROWS:,} x {COLS} (peer: RandomForestRegressor(n_estimators=100).predict; "
              f"goal: ours <= 0.1x)")
        med = bs.report_ms("ours  InferenceServer.predict (hit)", times["hit"], digits=3)
        bs.report_ms("peer  RandomForestRegressor.predict", times["forest"], ours=med, digits=3)
        ratio = med / statistics.median(times["forest"])
        print(f"   time (ours/peer): {ratio:.4f}x  {bs.verdict(ratio <= 0.1, missed='MISSED')}")
        one, many = statistics.median(times["rate1"]), statistics.median(times[f"rate{THREADS}"])
        print(f"2. hits from {THREADS} threads on one server (goal: >= 8x one thread's throughput)")
        print(f"   1 thread {one:,.0f} hits/s [{min(times['rate1']):,.0f}-{max(times['rate1']):,.0f}], "
              f"{THREADS} threads {many:,.0f} hits/s [{min(times[f'rate{THREADS}']):,.0f}-"
              f"{max(times[f'rate{THREADS}']):,.0f}] (load {os.getloadavg()[0]:.0f})")
        print(f"   throughput ({THREADS} threads / 1): {many / one:.2f}x  {bs.verdict(many / one >= 8, missed='MISSED')}")
        print(f"3. miss through a linear model, {ROWS:,} x {COLS} (peer: numpy X @ w + b; goal: ours <= 1.5x)")
        med = bs.report_ms("ours  InferenceServer.predict (miss)", times["miss"], digits=4)
        bs.report_ms("peer  X @ w + b", times["numpy"], ours=med, digits=4)
        ratio = med / statistics.median(times["numpy"])
        print(f"   time (ours/peer): {ratio:.2f}x  {bs.verdict(ratio <= 1.5, missed='MISSED')}")


if __name__ == "__main__":
    main()
