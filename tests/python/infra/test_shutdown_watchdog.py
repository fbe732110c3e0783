"""ShutdownToken and EventLoopWatchdog."""
import gc
import threading

import pytest

from quorvel import _quorvel as q


def test_token_cancels_once_and_for_all():
    token = q.ShutdownToken()
    assert token.is_cancelled() is False
    assert repr(token) == str(token) == "ShutdownToken(cancelled=false)"
    assert token.cancel() is None
    assert token.cancel() is None
    assert token.is_cancelled() is True
    assert repr(token) == str(token) == "ShutdownToken(cancelled=true)"
    assert q.ShutdownToken().is_cancelled() is False  # tokens are independent
    assert token != q.ShutdownToken() and token == token


def test_token_stops_a_polling_worker_thread():
    token = q.ShutdownToken()
    started = threading.Event()
    rounds = []

    def worker():
        started.set()
        while not token.is_cancelled():
            rounds.append(1)
            threading.Event().wait(0.001)

    t = threading.Thread(target=worker)
    t.start()
    started.wait()
    token.cancel()
    t.join(timeout=10)
    assert not t.is_alive()


def test_token_takes_no_arguments():
    with pytest.raises(TypeError):
        q.ShutdownToken(True)
    with pytest.raises(TypeError):
        q.ShutdownToken().cancel(1)


def test_watchdog_settings():
    dog = q.EventLoopWatchdog()
    assert repr(dog) == str(dog) == "EventLoopWatchdog(check=100ms, warn=500ms, error=2000ms, grace=30000ms)"
    custom = q.EventLoopWatchdog(1, 2, startup_grace_ms=4, error_threshold_ms=3)
    assert (custom.check_interval_ms, custom.warn_threshold_ms, custom.error_threshold_ms, custom.startup_grace_ms) == (
        1, 2, 3, 4)
    big = q.EventLoopWatchdog(0, 0, 0, 2**64 - 1)
    assert repr(big) == f"EventLoopWatchdog(check=0ms, warn=0ms, error=0ms, grace={2**64 - 1}ms)"
    with pytest.raises(AttributeError):
        dog.check_interval_ms = 5


@pytest.mark.parametrize(
    "kwargs, error, param",
    [
        ({"check_interval_ms": -1}, OverflowError, "check_interval_ms"),
        ({"warn_threshold_ms": 2**64}, OverflowError, "warn_threshold_ms"),
        ({"error_threshold_ms": 1.5}, TypeError, "error_threshold_ms"),
        ({"startup_grace_ms": "10"}, TypeError, "startup_grace_ms"),
    ],
)
def test_watchdog_argument_errors_name_the_argument(kwargs, error, param):
    with pytest.raises(error) as info:
        q.EventLoopWatchdog(**kwargs)
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_watchdog_start_stop():
    dog = q.EventLoopWatchdog()
    assert dog.is_running() is False
    assert dog.stop() is None  # never started
    assert dog.start() is None
    assert dog.is_running() is True
    assert dog.start() is None  # already held: nothing new
    assert dog.is_running() is True
    assert dog.stop() is None
    assert dog.is_running() is False
    dog.start()  # a fresh task after stop
    assert dog.is_running() is True
    dog.stop()


def test_zero_interval_watchdog_runs_and_stops():
    # A zero interval is taken as 1 ms rather than spinning a worker of the
    # shared runtime; the store sharing that runtime still answers.
    dog = q.EventLoopWatchdog(0, 0, 0, 0)
    dog.start()
    store = q.InMemorySagaStore()
    store.create(q.SagaDefinition("s", "r", [q.SagaStepDef("a")]))
    assert store.get("s").status.kind == "running"
    assert dog.is_running() is True
    dog.stop()
    assert dog.is_running() is False


def test_dropping_a_running_watchdog_stops_it():
    dogs = [q.EventLoopWatchdog(1) for _ in range(20)]
    for dog in dogs:
        dog.start()
    del dogs, dog
    gc.collect()
    survivor = q.EventLoopWatchdog()
    survivor.start()
    assert survivor.is_running()
    survivor.stop()
