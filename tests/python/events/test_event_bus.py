"""InMemoryEventBus: exact topics, subscriptions and their lifecycle, and how
Python handlers are called on the dispatch thread."""
import gc
import inspect
import sys
import threading
import weakref

import pytest

from quorvel import _quorvel as q
from event_helpers import Blocker, Recorder, flush, wait_until

HANDLER_KEYS = ["id", "event_type", "topic", "actor", "schema_version", "correlation_id", "causation_id",
                "timestamp", "payload", "metadata"]


@pytest.fixture
def bus():
    b = q.InMemoryEventBus()
    yield b
    b.shutdown()


def test_handler_receives_the_event_as_a_dict(bus):
    rec = Recorder()
    bus.subscribe("orders", rec)
    event = (q.DomainEvent("order.created", "orders", "api", {"b": [1.5, None], "a": True})
             .with_metadata("z", "1").with_metadata("env", "prod")
             .with_causation("67e55044-10b1-426f-9247-bb680e5fe0c8"))
    bus.publish(event)
    [got] = rec.wait_for(1)
    assert list(got) == HANDLER_KEYS
    assert got == {
        "id": event.id, "event_type": "order.created", "topic": "orders", "actor": "api", "schema_version": 1,
        "correlation_id": event.id, "causation_id": "67e55044-10b1-426f-9247-bb680e5fe0c8",
        "timestamp": event.timestamp, "payload": {"a": True, "b": [1.5, None]},
        "metadata": {"env": "prod", "z": "1"},
    }
    assert list(got["payload"]) == ["a", "b"] and list(got["metadata"]) == ["env", "z"]
    # The published event is unchanged and still usable.
    assert event.payload == {"a": True, "b": [1.5, None]}
    bus.publish(event)
    second = rec.wait_for(2)[1]
    assert second == got and second is not got and second["payload"] is not got["payload"]


def test_topics_match_exactly(bus):
    rec = Recorder()
    bus.subscribe("orders", rec)
    for topic in ("Orders", "orders.created", "order", "orders ", "", q.DomainEvent.tenant_topic("acme", "orders")):
        bus.publish(q.DomainEvent("miss", topic, "api"))
    bus.publish(q.DomainEvent("hit", "orders", "api"))
    flush(bus)
    assert [c["event_type"] for c in rec.calls] == ["hit"]


def test_tenant_topics_isolate_tenants(bus):
    acme = Recorder()
    bus.subscribe(q.DomainEvent.tenant_topic("acme", "order.created"), acme)
    for tenant in ("acme", "globex", "acme:x", "acme%3Ax"):
        bus.publish(q.DomainEvent("order.created", q.DomainEvent.tenant_topic(tenant, "order.created"), tenant))
    flush(bus)
    assert [c["actor"] for c in acme.calls] == ["acme"]


def test_subscriptions_count_and_unsubscribe(bus):
    a, b = Recorder(), Recorder()
    sa = bus.subscribe("t", a)
    sb = bus.subscribe("t", b)
    assert sa != sb and len(sa) == 36
    assert bus.subscription_count() == 2 and len(bus) == 2
    assert repr(bus) == "InMemoryEventBus(subscriptions=2, shutdown=false)"
    bus.publish(q.DomainEvent("one", "t", "x"))
    bus.unsubscribe(sa.upper())  # any accepted UUID form
    assert bus.subscription_count() == 1
    bus.publish(q.DomainEvent("two", "t", "x"))
    flush(bus)
    assert [c["event_type"] for c in a.calls] == ["one"]
    assert [c["event_type"] for c in b.calls] == ["one", "two"]
    with pytest.raises(RuntimeError) as info:
        bus.unsubscribe(sa)
    assert str(info.value) == "subscription not found: " + sa
    unknown = q.DomainEvent("x", "x", "x").id
    with pytest.raises(RuntimeError, match=f"^subscription not found: {unknown}$"):
        bus.unsubscribe(unknown)
    with pytest.raises(ValueError, match="^invalid UUID: invalid character: found `x` at 1$"):
        bus.unsubscribe("x")


