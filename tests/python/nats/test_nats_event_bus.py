"""NatsEventBus: the broker-backed event bus as a Python program uses it."""
import math
import os
import threading
import time
import uuid

import pytest

from quorvel import DomainEvent, NatsEventBus, _quorvel

from nats_helpers import WAIT, Recorder, run_scenario, wait_until, wire_size
from thread_support import thread_names

HANDLER_KEYS = ["id", "event_type", "topic", "actor", "schema_version", "correlation_id", "causation_id",
                "timestamp", "payload", "metadata"]


@pytest.fixture
def make_bus(nats_url):
    """make_bus(url=None, **settings): a plaintext bus, shut down afterwards."""
    made = []

    def make(url=None, **settings):
        settings.setdefault("allow_plaintext", True)
        bus = NatsEventBus(url or nats_url, **settings)
        made.append(bus)
        return bus

    yield make
    for bus in made:
        bus.shutdown(0)


# ---- construction ---------------------------------------------------------


def test_class_surface():
    for name, signature in [("publish", "($self, event)"), ("subscribe", "($self, topic, callback)"),
                            ("unsubscribe", "($self, subscription_id)"), ("subscription_count", "($self)"),
                            ("max_payload_bytes", "($self)"), ("shutdown", "($self, timeout_secs=None)")]:
        assert getattr(NatsEventBus, name).__text_signature__ == signature
    assert not hasattr(NatsEventBus, "is_shutdown")
    assert "QUORVEL_NATS_URL" in NatsEventBus.__doc__


@pytest.mark.parametrize("settings, shown", [
    ({"backpressure_timeout_secs": -1}, "-1"),
    ({"backpressure_timeout_secs": -0.5}, "-0.5"),
    ({"shutdown_drain_secs": math.nan}, "NaN"),
    ({"connect_timeout_secs": math.inf}, "inf"),
    ({"connect_timeout_secs": -math.inf}, "-inf"),
])
def test_bad_seconds_are_refused_before_connecting(settings, shown):
    # No server is needed: the check comes first.
    with pytest.raises(ValueError) as info:
        NatsEventBus("nats://127.0.0.1:1", allow_plaintext=True, **settings)
    assert str(info.value) == f"timeout seconds must be a finite, non-negative number (got {shown})"


@pytest.mark.parametrize("args, kwargs, error, param", [
    ((42,), {}, TypeError, "url"),
    (("nats://h",), {"allow_plaintext": None}, TypeError, "allow_plaintext"),
    (("nats://h",), {"stream": 5}, TypeError, "stream"),
    (("nats://h",), {"publish_buffer": -1}, OverflowError, "publish_buffer"),
    (("nats://h",), {"publish_buffer": 2 ** 61}, OverflowError, "publish_buffer"),
    (("nats://h",), {"max_redeliveries": 2 ** 32}, OverflowError, "max_redeliveries"),
    (("nats://h",), {"max_redeliveries": -1}, OverflowError, "max_redeliveries"),
    (("nats://h",), {"backpressure_timeout_secs": "5"}, TypeError, "backpressure_timeout_secs"),
])
def test_argument_conversion_errors_name_the_argument(args, kwargs, error, param):
    with pytest.raises(error) as info:
        NatsEventBus(*args, **kwargs)
    assert f"while processing '{param}'" in getattr(info.value, "__notes__", [])


def test_settings_are_keyword_only():
    with pytest.raises(TypeError, match="positional"):
        NatsEventBus("nats://h", "STREAM")


@pytest.mark.parametrize("url, message", [
    ("", "backend unavailable: NATS connection string is empty"),
    ("ftp://u:topsecret@h", "backend unavailable: NATS connection string segment 0 has unsupported scheme ftp; "
                            "expected one of: nats, tls, ws, wss"),
    ("nats://h,nats:topsecret", "backend unavailable: NATS connection string segment 1 has scheme nats but no host"),
    ("nats://u:top%00secret@h", "backend unavailable: NATS password contains a NUL byte (literal or %00) after "
                                "percent-decoding; rejected to prevent credential truncation"),
])
def test_connection_string_errors(url, message):
    with pytest.raises(RuntimeError) as info:
        NatsEventBus(url, allow_plaintext=True)
    assert str(info.value) == message


def test_a_dead_port_fails_promptly():
    started = time.monotonic()
    with pytest.raises(RuntimeError) as info:
        NatsEventBus("nats://127.0.0.1:1", allow_plaintext=True, connect_timeout_secs=1)
    assert str(info.value).startswith("backend unavailable: NATS connect failed: ")
    assert time.monotonic() - started < 5  # an upper bound, not a speed test


