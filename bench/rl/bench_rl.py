"""Tabular training: the native episode loop beside the same loop in Python.

1. train_tabular of 10,000 episodes of Q-learning on the slippery FrozenLake
   beside a pure-Python Q-learning loop over the same lake written in Python
   (no RL environment library is packaged for this system's Python). Goal:
   ours at least 30x faster.
2. Episodes over a callable_environment (a small corridor written as two
   Python callables) beside the same Python Q-learning loop calling the same
   callables. Goal: ours at least 2x faster.

Both sides learn with alpha 0.1, gamma 0.99 and an epsilon falling from 1.0
to 0.05; each part runs several alternating rounds and prints the median and
spread of each side and the ratio of the medians.

Run after a build:
  PYTHONPATH=python /usr/bin/python3 bench/rl/bench_rl.py
"""
import os
import random
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

from quorvel import _quorvel as q  # noqa: E402

ROUNDS = bs.rounds(5)
LAKE_EPISODES = 10_000
CALLABLE_EPISODES = 2_000
MAP = ["SFFF", "FHFH", "FFFH", "HFFG"]


class PyLake:
    def __init__(self, rng):
        self.cells = "".join(MAP)
        self.rng = rng
        self.pos = 0
        self.steps = 0

    def reset(self):
        self.pos = 0
        self.steps = 0
        return 0

    def step(self, a):
        k = self.rng.randrange(3)
        if k == 0:
            a = (a + 3) % 4
        elif k == 2:
            a = (a + 1) % 4
        row, col = divmod(self.pos, 4)
        if a == 0:
            col = max(col - 1, 0)
        elif a == 1:
            row = min(row + 1, 3)
        elif a == 2:
            col = min(col + 1, 3)
        else:
            row = max(row - 1, 0)
        self.pos = row * 4 + col
        self.steps += 1
        cell = self.cells[self.pos]
        terminated = cell in "HG"
        return self.pos, 1.0 if cell == "G" else 0.0, terminated, not terminated and self.steps >= 160


def py_q_learning(reset, step, n_actions, episodes, rng, decay):
    """The loop a user writes: epsilon-greedy Q-learning over a dict table."""
    qt = {}
    alpha, gamma, start, end = 0.1, 0.99, 1.0, 0.05
    t = 0

    def greedy(s):
        best, best_v = 0, qt.get((s, 0), 0.0)
        for j in range(1, n_actions):
            v = qt.get((s, j), 0.0)
            if not best_v > v:
                best, best_v = j, v
        return best

    def act(s):
        eps = start + (end - start) * min(t / decay, 1.0)
        return rng.randrange(n_actions) if eps > rng.random() else greedy(s)

    total = 0.0
    for _ in range(episodes):
        s = reset()
        a = act(s)
        while True:
            s2, r, terminated, truncated = step(a)
            done = terminated or truncated
            a2 = None if done else act(s2)
            nxt = 0.0 if done else max(qt.get((s2, b), 0.0) for b in range(n_actions))
            old = qt.get((s, a), 0.0)
            qt[(s, a)] = (nxt * gamma + r - old) * alpha + old
            t += 1
            total += r
            if done:
                break
            s, a = s2, a2
    return total


def ours_lake():
    agent = q.QLearning(0.1, 0.99, q.EpsilonSchedule(1.0, 0.05, 200_000), seed=1)
    return sum(q.train_tabular(q.frozen_lake(slippery=True), agent, LAKE_EPISODES, seed=0).episode_rewards)


def peer_lake():
    rng = random.Random(0)
    lake = PyLake(rng)
    return py_q_learning(lake.reset, lake.step, 4, LAKE_EPISODES, rng, 200_000)


def corridor():
    """A 20-cell corridor: action 1 walks right, 0 left; the end pays 1."""
    state = {"pos": 0, "steps": 0}

    def reset(seed):
        state["pos"], state["steps"] = 0, 0
        return (0, None)

    def step(action):
        state["pos"] = min(state["pos"] + 1, 19) if action == 1 else max(state["pos"] - 1, 0)
        state["steps"] += 1
        done = state["pos"] == 19
        return {"observation": state["pos"], "reward": 1.0 if done else 0.0, "terminated": done,
                "truncated": state["steps"] >= 100}

    return reset, step


def ours_callable():
    reset, step = corridor()
    env = q.callable_environment(reset, step, 20, 2)
    agent = q.QLearning(0.1, 0.99, q.EpsilonSchedule(1.0, 0.05, 20_000), seed=1)
    return sum(q.train_tabular(env, agent, CALLABLE_EPISODES, seed=0).episode_rewards)


def peer_callable():
    reset, step = corridor()

    def py_reset():
        return reset(-1)[0]

    def py_step(a):
        d = step(a)
        return d["observation"], float(d["reward"]), d.get("terminated") is True, d.get("truncated") is True

    return py_q_learning(py_reset, py_step, 2, CALLABLE_EPISODES, random.Random(0), 20_000)


def part(title, ours_fn, peer_fn, goal):
    print(title)
    ours_fn(), peer_fn()  # warm both
    mine, peer = bs.alternate(ours_fn, peer_fn, ROUNDS)
    bs.report_ms("ours", mine, digits=1)
    bs.report_ms("peer (pure Python)", peer, digits=1)
    speedup = statistics.median(peer) / statistics.median(mine)
    print(f"   speed-up (peer/ours): {speedup:.1f}x  goal >= {goal}x  {bs.verdict(speedup >= goal, missed='MISSED')}")


if __name__ == "__main__":
    part(f"train_tabular, {LAKE_EPISODES} episodes, slippery FrozenLake", ours_lake, peer_lake, 30)
    part(f"train_tabular over a callable_environment, {CALLABLE_EPISODES} episodes", ours_callable, peer_callable, 2)