def test_same_callable_twice_is_called_twice(bus):
    rec = Recorder()
    bus.subscribe("t", rec)
    bus.subscribe("t", rec)
    bus.publish(q.DomainEvent("e", "t", "x"))
    flush(bus)
    assert len(rec.calls) == 2 and rec.calls[0] == rec.calls[1] and rec.calls[0] is not rec.calls[1]


def test_shutdown_lifecycle():
    bus = q.InMemoryEventBus()
    assert repr(bus) == "InMemoryEventBus(subscriptions=0, shutdown=false)" and not bus.is_shutdown()
    sub = bus.subscribe("t", Recorder())
    assert bus.shutdown() is None
    assert bus.is_shutdown() and len(bus) == 0 and bus.subscription_count() == 0
    assert repr(bus) == "InMemoryEventBus(subscriptions=0, shutdown=true)"
    for call in (lambda: bus.publish(q.DomainEvent("e", "t", "x")), lambda: bus.subscribe("t", print)):
        with pytest.raises(RuntimeError, match="^bus shutdown$"):
            call()
    with pytest.raises(RuntimeError, match=f"^subscription not found: {sub}$"):
        bus.unsubscribe(sub)
    with pytest.raises(ValueError, match="^invalid UUID: "):
        bus.unsubscribe("not-a-uuid")
    with pytest.raises(TypeError):
        bus.publish("not an event")
    assert bus.shutdown() is None


def test_argument_errors(bus):
    with pytest.raises(TypeError):
        q.InMemoryEventBus(1)
    with pytest.raises(TypeError) as info:
        bus.publish({"event_type": "e"})
    assert "while processing 'event'" in getattr(info.value, "__notes__", [])[0]
    with pytest.raises(TypeError):
        bus.subscribe(1, print)
    with pytest.raises(TypeError):
        bus.subscribe("t")
    with pytest.raises(TypeError):
        bus.unsubscribe(None)
    assert str(inspect.signature(bus.subscribe)) == "(topic, callback)"


def test_handlers_run_one_at_a_time_on_the_dispatch_thread(bus):
    names, active, overlaps = set(), [0], [0]
    lock = threading.Lock()

    def handler(event):
        with lock:
            active[0] += 1
            overlaps[0] = max(overlaps[0], active[0])
        with open(f"/proc/self/task/{threading.get_native_id()}/comm") as f:
            names.add((f.read().strip(), threading.get_native_id()))
        with lock:
            active[0] -= 1

    for _ in range(3):
        bus.subscribe("t", handler)
    publishers = [threading.Thread(target=lambda: [bus.publish(q.DomainEvent("e", "t", "x")) for _ in range(50)])
                  for _ in range(4)]
    for t in publishers:
        t.start()
    for t in publishers:
        t.join()
    flush(bus)
    assert overlaps[0] == 1
    assert len(names) == 1
    [(name, native_id)] = names
    # The 15-byte cut of "quorvel-eventbus-dispatch".
    assert name == "quorvel-eventbu" and native_id != threading.get_native_id()


def test_handler_errors_are_logged_and_dispatch_goes_on(bus, capfd):
    rec = Recorder()

    def boom(event):
        raise ValueError("boom")

    class BadError(Exception):
        def __str__(self):
            raise RuntimeError("no str")

    def worse(event):
        raise BadError()

    async def coroutine_handler(event):
        rec(event)  # never runs: the coroutine is never awaited

    bus.subscribe("t", boom)
    bus.subscribe("t", 42)
    bus.subscribe("t", worse)
    bus.subscribe("u", coroutine_handler)
    bus.subscribe("u", rec)
    bus.publish(q.DomainEvent("first", "t", "x"))
    with pytest.warns(RuntimeWarning, match="never awaited"):
        bus.publish(q.DomainEvent("second", "u", "x"))
        flush(bus)
        gc.collect()
    assert [c["event_type"] for c in rec.calls] == ["second"]
    lines = [line for line in capfd.readouterr().err.splitlines() if "_quorvel::event_bus:" in line]
    texts = sorted(line.split("_quorvel::event_bus: ", 1)[1] for line in lines)
    assert texts[0] == "Python event handler error: TypeError: 'int' object is not callable"
    assert texts[1] == "Python event handler error: ValueError: boom"
    assert texts[2].startswith("Python event handler error: ") and texts[2].endswith(
        "BadError: <exception str() failed>")
    assert all(line.split()[1] == "WARN" for line in lines)