def test_a_zero_connect_timeout_is_accepted():
    # Handed to the client as zero; a dead port fails at connecting, not at the check.
    with pytest.raises(RuntimeError, match="^backend unavailable: NATS connect failed: "):
        NatsEventBus("nats://127.0.0.1:1", allow_plaintext=True, connect_timeout_secs=0)


def test_tls_is_required_unless_plaintext_is_allowed(nats_url):
    with pytest.raises(RuntimeError) as info:
        NatsEventBus(nats_url)
    assert str(info.value).startswith(("backend unavailable: NATS connect failed: ", "TLS required: "))


def test_default_stream_takes_the_event_subjects(nats_server):
    server = nats_server()
    bus = NatsEventBus(server.url, allow_plaintext=True, stream=None)
    assert repr(bus) == "NatsEventBus(subscriptions=0, max_payload=Some(1048576))"
    assert bus.max_payload_bytes() == 1048576
    assert len(bus) == 0
    assert os.path.isdir(os.path.join(server.store, "jetstream", "$G", "streams", "QUORVEL_EVENTS"))
    bus.publish(DomainEvent("e", "quorvel.events.anything.deep", "t"))
    with pytest.raises(RuntimeError, match="^publish failed: JetStream ack: "):
        bus.publish(DomainEvent("e", "elsewhere.x", "t"))
    bus.shutdown()


def test_an_existing_stream_is_used_as_it_is(nats_server, make_bus):
    server = nats_server()
    first = make_bus(server.url, stream="CUSTOM")
    # Connect created CUSTOM with the event subjects; a second bus reuses it.
    second = make_bus(server.url, stream="CUSTOM")
    got = Recorder()
    second.subscribe("quorvel.events.c", got)
    first.publish(DomainEvent("e", "quorvel.events.c", "t"))
    got.wait_for(1)


def test_buses_share_one_runtime_however_many_are_alive(make_bus, topic):
    # Threads a bus starts from the runtime's workers inherit their name, so
    # the count is compared with what a pool of workers per bus would add.
    workers = len(os.sched_getaffinity(0))
    make_bus().publish(DomainEvent("e", topic, "a"))
    before = thread_names().count("quorvel-nats-rt")
    assert before >= workers
    for bus in [make_bus() for _ in range(3)]:
        bus.publish(DomainEvent("e", topic, "a"))
    assert thread_names().count("quorvel-nats-rt") - before < 3 * workers


# ---- publish and subscribe ------------------------------------------------


def test_a_subscriber_receives_the_handler_dict(make_bus, topic):
    bus = make_bus()
    got = Recorder()
    sid = bus.subscribe(topic, got)
    assert len(sid) == 36 and uuid.UUID(sid)
    assert len(bus) == bus.subscription_count() == 1
    event = DomainEvent("order.created", topic, "api", {"id": 1, "tags": ["a"], "z": None}).with_metadata("k", "v")
    event = event.with_causation(str(uuid.uuid4()))
    assert bus.publish(event) is None
    [d] = got.wait_for(1)
    assert list(d) == HANDLER_KEYS
    assert d["id"] == event.id and d["correlation_id"] == event.correlation_id
    assert d["causation_id"] == event.causation_id
    assert d["timestamp"] == event.timestamp
    assert d["payload"] == {"id": 1, "tags": ["a"], "z": None}
    assert d["metadata"] == {"k": "v"}
    assert d["schema_version"] == 1 and d["topic"] == topic and d["actor"] == "api"
    # The event object stays usable after publishing.
    assert event.topic == topic


def test_every_subscription_gets_every_event_including_earlier_ones(make_bus, topic):
    bus = make_bus()
    bus.publish(DomainEvent("early", topic, "t"))
    a, b = Recorder(), Recorder()
    ids = {bus.subscribe(topic, a), bus.subscribe(topic, b)}
    assert len(ids) == 2
    bus.publish(DomainEvent("late", topic, "t"))
    for r in (a, b):
        assert sorted(d["event_type"] for d in r.wait_for(2)) == ["early", "late"]


def test_wildcard_topics_filter_subjects(make_bus, topic):
    bus = make_bus()
    got = Recorder()
    bus.subscribe(topic + ".*", got)
    bus.publish(DomainEvent("a", topic + ".a", "t"))
    bus.publish(DomainEvent("deep", topic + ".a.b", "t"))
    bus.publish(DomainEvent("b", topic + ".b", "t"))
    got.wait_for(2)
    time.sleep(0.3)
    assert sorted(d["event_type"] for d in got.calls) == ["a", "b"]


