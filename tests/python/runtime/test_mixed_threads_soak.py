"""Sixteen threads share one process's runtimes through a mixed plan of runs
(native, waiting and Python callback nodes, failures, time limits and
cancellations) while the main thread is interrupted with Ctrl-C over and
over (tests/soak/mixed_threads.py): no run lost, repeated or changed by the
others, none left in flight, the counters adding up. A few seconds by
default; QUORVEL_SOAK_SECONDS=60 for the long run (under a sanitizer: the
interpreter started with its runtime preloaded, as scripts/sanitize.sh)."""
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

# Ctrl-C and sixteen busy threads: alone on the machine.
pytestmark = pytest.mark.serial

SOAK = Path(__file__).resolve().parents[2] / "soak" / "mixed_threads.py"
SECONDS = float(os.environ.get("QUORVEL_SOAK_SECONDS", "4"))
KINDS = {"digests", "callbacks", "http", "wait", "refused", "raises", "time_limit", "node_timeout",
         "workflow_timeout", "async_cancel"}
# What a sanitizer prints when it finds a fault, should it be told to go on.
REPORTS = ("ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:", "ERROR: LeakSanitizer")


def test_sixteen_threads_share_runtimes_through_mixed_runs_and_ctrl_c():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    run = subprocess.run([sys.executable, str(SOAK), "--threads", "16", "--seconds", str(SECONDS)],
                         capture_output=True, text=True, env=env, timeout=SECONDS * 8 + 600)
    assert run.returncode == 0, run.stdout[-3000:] + run.stderr[-6000:]
    found = [r for r in REPORTS if r in run.stderr]
    assert not found, run.stderr[-6000:]
    summary = json.loads(run.stdout.splitlines()[-1].removeprefix("soak: "))
    # The plan holds every kind of run, the threads made runs, and the main
    # thread was interrupted more than once.
    assert set(summary["kinds"]) == KINDS, summary
    assert summary["runs"] >= 16, summary
    assert summary["interrupts"] >= 2, summary
