"""Ctrl-C while a lock call waits on the main thread: the signal handler runs
during the wait, so the caller gets KeyboardInterrupt (not the call's own
outcome), once the call has ended, and the lock is left consistent."""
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
# Started from a background shell or nohup, the child inherits SIGINT
# ignored and Python then installs no KeyboardInterrupt handler.
import signal
from quorvel import _quorvel as q

signal.signal(signal.SIGINT, signal.default_int_handler)
lock = q.InMemoryDistributedLock()
held = lock.try_acquire("k", 60.0)
print("waiting", flush=True)
try:
    lock.acquire("k", 60.0, 2.0)
    print("acquired", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
except q.LockAcquireTimeout:
    print("timed out", flush=True)
lock.release(held)
print("released" if lock.try_acquire("k", 60.0) is not None else "still held", flush=True)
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


def test_ctrl_c_during_a_waiting_acquire_raises_keyboard_interrupt():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    proc = subprocess.Popen([sys.executable, "-c", SCRIPT], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    try:
        assert read_line(proc.stdout, 30.0) == "waiting"
        time.sleep(0.3)  # the acquire is waiting for the held key
        proc.send_signal(signal.SIGINT)
        assert read_line(proc.stdout, 30.0) == "interrupted"
        assert read_line(proc.stdout, 30.0) == "released"
        proc.wait(timeout=30.0)
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        proc.stdout.close()
        stderr = proc.stderr.read().decode()
        proc.stderr.close()
    assert proc.returncode == 0, stderr
