"""The README's main job runs end to end and leaves checkpoints on SQLite."""
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[3]


def test_quickstart_runs_and_checkpoints_on_sqlite():
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUORVEL_")}
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    done = subprocess.run([sys.executable, str(ROOT / "examples" / "quickstart.py")], cwd=ROOT, env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == "." * 13 + "BLUE WIDGET x3 = 127.5 -> manual-review"
    assert lines[-1].startswith("Level 0.5 (local file): total 22.75, latest checkpoint WorkflowCheckpoint(")
    assert "level=3, completed=5, pending=0" in lines[-1]
