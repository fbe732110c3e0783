"""Orchestration under failure and misuse: steps run in child processes that
are killed, runs racing add_worker, random constructor arguments, and many
objects made and dropped."""
import os
import random
import signal
import subprocess
import sys
import threading

import pytest

from quorvel import _quorvel as q
from orchestration_support import check_result

CHILD = r"""
import os, signal, sys
journal, tag, kill = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
with open(journal, "a") as f:
    f.write("start " + tag + "\n")
if kill:
    os.kill(os.getpid(), signal.SIGKILL)
with open(journal, "a") as f:
    f.write("result " + tag + "\n")
print(tag.upper(), end="")
"""


class ChildStep:
    """A callable that runs its step in a child process; the child of each
    call numbered in `kill_calls` (1 = the first call) kills itself."""

    def __init__(self, journal, tag, kill_calls=()):
        self.journal, self.tag, self.kill_calls = str(journal), tag, set(kill_calls)
        self.calls = 0

    def __call__(self, text):
        self.calls += 1
        kill = "1" if self.calls in self.kill_calls else "0"
        done = subprocess.run([sys.executable, "-c", CHILD, self.journal, self.tag, kill], capture_output=True,
                              text=True, timeout=60)
        if done.returncode != 0:
            raise RuntimeError(f"child ended by signal {-done.returncode}")
        return done.stdout + ":" + text


def journal_lines(path):
    return path.read_text().splitlines() if path.exists() else []


def test_worker_whose_child_is_killed(tmp_path):
    journal = tmp_path / "journal"
    w = q.WorkerAgent("killer", ChildStep(journal, "a", kill_calls=[1]))
    with pytest.raises(RuntimeError) as e:
        w.run("x")
    assert str(e.value) == ("worker run failed: tool execution error: Python callback failed: RuntimeError: child "
                            f"ended by signal {int(signal.SIGKILL)}")
    assert w.status == "failed"
    check_result(w.run("y"), "A:y")
    assert w.status == "idle"
    assert journal_lines(journal) == ["start a", "start a", "result a"]


def test_executor_retries_past_a_killed_child(tmp_path):
    journal = tmp_path / "journal"
    w = q.WorkerAgent("killer", ChildStep(journal, "a", kill_calls=[1]))
    ex = q.AgentExecutor(q.RetryPolicy(max_retries=2, backoff="fixed", base_delay_ms=1))
    check_result(ex.execute_single(w, "x"), "A:x")
    assert journal_lines(journal) == ["start a", "start a", "result a"]


@pytest.mark.parametrize("parallel", [True, False])
def test_ensemble_reduces_the_survivors(tmp_path, parallel):
    journal = tmp_path / "journal"
    e = q.EnsembleAgent("four", reducer="concat", parallel=parallel)
    steps = [ChildStep(journal, tag, kill_calls=[1] if tag == "c" else []) for tag in "abcd"]
    for tag, step in zip("abcd", steps):
        e.add_member(q.WorkerAgent(f"member-{tag}", step))
    check_result(e.run("x"), "A:x\nB:x\nD:x")
    lines = journal_lines(journal)
    assert sorted(line for line in lines if line.startswith("start")) == [f"start {t}" for t in "abcd"]
    assert sorted(line for line in lines if line.startswith("result")) == [f"result {t}" for t in "abd"]


def test_add_worker_while_eight_threads_run():
    inside, release = threading.Barrier(9), threading.Event()

    def hold(text):
        inside.wait(30)
        release.wait(30)
        return text

    s = q.SupervisorAgent("boss")
    w = q.WorkerAgent("holder", hold)
    s.add_worker(w)
    results, errors = [], []

    def run(i):
        try:
            results.append(s.run(f"t{i}")["response"])
        except Exception as exc:  # reported below
            errors.append(exc)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    try:
        inside.wait(30)  # every thread is inside its callable
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            s.add_worker(q.WorkerAgent("late", str))
        assert s.worker_count == 1
    finally:
        release.set()
        for t in threads:
            t.join(30)
    assert errors == [] and sorted(results) == sorted(f"t{i}" for i in range(8))
    s.add_worker(q.WorkerAgent("late", str))
    assert s.worker_count == 2


def pool(rng):
    return rng.choice([
        None, -1, -(2 ** 70), 0, 1, 2 ** 32, 2 ** 64, 2 ** 70, 1.5, -0.5, float("nan"), float("inf"), True,
        "", "x", "fixed", "Fixed", "vote", "concat", "round_robin", "llm_based", "coder", "a" * 70, "\x00",
        b"bytes", [], ["a"], ("a", 1), {"k": 1}, object(), str, lambda *a: "x",
    ])


CONSTRUCTORS = [
    (q.WorkerAgent, 6), (q.SupervisorAgent, 5), (q.EnsembleAgent, 5), (q.MapReduceAgent, 5),
    (q.RetryPolicy, 4), (q.AgentExecutor, 5), (q.RoutingStrategy, 1),
]


@pytest.mark.parametrize("cls, arity", CONSTRUCTORS, ids=lambda c: getattr(c, "__name__", str(c)))
def test_random_constructor_arguments(cls, arity):
    rng = random.Random(hash(cls.__name__) & 0xFFFF)
    for _ in range(400):
        args = [pool(rng) for _ in range(rng.randint(0, arity))]
        try:
            obj = cls(*args)
        except (TypeError, ValueError, OverflowError):
            continue
        repr(obj)  # whatever was accepted can be shown


def native_threads():
    return len(os.listdir("/proc/self/task"))


def test_many_objects_leave_no_threads():
    def one_round():
        w = q.WorkerAgent("coder", str)
        s = q.SupervisorAgent("boss")
        s.add_worker(w)
        s.run("x")
        ex = q.AgentExecutor(q.RetryPolicy(max_retries=1))
        ex.execute_single(w, "x")
        e = q.EnsembleAgent("e")
        e.add_member(w)
        e.run("x")
        m = q.MapReduceAgent("m", parallel=False)
        m.add_worker(w)
        m.run("x")

    one_round()
    before = native_threads()
    for _ in range(1000):
        one_round()
    assert native_threads() == before
