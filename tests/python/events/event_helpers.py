"""Helpers shared by the event tests: collecting handler calls, waiting for
the dispatch thread to catch up, and running a scenario in a fresh process
(the dispatch queue's capacity is read once per process)."""
import json
import os
import subprocess
import sys
import textwrap
import threading
import time

import quorvel
from quorvel import _quorvel as q

# An upper bound for waits on the dispatch thread; never a timing assertion.
WAIT = 30.0


class Recorder:
    """A handler that keeps the dicts it receives and lets tests wait for them."""

    def __init__(self):
        self._cond = threading.Condition()
        self.calls = []

    def __call__(self, event):
        with self._cond:
            self.calls.append(event)
            self._cond.notify_all()

    def wait_for(self, count):
        with self._cond:
            assert self._cond.wait_for(lambda: len(self.calls) >= count, WAIT), (
                f"expected {count} calls, got {len(self.calls)}")
        return self.calls


def flush(bus):
    """Returns once every handler call queued so far has been made: the
    dispatch queue is first-in first-out with one consumer, so a fence
    queued now runs after all of them."""
    fence = Recorder()
    topic = "fence-" + q.DomainEvent("f", "f", "f").id
    sub = bus.subscribe(topic, fence)
    bus.publish(q.DomainEvent("fence", topic, "test"))
    fence.wait_for(1)
    bus.unsubscribe(sub)


class Blocker:
    """A handler that holds the dispatch thread from its first call until
    released; later calls pass straight through."""

    def __init__(self):
        self.started = threading.Event()
        self.release = threading.Event()
        self.calls = 0

    def __call__(self, event):
        self.calls += 1
        if self.calls == 1:
            self.started.set()
            self.release.wait(WAIT * 2)

    def hold(self, bus):
        """Occupies the dispatch thread; returns once it is held."""
        topic = "block-" + q.DomainEvent("b", "b", "b").id
        bus.subscribe(topic, self)
        bus.publish(q.DomainEvent("block", topic, "test"))
        assert self.started.wait(WAIT), "the dispatch thread never picked up the blocking event"


def dispatch_stats():
    return q._event_dispatch_stats()


def wait_until(predicate):
    deadline = time.monotonic() + WAIT
    while not predicate():
        assert time.monotonic() < deadline, "condition not reached"
        time.sleep(0.005)


# Put in front of every script run by run_scenario.
PRELUDE = '''
import json, os, sys, threading, time
from quorvel import _quorvel as q
WAIT = 30.0

def stats():
    return q._event_dispatch_stats()

def drained(bus):
    """Waits until the dispatch queue is empty and every call made."""
    deadline = time.monotonic() + WAIT
    while stats()["queued"] and time.monotonic() < deadline:
        time.sleep(0.005)
    done = threading.Event()
    topic = "fence-" + q.DomainEvent("f", "f", "f").id
    bus.subscribe(topic, lambda d: done.set())
    bus.publish(q.DomainEvent("fence", topic, "test"))
    assert done.wait(WAIT)

def emit(result):
    print("RESULT " + json.dumps(result), flush=True)
'''


def run_scenario(script, capacity=None, extra_env=None):
    """Runs PRELUDE + script in a new interpreter with the dispatch capacity
    variable set to `capacity` (a str), or unset when None. Gives the value
    passed to emit() and the process's stderr."""
    env = dict(os.environ)
    env.pop("QUORVEL_EVENTBUS_CHANNEL_CAPACITY", None)
    if capacity is not None:
        env["QUORVEL_EVENTBUS_CHANNEL_CAPACITY"] = capacity
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(quorvel.__file__)))
    env["PYTHONPATH"] = os.pathsep.join([package_root, env.get("PYTHONPATH", "")])
    env.update(extra_env or {})
    done = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(script)], env=env,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, f"scenario failed ({done.returncode}):\n{done.stderr}"
    lines = [line for line in done.stdout.splitlines() if line.startswith("RESULT ")]
    assert len(lines) == 1, done.stdout
    return json.loads(lines[0][len("RESULT "):]), done.stderr


def event_bus_log_lines(stderr):
    return [line for line in stderr.splitlines() if "_quorvel::event_bus:" in line]
