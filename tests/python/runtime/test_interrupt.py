"""Ctrl-C during a blocking run: KeyboardInterrupt reaches the caller soon
after the signal, not when the run would have ended, and the process exits."""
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
import sys
import time
from quorvel import _quorvel as q

signal.signal(signal.SIGINT, signal.default_int_handler)
kind, call = sys.argv[1], sys.argv[2]
registry = q.NodeRegistry()
registry.register_callback("Sleep", lambda i: time.sleep(30) or {}, [], [])
builder = q.WorkflowBuilder()
if kind == "wait":
    builder.add_node("WaitNode", "n", {"duration_ms": 30000})
else:
    builder.add_node("Sleep", "n")
workflow = builder.build(registry)
runtime = q.Runtime(registry)
print("running", flush=True)
try:
    if call == "execute":
        runtime.execute(workflow)
    else:
        runtime.execute_with_opts(workflow, None, q.ExecuteOpts(time_limit=120.0))
except KeyboardInterrupt:
    print("interrupted", flush=True)
    raise
print("returned", flush=True)
"""

# Each bound is far below the 30 s the run would take; the fault held the
# interrupt back until the run ended.
INTERRUPT_LIMIT = 10.0
# A callback still sleeping at exit is waited for (up to 10 s) so that its
# thread never takes the interpreter lock while the interpreter goes away.
EXIT_LIMIT = {"wait": 10.0, "callback": 20.0}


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


@pytest.mark.parametrize("kind", ["wait", "callback"])
@pytest.mark.parametrize("call", ["execute", "execute_with_opts"])
def test_ctrl_c_interrupts_a_long_run(kind, call):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    proc = subprocess.Popen([sys.executable, "-c", SCRIPT, kind, call], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env)
    try:
        assert read_line(proc.stdout, 30.0) == "running"
        time.sleep(1.0)  # the run is under way
        proc.send_signal(signal.SIGINT)
        assert read_line(proc.stdout, INTERRUPT_LIMIT) == "interrupted"
        proc.wait(timeout=EXIT_LIMIT[kind])
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        proc.stdout.close()
        stderr = proc.stderr.read().decode()
        proc.stderr.close()
    assert proc.returncode == -signal.SIGINT, stderr
    assert stderr.rstrip().endswith("KeyboardInterrupt"), stderr
