"""Helpers for the NatsEventBus tests: collecting callback dicts, waiting,
the size of an event's wire form, and running a scenario in a fresh
process (the dispatch queue's capacity is read once per process)."""
import json
import os
import subprocess
import sys
import textwrap
import threading
import time

import quorvel

# An upper bound for waits on the broker and the dispatch thread; never a
# timing assertion.
WAIT = 30.0


class Recorder:
    """A callback that keeps the dicts it receives."""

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
        time.sleep(0.01)


def wire_size(event):
    """The length of the event's JSON form on the broker: ten members in
    their fixed order, no white space, timestamps ending in "Z"."""
    doc = ('{"id":%s,"schema_version":%d,"correlation_id":%s,"causation_id":%s,"timestamp":%s,"actor":%s,'
           '"event_type":%s,"topic":%s,"payload":%s,"metadata":%s}') % (
        json.dumps(event.id), event.schema_version, json.dumps(event.correlation_id),
        "null" if event.causation_id is None else json.dumps(event.causation_id),
        json.dumps(event.timestamp.replace("+00:00", "Z")), json.dumps(event.actor, ensure_ascii=False),
        json.dumps(event.event_type, ensure_ascii=False), json.dumps(event.topic, ensure_ascii=False),
        json.dumps(event.payload, separators=(",", ":"), sort_keys=True, ensure_ascii=False),
        json.dumps(event.metadata, separators=(",", ":"), sort_keys=True, ensure_ascii=False))
    return len(doc.encode())


def run_scenario(script, env=None):
    """Runs `script` in a new interpreter with `env` added; gives the value
    it printed after "RESULT " (as JSON) and its stderr."""
    full_env = dict(os.environ)
    full_env.pop("QUORVEL_EVENTBUS_CHANNEL_CAPACITY", None)
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(quorvel.__file__)))
    full_env["PYTHONPATH"] = os.pathsep.join([package_root, full_env.get("PYTHONPATH", "")])
    full_env.update(env or {})
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], env=full_env, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, f"scenario failed ({done.returncode}):\n{done.stderr}"
    lines = [line for line in done.stdout.splitlines() if line.startswith("RESULT ")]
    assert len(lines) == 1, done.stdout
    return json.loads(lines[0][len("RESULT "):]), done.stderr
