"""The bandit lifecycle's training beside a pure-Python bandit.

Ours is RlLifecycleProtocol.train of 10^6 pulls on cliff_walking() with seed
42, writing its policy file, called from Python; the engine alone
(bench/tools/bench_rl_lifecycle's BM_Train) is shown beside it. The peer is
the same epsilon-greedy bandit (epsilon
0.1, running means, greedy ties to the highest index) over CliffWalking
written in Python, 10^6 pulls, its policy written with json.dump into a
synced temporary renamed over the file, as ours writes it. Goal: ours at
least 30x faster.

Rounds alternate (the class, the engine's program, then one Python
training); prints medians, spreads and the ratio of the class to the peer.

Run after a build: /usr/bin/python3 bench/rl/bench_native_lifecycle.py
"""
import json
import os
import random
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

from quorvel import _quorvel as q  # noqa: E402

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(5)
PULLS = 1_000_000


class PyCliff:
    def __init__(self):
        self.pos, self.steps = 36, 0

    def reset(self):
        self.pos, self.steps = 36, 0
        return 36

    def step(self, a):
        row, col = divmod(self.pos, 12)
        if a == 0:
            row = max(row - 1, 0)
        elif a == 1:
            col = min(col + 1, 11)
        elif a == 2:
            row = min(row + 1, 3)
        else:
            col = max(col - 1, 0)
        nxt = row * 12 + col
        self.steps += 1
        if 37 <= nxt <= 46:
            self.pos = 36
            return 36, -100.0, True, False
        self.pos = nxt
        return nxt, -1.0, nxt == 47, self.steps >= 500 and nxt != 47


def py_train(folder):
    rng = random.Random(42)
    env = PyCliff()
    n, epsilon = 4, 0.1
    values, counts = [0.0] * n, [0] * n
    env.reset()
    for _ in range(PULLS):
        if epsilon > rng.random():
            arm = rng.randrange(n)
        else:
            best = 0
            for j in range(1, n):
                if not values[best] > values[j]:
                    best = j
            arm = best
        _, reward, _, _ = env.step(arm)
        counts[arm] += 1
        values[arm] += (reward - values[arm]) / counts[arm]
    # The same durable replacement ours makes: a synced temporary renamed
    # over the target, then the directory synced.
    target = os.path.join(folder, "policy.json")
    temporary = target + ".tmp"
    with open(temporary, "w") as f:
        json.dump({"algorithm": "epsilon-greedy-bandit", "n_arms": n, "values": values, "counts": counts,
                   "epsilon": epsilon, "seed": 42}, f, separators=(",", ":"))
        f.flush()
        os.fsync(f.fileno())
    os.replace(temporary, target)
    fd = os.open(folder, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)
    return counts


def class_train(folder):
    ref = q.RlLifecycleProtocol().train(q.cliff_walking(), folder, PULLS, seed=42)
    with open(ref.path) as f:
        return json.load(f)["counts"]


def main():
    ours, engine, engine_cpu, peer = [], [], [], []
    with tempfile.TemporaryDirectory() as folder:
        bs.require_equal(sum(py_train(folder)) == PULLS, "the peer pulls 10^6 times")
        bs.require_equal(sum(class_train(folder)) == PULLS, "the class pulls 10^6 times")
        for _ in range(ROUNDS):
            ours.append(bs.timed(lambda: q.RlLifecycleProtocol().train(q.cliff_walking(), folder, PULLS, seed=42)))
            records = bs.gbench("tools/bench_rl_lifecycle", 1, ["--benchmark_filter=BM_Train"], build=BUILD_DIR)
            engine.append(bs.seconds(records[0]))
            engine_cpu.append(records[0]["cpu_time"] * 1e-3)
            peer.append(bs.timed(lambda: py_train(folder)))
    print(f"train, 10^6 pulls on CliffWalking ({ROUNDS} alternating rounds)")
    bs.report_ms("RlLifecycleProtocol.train", ours, digits=2)
    bs.report_ms("  the engine alone, NativeRlLifecycle::train", engine, digits=2)
    bs.report_ms("  its CPU time (the rest is the syncs)", engine_cpu, digits=2)
    bs.report_ms("pure-Python bandit", peer, ours=bs.summary(ours)[0], digits=1)
    ratio = bs.summary(peer)[0] / bs.summary(ours)[0]
    print(f"  ratio {ratio:.1f}x  goal >= 30x  {bs.verdict(ratio >= 30)}")


if __name__ == "__main__":
    main()