def test_publishing_from_a_handler_is_not_reentrant(bus):
    order = []
    done = threading.Event()

    def first(event):
        order.append("first:start")
        bus.publish(q.DomainEvent("inner", "second", "handler"))
        sub = bus.subscribe("late", print)
        bus.unsubscribe(sub)
        order.append("first:end")

    def second(event):
        order.append("second")
        done.set()

    bus.subscribe("first", first)
    bus.subscribe("second", second)
    bus.publish(q.DomainEvent("outer", "first", "test"))
    assert done.wait(30)
    assert order == ["first:start", "first:end", "second"]


def test_a_blocked_handler_never_delays_publish(bus):
    blocker = Blocker()
    rec = Recorder()
    bus.subscribe("t", rec)
    try:
        blocker.hold(bus)
        for i in range(200):
            bus.publish(q.DomainEvent("e", "t", "x", {"i": i}))
        # Every publish returned while the handler was still held.
        assert not blocker.release.is_set() and rec.calls == []
        sub = bus.subscribe("t", rec)
        bus.unsubscribe(sub)
        bus.shutdown()
    finally:
        blocker.release.set()
    # What was queued before the shutdown still arrives, in order.
    rec.wait_for(200)
    assert [c["payload"]["i"] for c in rec.calls] == list(range(200))


def test_callable_references_are_released():
    class Handler:
        def __call__(self, event):
            pass

    bus = q.InMemoryEventBus()
    h = Handler()
    base = sys.getrefcount(h)
    subs = [bus.subscribe("t", h) for _ in range(3)]
    assert sys.getrefcount(h) == base + 3
    bus.unsubscribe(subs[0])
    assert sys.getrefcount(h) == base + 2

    # Queued events keep the callable until their call is made.
    blocker = Blocker()
    try:
        blocker.hold(bus)
        bus.publish(q.DomainEvent("e", "t", "x"))
        bus.unsubscribe(subs[1])
        bus.unsubscribe(subs[2])
        assert sys.getrefcount(h) > base
    finally:
        blocker.release.set()
    flush(bus)
    wait_until(lambda: sys.getrefcount(h) == base)

    bus.subscribe("t", h)
    bus.shutdown()
    assert sys.getrefcount(h) == base
    bus2 = q.InMemoryEventBus()
    bus2.subscribe("t", h)
    bridge = q.EventBridge(bus2)
    del bus2
    assert sys.getrefcount(h) == base + 1  # the bridge keeps the core bus
    del bridge
    gc.collect()
    assert sys.getrefcount(h) == base


def test_references_survive_concurrent_churn():
    """Subscribing, publishing and unsubscribing from many threads while
    the dispatch thread calls and releases the callables: every callable is
    finalized exactly once, none is leaked."""
    bus = q.InMemoryEventBus()
    finalized = []
    lock = threading.Lock()
    made = 8 * 40

    class Handler:
        def __call__(self, event):
            pass

    def churn(n):
        for i in range(40):
            h = Handler()
            weakref.finalize(h, lambda: (lock.acquire(), finalized.append(1), lock.release()))
            sub = bus.subscribe("t", h)
            del h
            bus.publish(q.DomainEvent("e", "t", "x", {"n": n, "i": i}))
            bus.unsubscribe(sub)

    threads = [threading.Thread(target=churn, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    flush(bus)
    gc.collect()
    wait_until(lambda: (q._noop(), len(finalized))[1] == made)
    bus.shutdown()


def test_module_names():
    for name in ("DomainEvent", "InMemoryEventBus", "EventBridge"):
        assert getattr(q, name).__module__ == "builtins"
    assert callable(q._event_dispatch_stats)  # a test hook, kept out of __all__
