"""Importing quorvel leaves the process's OpenBLAS on one thread, with no
idle worker threads spinning after a BLAS call, and the environment as it
was. Each case runs in a fresh interpreter: OpenBLAS reads its settings
once, when it is loaded."""
import os
import subprocess
import sys

import pytest

PYTHON_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "python")

PROBE = r"""
import ctypes, json, os, sys, time
first = sys.argv[1]
if first == "numpy":
    import numpy
import quorvel
import numpy as np

def ticks():
    out = {}
    for t in os.listdir("/proc/self/task"):
        if int(t) == os.getpid():
            continue
        try:
            fields = open(f"/proc/self/task/{t}/stat").read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        out[t] = int(fields[11]) + int(fields[12])
    return out

# Threads started at load spin a short while before they sleep.
time.sleep(0.6)
a = np.random.default_rng(0).random((600, 600))
before = ticks()
for _ in range(5):
    a @ a
time.sleep(0.3)
after = ticks()
spun = sum(after[t] - before[t] for t in after if t in before)
blas = ctypes.CDLL("libopenblas.so.0")
print(json.dumps({"blas_threads": blas.openblas_get_num_threads(), "spun_ticks": spun,
                  "env": os.environ.get("OPENBLAS_NUM_THREADS")}))
"""


def probe(first, env_value):
    env = {k: v for k, v in os.environ.items() if k != "OPENBLAS_NUM_THREADS"}
    env["PYTHONPATH"] = PYTHON_PATH + os.pathsep + env.get("PYTHONPATH", "")
    if env_value is not None:
        env["OPENBLAS_NUM_THREADS"] = env_value
    done = subprocess.run([sys.executable, "-c", PROBE, first], env=env, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    import json

    return json.loads(done.stdout.strip().splitlines()[-1])


# (what is imported first, OPENBLAS_NUM_THREADS before start, expected value after import)
CASES = [
    ("quorvel", None, None),
    ("numpy", None, None),
    ("quorvel", "4", "4"),
    ("numpy", "8", "8"),
]


@pytest.mark.parametrize("first,env_value,env_after", CASES)
def test_blas_runs_on_one_thread_and_its_threads_stay_asleep(first, env_value, env_after):
    seen = probe(first, env_value)
    assert seen["blas_threads"] == 1
    # Products served by OpenBLAS's own threads leave each of them spinning
    # for about a tenth of a second afterwards: some 60 ticks in all.
    assert seen["spun_ticks"] <= 3, seen
    assert seen["env"] == env_after
