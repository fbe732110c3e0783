"""Ctrl-C while the main thread's execute_single waits between attempts:
the wait ends at once, the execution is cancelled (no further attempt) and
nothing is left running on the area's runtime."""
import os
import signal
import subprocess
import sys
import time

import pytest

from test_llm_client_interrupt import ended, read_line

# Ctrl-C is timed against the wait it interrupts: alone on the machine.
pytestmark = pytest.mark.serial

SCRIPT = r"""
import signal, sys, time
from quorvel import _quorvel as q

# Started from a background shell, the child inherits SIGINT ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
calls = []

def failing(text):
    calls.append(text)
    if len(calls) == 1:
        print("waiting", flush=True)
    raise ValueError("again")

worker = q.WorkerAgent("coder", failing)
ex = q.AgentExecutor(q.RetryPolicy(max_retries=5, backoff="fixed", base_delay_ms=60000))
started = time.monotonic()
try:
    ex.execute_single(worker, "x")
    print("returned", flush=True)
except KeyboardInterrupt:
    print("interrupted %.2f" % (time.monotonic() - started), flush=True)
time.sleep(0.2)
print("calls", len(calls), "row", q._tamrix_tasks_on_row(), flush=True)
"""


def test_ctrl_c_cancels_the_wait_between_attempts():
    proc = subprocess.Popen([sys.executable, "-c", SCRIPT], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    try:
        assert read_line(proc.stdout, 60.0) == "waiting"
        time.sleep(0.3)  # the executor is in its 60 s wait
        proc.send_signal(signal.SIGINT)
        line = read_line(proc.stdout, 30.0)
        assert line is not None and line.startswith("interrupted "), line
        assert float(line.split()[1]) < 10.0
        assert read_line(proc.stdout, 30.0) == "calls 1 row 0"
        proc.wait(timeout=30.0)
    finally:
        stderr = ended(proc)
    assert proc.returncode == 0, stderr