@pytest.mark.parametrize("form", ["hyphenated", "simple", "braced", "urn"])
def test_unsubscribe_accepts_every_uuid_form(make_bus, topic, form):
    bus = make_bus()
    sid = bus.subscribe(topic, Recorder())
    text = {"hyphenated": sid, "simple": sid.replace("-", ""), "braced": "{" + sid + "}",
            "urn": "urn:uuid:" + sid}[form]
    assert bus.unsubscribe(text) is None
    assert len(bus) == 0
    with pytest.raises(RuntimeError) as info:
        bus.unsubscribe(sid)
    assert str(info.value) == "subscription not found: " + sid


def test_unsubscribe_rejects_what_is_no_uuid(make_bus):
    bus = make_bus()
    with pytest.raises(ValueError, match="^invalid UUID: "):
        bus.unsubscribe("not-a-uuid")
    with pytest.raises(TypeError):
        bus.unsubscribe(42)


def test_an_unsubscribed_callback_hears_nothing_more(make_bus, topic):
    bus = make_bus()
    got = Recorder()
    sid = bus.subscribe(topic, got)
    bus.publish(DomainEvent("one", topic, "t"))
    got.wait_for(1)
    bus.unsubscribe(sid)
    bus.publish(DomainEvent("two", topic, "t"))
    time.sleep(0.5)
    assert [d["event_type"] for d in got.calls] == ["one"]


def test_a_raising_callback_is_not_sent_the_event_again(make_bus, topic):
    bus = make_bus()
    calls = []

    def callback(event):
        calls.append(event["id"])
        raise RuntimeError("callback failure")

    bus.subscribe(topic, callback)
    bus.publish(DomainEvent("e", topic, "t"))
    wait_until(lambda: calls)
    time.sleep(0.7)
    assert len(calls) == 1


def test_any_object_may_be_subscribed(make_bus, topic):
    bus = make_bus()
    # Not callable: the dispatch thread logs the failure when an event comes.
    assert len(bus.subscribe(topic, 42)) == 36
    bus.publish(DomainEvent("e", topic, "t"))


def test_a_topic_outside_the_stream_fails_at_the_acknowledgement(make_bus):
    bus = make_bus()
    with pytest.raises(RuntimeError, match="^publish failed: JetStream ack: "):
        bus.publish(DomainEvent("e", "not.in.any.stream." + uuid.uuid4().hex, "t"))


def test_publish_wants_a_domain_event(make_bus):
    bus = make_bus()
    with pytest.raises(TypeError) as info:
        bus.publish({"event_type": "x"})
    assert "while processing 'event'" in info.value.__notes__


def test_the_payload_limit_is_the_servers(nats_server, make_bus, topic):
    server = nats_server(config="max_payload: 4096\n")
    bus = make_bus(server.url)
    assert bus.max_payload_bytes() == 4096
    assert repr(bus) == "NatsEventBus(subscriptions=0, max_payload=Some(4096))"

    def event_of_size(size):
        # The timestamp's fraction decides a few bytes, so size each event itself.
        for _ in range(10):
            base = DomainEvent("e", topic, "t", {"pad": ""})
            event = DomainEvent("e", topic, "t", {"pad": "x" * (size - wire_size(base))})
            if wire_size(event) == size:
                return event
        raise AssertionError("could not build an event of the wanted size")

    with pytest.raises(RuntimeError) as info:
        bus.publish(event_of_size(4097))
    assert str(info.value) == "payload exceeds backend limit: 4097 > 4096 bytes"
    got = Recorder()
    bus.subscribe(topic, got)
    exact = event_of_size(4096)
    bus.publish(exact)
    assert got.wait_for(1)[0]["id"] == exact.id


# ---- shutdown -------------------------------------------------------------


def test_after_shutdown_the_bus_refuses_work(make_bus, topic):
    bus = make_bus()
    sid = bus.subscribe(topic, Recorder())
    assert bus.shutdown() is None
    assert len(bus) == bus.subscription_count() == 0
    for call in (lambda: bus.publish(DomainEvent("e", topic, "t")), lambda: bus.subscribe(topic, Recorder())):
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value) == "bus shutdown"
    with pytest.raises(RuntimeError) as info:
        bus.unsubscribe(sid)
    assert str(info.value) == "subscription not found: " + sid
    bus.shutdown()  # again
    with pytest.raises(ValueError, match=r"\(got -1\)$"):
        bus.shutdown(-1)


