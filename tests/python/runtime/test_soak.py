"""The short form of the execute soak (tests/soak/soak.py): a few processes
loop runs of small workflows with time limits and cancellations for about
half a minute; any death, hang or wrong outcome fails."""
import os
import subprocess
import sys
from pathlib import Path

SOAK = Path(__file__).resolve().parents[2] / "soak" / "soak.py"


def test_execute_loops_survive_time_limits_and_cancellations():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    run = subprocess.run([sys.executable, str(SOAK), "--processes", "4", "--seconds", "25", "--hang-seconds", "20"],
                         capture_output=True, text=True, env=env, timeout=180)
    assert run.returncode == 0, run.stdout[-6000:] + run.stderr[-2000:]
    assert "0 failed" in run.stdout.splitlines()[-1]
