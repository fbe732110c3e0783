"""What the event-bus test folders share: a callback that records the dicts
it receives, waiting for a condition, and running a script in a fresh
interpreter (the dispatch queue's capacity is read once per process)."""
import json
import os
import subprocess
import sys
import threading
import time

import quorvel

# An upper bound for waits on the broker and the dispatch thread; never a
# timing assertion.
WAIT = 30.0


class Recorder:
    """A callback that keeps the dicts it receives and lets tests wait for them."""

    def __init__(self):
        self._cond = threading.Condition()
        self.calls = []

    def __call__(self, event):
        with self._cond:
            self.calls.append(event)
            self._cond.notify_all()

    def wait_for(self, count, timeout=WAIT):
        with self._cond:
            assert self._cond.wait_for(lambda: len(self.calls) >= count, timeout), (
                f"expected {count} calls, got {len(self.calls)}")
            return list(self.calls)

    def ids(self):
        with self._cond:
            return {c["id"] for c in self.calls}


def wait_until(predicate, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, "condition not reached"
        time.sleep(0.005)


def run_script(script, env=None):
    """Runs `script` in a new interpreter that imports this build of quorvel,
    with the dispatch capacity variable unset unless `env` (added to the
    environment) sets it. Gives the value the script printed after "RESULT "
    (as JSON) and its stderr."""
    full_env = dict(os.environ)
    full_env.pop("QUORVEL_EVENTBUS_CHANNEL_CAPACITY", None)
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(quorvel.__file__)))
    full_env["PYTHONPATH"] = os.pathsep.join([package_root, full_env.get("PYTHONPATH", "")])
    full_env.update(env or {})
    done = subprocess.run([sys.executable, "-c", script], env=full_env, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, f"scenario failed ({done.returncode}):\n{done.stderr}"
    lines = [line for line in done.stdout.splitlines() if line.startswith("RESULT ")]
    assert len(lines) == 1, done.stdout
    return json.loads(lines[0][len("RESULT "):]), done.stderr