def test_shutdown_with_a_publish_waiting_on_the_broker_times_out(nats_server, topic):
    server = nats_server()
    bus = NatsEventBus(server.url, allow_plaintext=True, backpressure_timeout_secs=5)
    server.freeze()
    outcome = []

    def publish():
        try:
            bus.publish(DomainEvent("e", topic, "t"))
            outcome.append("ok")
        except RuntimeError as e:
            outcome.append(str(e))

    publisher = threading.Thread(target=publish)
    publisher.start()
    time.sleep(1.0)  # the publish holds its permit and waits for the frozen broker
    with pytest.raises(RuntimeError) as info:
        bus.shutdown(0)
    assert str(info.value) == "shutdown timeout after 0ns with 1 events pending"
    publisher.join(WAIT)
    assert outcome == ["publish acknowledgement timed out after 5s"]
    server.thaw()
    bus.shutdown(0)  # nothing pending any more


def test_a_publish_to_a_stopped_server_says_its_acknowledgement_timed_out(nats_server, topic):
    server = nats_server()
    bus = NatsEventBus(server.url, allow_plaintext=True, backpressure_timeout_secs=0.5)
    bus.publish(DomainEvent("e", topic, "t"))
    server.kill()
    for i in range(4):
        with pytest.raises(RuntimeError) as info:
            bus.publish(DomainEvent("e", topic, "t", {"i": i}))
        assert str(info.value) == "publish acknowledgement timed out after 500ms"
    bus.shutdown(0)


def test_backpressure_only_when_no_permit_frees_in_time(nats_server, topic):
    server = nats_server()
    bus = NatsEventBus(server.url, allow_plaintext=True, publish_buffer=1, backpressure_timeout_secs=1)
    server.freeze()
    errors = {}

    def publish(i):
        try:
            bus.publish(DomainEvent("e", topic, "t", {"i": i}))
        except RuntimeError as e:
            errors[i] = str(e)

    threads = [threading.Thread(target=publish, args=(i,)) for i in range(3)]
    for t in threads:
        t.start()
        time.sleep(0.3)  # each queues behind the one before
    for t in threads:
        t.join(WAIT)
    # The first holds the one permit until its acknowledgement times out; the
    # second, still within its wait, takes the permit and does the same; the
    # third's wait ends while the second holds it.
    assert errors == {0: "publish acknowledgement timed out after 1s",
                      1: "publish acknowledgement timed out after 1s",
                      2: "backpressure: bounded buffer full (1/1)"}
    server.thaw()
    bus.shutdown(0)


def test_a_bus_without_permits_always_reports_backpressure(make_bus, topic):
    bus = make_bus(publish_buffer=0, backpressure_timeout_secs=0.05)
    with pytest.raises(RuntimeError) as info:
        bus.publish(DomainEvent("e", topic, "t"))
    assert str(info.value) == "backpressure: bounded buffer full (0/0)"


def test_releasing_a_bus_never_holds_the_lock_while_it_drains(nats_server, topic):
    server = nats_server()
    bus = NatsEventBus(server.url, allow_plaintext=True, shutdown_drain_secs=1.0, backpressure_timeout_secs=10)
    server.freeze()
    # A publish the object does not wait for, so the object can be released
    # while it is still in flight: the release then drains for up to 1 s.
    _quorvel._nats_publish_detached(bus, DomainEvent("e", topic, "t"))
    time.sleep(0.2)
    ticks = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks[0] += 1

    counter = threading.Thread(target=count)
    counter.start()
    time.sleep(0.1)
    # The counter's pace while this thread sleeps, i.e. with the lock free.
    before, started = ticks[0], time.monotonic()
    time.sleep(0.2)
    rate = (ticks[0] - before) / (time.monotonic() - started)
    before, started = ticks[0], time.monotonic()
    del bus
    released_in = time.monotonic() - started
    during = ticks[0] - before
    stop.set()
    counter.join()
    server.thaw()
    assert released_in > 0.8, "the release did not drain"
    # Had the release held the lock, the counter would have stood still.
    assert during > 0.1 * rate * released_in, f"{during} ticks in {released_in:.3f}s at {rate:.0f}/s"


# ---- credentials ----------------------------------------------------------


