"""The orchestrator and the unified memory under failure and load: a child
killed in the middle of a level, a JSON memory whose writer is killed, many
threads on one memory, and random texts through the text helpers."""
import json
import os
import random
import signal
import subprocess
import sys
import threading
import time

import pytest

from quorvel import _quorvel as q

CHILD = r"""
import os, signal, sys
if sys.argv[1] == "1":
    os.kill(os.getpid(), signal.SIGKILL)
print("ok", end="")
"""


class Entered:
    """A callable that counts its entries and runs a child process, which
    kills itself when `kill` is set."""

    def __init__(self, kill=False):
        self.kill, self.entries = kill, 0

    def __call__(self, text):
        self.entries += 1
        done = subprocess.run([sys.executable, "-c", CHILD, "1" if self.kill else "0"], capture_output=True,
                              text=True, timeout=60)
        if done.returncode != 0:
            raise RuntimeError(f"child ended by signal {-done.returncode}")
        return done.stdout


def test_a_killed_child_in_a_level_ends_the_orchestration():
    agents = {"first": Entered(), "middle": Entered(kill=True), "last": Entered()}
    o = q.MultiAgentOrchestrator()
    for name, agent in agents.items():
        o.add_agent(name, agent)
        o.add_route("always", name)
    with pytest.raises(RuntimeError) as e:
        o.orchestrate("x")
    assert str(e.value) == ("orchestration failed: tool execution error: Python callback failed: RuntimeError: "
                            f"child ended by signal {int(signal.SIGKILL)}")
    assert all(a.entries <= 1 for a in agents.values())
    assert agents["middle"].entries == 1
    # The object is unchanged and runs again once its agents behave.
    agents["middle"].kill = False
    assert o.orchestrate("x")["total_iterations"] == 3


WRITER = r"""
import sys
from quorvel import _quorvel as q
m = q.UnifiedMemory.persistent(sys.argv[1])
for i in range(10000):
    m.store(f"k{i:05}", f"value {i}")
    if i == 20:
        print("started", flush=True)
print("finished", flush=True)
"""


def test_json_memory_killed_mid_write_reopens_whole(tmp_path):
    path = tmp_path / "memory.json"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    child = subprocess.Popen([sys.executable, "-c", WRITER, str(path)], stdout=subprocess.PIPE, text=True, env=env)
    try:
        assert child.stdout.readline() == "started\n"
        time.sleep(random.uniform(0.05, 0.3))
        child.send_signal(signal.SIGKILL)
        child.wait(30)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == -signal.SIGKILL
    stored = json.loads(path.read_text())
    n = len(stored)
    assert n >= 21
    assert stored == {f"k{i:05}": f"value {i}" for i in range(n)}
    m = q.UnifiedMemory.persistent(str(path))
    assert len(m.keys()) == n and m.retrieve(f"k{n - 1:05}") == f"value {n - 1}"


@pytest.mark.parametrize("make", [lambda p: q.UnifiedMemory.shared(),
                                  lambda p: q.UnifiedMemory.persistent(str(p / "m.db"), "sqlite")],
                         ids=["shared", "sqlite"])
def test_eight_threads_lose_nothing(tmp_path, make):
    m = make(tmp_path)
    errors = []

    def work(t):
        try:
            for i in range(1000):
                key = f"t{t}-{i}"
                m.store(key, str(i))
                if m.retrieve(key) != str(i):
                    errors.append(key)
        except Exception as e:  # noqa: BLE001 - any failure is the finding
            errors.append(repr(e))

    threads = [threading.Thread(target=work, args=(t,)) for t in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert sorted(m.keys()) == sorted(f"t{t}-{i}" for t in range(8) for i in range(1000))


def random_text(rng):
    pieces = [" ", ".", "!", "?", "\n", "\t", "a", "word", "é", "日本", "😀", "\u00a0", "\u2003", "\r"]
    return "".join(rng.choice(pieces) for _ in range(rng.randint(0, 40)))


def test_random_texts_through_the_helpers():
    rng = random.Random(1234)
    for _ in range(3000):
        text = random_text(rng)
        n = rng.randint(0, 60)
        for out in (q.UXHelper.format_response(text, n), q.UXHelper.summarize_long_text(text, rng.randint(0, 5)),
                    q.UXHelper.format_agent_card(text, random_text(rng), text), q.UXHelper.format_error(text)):
            out.encode("utf-8")
        cut = q.UXHelper.format_response(text, n)
        if len(text.encode()) > n > 0:
            assert cut.endswith("...") and text.encode().startswith(cut[:-3].encode())
            assert len(cut[:-3].encode()) <= n
