"""Reading the module's log events from a test: `run_logged(body, level)`
runs `body` in a fresh interpreter whose stderr log takes events from
`level` up (QUORVEL_LOG), and gives what it printed and its log lines with
their timestamps cut off ("LEVEL target: message key=value ..."), in the
order written. The child finds the test kit (tests/python) on its path."""
import os
import subprocess
import sys


def run_logged(body, level="debug", env_extra=None, timeout=120):
    env = {k: v for k, v in os.environ.items() if k != "QUORVEL_LOG"}
    env["QUORVEL_LOG"] = level
    kit = os.path.dirname(os.path.abspath(__file__))
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [env.get("PYTHONPATH", ""), kit]))
    env.update(env_extra or {})
    proc = subprocess.run([sys.executable, "-c", body], env=env, capture_output=True, text=True, timeout=timeout)
    assert proc.returncode == 0, proc.stderr[-4000:]
    lines = []
    for line in proc.stderr.splitlines():
        stamp, _, rest = line.partition(" ")
        if stamp.endswith("Z") and "T" in stamp:
            lines.append(rest)
    return proc.stdout, lines


def events_of(lines, target):
    """The lines whose target is `target`."""
    return [line for line in lines if line.split(" ", 2)[1:2] == [target + ":"]]