def test_credentials_are_percent_decoded_and_never_shown(nats_server, topic, capfd):
    server = nats_server(args=["--user", "app user", "--pass", "p@ss:w/rd%"])
    url = f"nats://app%20user:p%40ss%3Aw%2Frd%25@127.0.0.1:{server.port}"
    bus = NatsEventBus(url, allow_plaintext=True)
    got = Recorder()
    bus.subscribe(topic, got)
    bus.publish(DomainEvent("e", topic, "t"))
    got.wait_for(1)
    bus.shutdown()

    wrong = f"nats://app%20user:Wr0ngS3cretValue@127.0.0.1:{server.port}"
    with pytest.raises(RuntimeError) as info:
        NatsEventBus(wrong, allow_plaintext=True)
    message = str(info.value)
    assert message.startswith("backend unavailable: NATS connect failed: ")
    for secret in ("Wr0ngS3cretValue", "app user", "app%20user", "p@ss"):
        assert secret not in message
    assert "Wr0ngS3cretValue" not in capfd.readouterr().err


# ---- delivery guarantees --------------------------------------------------


def test_a_full_dispatch_queue_has_the_broker_deliver_again(nats_url, topic):
    # A dispatch queue of one, held by a blocked callback: events that do not
    # fit are declined and come back from the broker, none is dropped.
    result, _ = run_scenario(f"""
        import json, threading, time
        from quorvel import DomainEvent, NatsEventBus, _quorvel
        bus = NatsEventBus({nats_url!r}, allow_plaintext=True, max_redeliveries=100)
        release = threading.Event()
        seen, lock = [], threading.Lock()
        def callback(event):
            with lock:
                seen.append(event["id"])
            release.wait(30)
        bus.subscribe({topic!r}, callback)
        sent = []
        for i in range(6):
            e = DomainEvent("e", {topic!r}, "t", {{"i": i}})
            bus.publish(e)
            sent.append(e.id)
        time.sleep(1.5)   # the broker offers them while the callback blocks
        release.set()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            with lock:
                if set(sent) <= set(seen):
                    break
            time.sleep(0.05)
        from quorvel import _quorvel as q
        with lock:
            print("RESULT " + json.dumps({{"sent": sent, "seen": seen, "shed": q._event_dispatch_stats()["shed"]}}))
        bus.shutdown(0)
    """, env={"QUORVEL_EVENTBUS_CHANNEL_CAPACITY": "1"})
    assert result["shed"] > 0, "the scenario never filled the queue"
    assert set(result["sent"]) <= set(result["seen"])


def test_events_acknowledged_before_a_broker_crash_are_delivered(nats_server):
    """The broker is killed with SIGKILL mid-stream and restarted on the same
    port and store: every publish that returned success reaches the durable
    subscriber at least once."""
    server = nats_server()
    topic = "quorvel.events.crash" + uuid.uuid4().hex
    subscriber = NatsEventBus(server.url, allow_plaintext=True)
    got = Recorder()
    subscriber.subscribe(topic, got)
    publisher = NatsEventBus(server.url, allow_plaintext=True, backpressure_timeout_secs=1)
    acked, failed = [], []
    done = threading.Event()

    def publish_all():
        for i in range(400):
            event = DomainEvent("e", topic, "t", {"i": i})
            try:
                publisher.publish(event)
                acked.append(event.id)
            except RuntimeError:
                failed.append(event.id)
            time.sleep(0.005)
        done.set()

    thread = threading.Thread(target=publish_all)
    thread.start()
    wait_until(lambda: len(acked) >= 100)
    server.kill()
    time.sleep(0.5)
    server.start()
    thread.join(120)
    assert done.is_set()
    assert len(acked) > 100
    wait_until(lambda: set(acked) <= got.ids(), timeout=90)
    publisher.shutdown(0)
    subscriber.shutdown(0)


# ---- fork -----------------------------------------------------------------


@pytest.mark.parametrize("subscribed", [False, True])
def test_a_bus_made_before_fork_fails_clearly_in_the_child_and_is_dropped_at_once(nats_url, topic, subscribed):
    bus = NatsEventBus(nats_url, allow_plaintext=True)
    got = Recorder()
    if subscribed:
        bus.subscribe(topic, got)  # a delivery task keeps the bus active
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            bus.publish(DomainEvent("e", topic, "child"))
            code = 2  # nothing raised
        except RuntimeError as e:
            code = 0 if "before os.fork()" in str(e) else 3
        finally:
            del bus  # must neither wait for the parent's threads nor close its connection
            os._exit(code)
    deadline = time.monotonic() + 30
    while not (done := os.waitpid(pid, os.WNOHANG))[0]:
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            pytest.fail("the child hung on a bus made before the fork")
        time.sleep(0.05)
    assert os.WEXITSTATUS(done[1]) == 0
    bus.publish(DomainEvent("e", topic, "parent"))  # the parent's bus is untouched
    if subscribed:
        assert [d["actor"] for d in got.wait_for(1)] == ["parent"]
    bus.shutdown(0)
