"""A cold `import quorvel` beside a cold `import numpy`: each round starts a
fresh interpreter for each side, alternating, and times the import statement
inside it (the interpreter's own start-up is left out of both). quorvel
imports NumPy only at its first ML array call; a third line shows quorvel's
import where NumPy is already in, as in a program that uses both.

    PYTHONPATH=python /usr/bin/python3 bench/bench_import.py   (QUORVEL_BENCH_ROUNDS, default 20)
"""
import os
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from bench_support import compare_ms, report_ms, rounds  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[1]
PYTHON = "/usr/bin/python3"
TIMED = "import time\nt = time.perf_counter()\nimport {name}\nprint(time.perf_counter() - t)\n"
AFTER_NUMPY = "import numpy, time\nt = time.perf_counter()\nimport quorvel\nprint(time.perf_counter() - t)\n"


def cold(source):
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUORVEL_")}
    env["PYTHONPATH"] = str(ROOT / "python")
    done = subprocess.run([PYTHON, "-c", source], env=env, cwd="/", capture_output=True, text=True, check=True)
    return float(done.stdout)


def main():
    n = rounds(20)
    # The first start of each reads the files from disk; leave it out.
    cold(TIMED.format(name="quorvel"))
    cold(TIMED.format(name="numpy"))
    ours, peer, own = [], [], []
    for _ in range(n):
        ours.append(cold(TIMED.format(name="quorvel")))
        peer.append(cold(TIMED.format(name="numpy")))
        own.append(cold(AFTER_NUMPY))
    print(f"cold import, {n} alternating rounds in fresh interpreters, load {os.getloadavg()[0]:.1f}")
    compare_ms(ours, peer, 1.0, peer_name="import numpy")
    report_ms("quorvel, numpy already imported", own, digits=2)


if __name__ == "__main__":
    main()
