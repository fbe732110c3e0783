"""Ctrl-C while the main thread waits for an embedding and sixteen other
threads wait on the same stalled provider: the main thread's wait ends at
once, the others' calls end by themselves once the provider goes away, and
no operation is left on the area's runtime."""
import os
import select
import signal
import subprocess
import sys
import time

import pytest

# Ctrl-C is timed against the call it interrupts: alone on the machine.
pytestmark = pytest.mark.serial

SCRIPT = r"""
import signal, sys, threading, time
from net_kit import FakeHttpServer, Reply, test_ca
from quorvel import _quorvel as q

# Started from a background shell, the child inherits SIGINT ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
fake = FakeHttpServer(tls=True, hosts=["api.openai.com"])
q._set_test_routes({"api.openai.com": fake.port}, test_ca().ca_file)
fake.script([Reply(silent=True)])
client = q.LlmClient.from_env()
outcomes = []

def worker():
    try:
        client.embed(["x"], "openai")
        outcomes.append("answered")
    except q.LlmError as e:
        outcomes.append(type(e).__name__)

threads = [threading.Thread(target=worker) for _ in range(16)]
for t in threads:
    t.start()
deadline = time.monotonic() + 30
while fake.in_flight < 16 and time.monotonic() < deadline:
    time.sleep(0.01)
print("waiting", fake.in_flight, flush=True)
started = time.monotonic()
try:
    client.embed(["x"], "openai")
    print("returned", flush=True)
except KeyboardInterrupt:
    print("interrupted %.2f" % (time.monotonic() - started), flush=True)
fake.close()
for t in threads:
    t.join(120)
print("joined", sum(t.is_alive() for t in threads), sorted(set(outcomes)), len(outcomes), flush=True)
deadline = time.monotonic() + 60
while q._tamrix_tasks_on_row() and time.monotonic() < deadline:
    time.sleep(0.05)
print("row", q._tamrix_tasks_on_row(), flush=True)
"""


def read_line(stream, limit):
    """The next line of `stream`, or None when none comes within `limit` s."""
    deadline = time.monotonic() + limit
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            return None
        byte = os.read(stream.fileno(), 1)
        if not byte:
            break
        line += byte
    return line.decode().strip()


def ended(proc):
    """Kills `proc` unless it ended, closes its pipes and gives its stderr."""
    if proc.poll() is None:
        proc.kill()
    proc.wait()
    proc.stdout.close()
    stderr = proc.stderr.read().decode()
    proc.stderr.close()
    return stderr


def test_ctrl_c_ends_the_main_threads_wait_and_leaves_nothing_running(monkeypatch):
    monkeypatch.setenv("OPENAI_API_KEY", "sk-interrupt-test")
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.dirname(here)] + sys.path))
    proc = subprocess.Popen([sys.executable, "-c", SCRIPT], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    try:
        assert read_line(proc.stdout, 60.0) == "waiting 16"
        time.sleep(0.5)  # the main thread's request is out and stalled too
        proc.send_signal(signal.SIGINT)
        line = read_line(proc.stdout, 30.0)
        assert line is not None and line.startswith("interrupted "), line
        assert float(line.split()[1]) < 5.0
        assert read_line(proc.stdout, 150.0) == "joined 0 ['LlmTimeoutError'] 16"
        assert read_line(proc.stdout, 70.0) == "row 0"
        proc.wait(timeout=30.0)
    finally:
        stderr = ended(proc)
    assert proc.returncode == 0, stderr
    assert "sk-interrupt-test" not in stderr
