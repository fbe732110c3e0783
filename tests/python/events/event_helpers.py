"""Helpers shared by the event tests: collecting handler calls, waiting for
the dispatch thread to catch up, and running a scenario in a fresh process
(the dispatch queue's capacity is read once per process)."""
import textwrap
import threading

from event_support import WAIT, Recorder, run_script, wait_until  # noqa: F401 (used by the event tests)
from quorvel import _quorvel as q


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
    env = {} if capacity is None else {"QUORVEL_EVENTBUS_CHANNEL_CAPACITY": capacity}
    env.update(extra_env or {})
    return run_script(PRELUDE + textwrap.dedent(script), env)


def event_bus_log_lines(stderr):
    return [line for line in stderr.splitlines() if "_quorvel::event_bus:" in line]
