"""A Vorda's configuration switches, plug-ins, state and dependency
overrides (with the override context manager), and the platform event bus:
emit_event, subscribe, on and the EventBus handle with its delivery to
Python callbacks."""
import sys
import threading
import time

import pytest

from log_support import run_logged
from quorvel import _quorvel as q

GUARD = ("Vorda.start() has been called; this Vorda instance is no longer mutable. Construct a new Vorda() to "
         "register additional handlers, plugins, or routes.")


class Collector:
    """A callback that keeps what it gets; wait(n) until it has n events."""

    def __init__(self, raise_each=False, delay=0.0):
        self.events, self.raise_each, self.delay = [], raise_each, delay
        self.cond = threading.Condition()

    def __call__(self, event):
        if self.delay:
            time.sleep(self.delay)
        with self.cond:
            self.events.append(event)
            self.cond.notify_all()
        if self.raise_each:
            raise ValueError("refused")

    def wait(self, n, timeout=10):
        with self.cond:
            assert self.cond.wait_for(lambda: len(self.events) >= n, timeout), self.events
        return self.events


def consumed():
    v = q.Vorda()
    q._vorda_take_core(v)
    return v


# --- configuration and plug-ins -------------------------------------------

class Plugin:
    def __init__(self, name="p", fail=None):
        self._name, self.fail, self.calls = name, fail, 0

    def name(self):
        return self._name

    def on_register(self):
        self.calls += 1
        if self.fail:
            raise RuntimeError(self.fail)


def test_builtin_root_route_switch_reaches_the_config():
    v = q.Vorda()
    assert v.config.enable_builtin_root_route is True
    v.set_builtin_root_route(False)
    assert v.config.enable_builtin_root_route is False
    v.set_builtin_root_route(True)
    assert v.config.enable_builtin_root_route is True
    with pytest.raises(TypeError):
        v.set_builtin_root_route("no")


def test_preset_takes_only_a_preset():
    v = q.Vorda()
    assert v.preset(q.Preset.enterprise()) is None
    with pytest.raises(TypeError) as info:
        v.preset("saas")
    assert "preset" in "".join(getattr(info.value, "__notes__", []))


def test_add_plugin_calls_on_register_once_and_logs_it():
    out, lines = run_logged(
        "from quorvel import _quorvel as q\n"
        "calls = []\n"
        "class P:\n"
        "    def name(self): return 'audit'\n"
        "    def on_register(self): calls.append(1)\n"
        "q.Vorda().add_plugin(P())\n"
        "print(len(calls))\n", level="info")
    assert out.strip() == "1"
    registered = [line for line in lines if "plugin registered" in line]
    assert len(registered) == 1 and "plugin_name=audit" in registered[0]


@pytest.mark.parametrize("plugin, error, text", [
    (object(), TypeError, "plugin object must implement name() method"),
    (type("NoHook", (), {"name": lambda self: "x"})(), TypeError, "plugin object must implement on_register() method"),
    (Plugin(""), ValueError, "plugin name() must return a non-empty string"),
    (Plugin("p", fail="T"), RuntimeError,
     'plugin registration failed: plugin error: plugin "p" failed to register: plugin error: on_register failed: T'),
])
def test_add_plugin_refusals(plugin, error, text):
    with pytest.raises(error) as info:
        q.Vorda().add_plugin(plugin)
    assert str(info.value) == text


def test_a_refused_plugin_is_not_kept():
    _, lines = run_logged(
        "from quorvel import _quorvel as q\n"
        "class P:\n"
        "    def name(self): return 'p'\n"
        "    def on_register(self): raise RuntimeError('T')\n"
        "try:\n"
        "    q.Vorda().add_plugin(P())\n"
        "except RuntimeError:\n"
        "    pass\n", level="info")
    assert not [line for line in lines if "plugin registered" in line]


def test_on_register_may_call_back_into_the_same_vorda_and_other_threads_go_on():
    v = q.Vorda()
    done = []

    class Reentrant:
        def name(self):
            return "re"

        def on_register(self):
            # Another thread registering while the hook runs, and the hook
            # registering itself, must both get through.
            t = threading.Thread(target=lambda: v.handler("from_thread", lambda d: d))
            t.start()
            t.join(10)
            done.append(not t.is_alive())
            v.handler("from_hook", lambda d: d)

    v.add_plugin(Reentrant())
    assert done == [True]
    assert repr(v) == "Vorda(handlers=2, bind=0.0.0.0:3000)"


def test_state_replaces_and_releases_the_previous_value():
    class State:
        pass
    a, b = State(), State()
    base_a, base_b = sys.getrefcount(a), sys.getrefcount(b)
    v = q.Vorda(state=a)
    assert sys.getrefcount(a) == base_a + 1
    v.set_state(b)
    assert (sys.getrefcount(a), sys.getrefcount(b)) == (base_a, base_b + 1)
    v.set_state(None)
    assert sys.getrefcount(b) == base_b
    consumed().set_state(a)  # works once the core is gone
    assert sys.getrefcount(a) == base_a


# --- dependency overrides ---------------------------------------------------

def real():
    return "real"


def installed(*fakes):
    """The reference counts of the fakes, to see which of them the map holds."""
    return [sys.getrefcount(f) for f in fakes]


def test_set_and_clear_dependency_override():
    v, fake = q.Vorda(), lambda: "fake"
    base = sys.getrefcount(fake)
    assert v.clear_dependency_override(real) is False
    assert v.set_dependency_override(real, fake) is None
    assert sys.getrefcount(fake) == base + 1
    other = lambda: "other"
    v.set_dependency_override(real, other)  # replaces, releasing the first
    assert sys.getrefcount(fake) == base
    assert v.clear_dependency_override(real) is True
    assert v.clear_dependency_override(real) is False


def test_override_installs_for_the_block_and_puts_the_prior_back():
    v = q.Vorda()
    f0, f1 = (lambda: 0), (lambda: 1)
    b0, b1 = installed(f0, f1)
    v.set_dependency_override(real, f0)
    outer = v.override(real, f1)
    assert installed(f0, f1) == [b0 + 1, b1 + 1]  # f0 in the map, f1 in the manager
    with outer as entered:
        assert entered is outer
        # f1 moved into the map; f0 is held as the prior only.
        assert installed(f0, f1) == [b0 + 1, b1 + 1]
        assert v.clear_dependency_override(real) is True
        assert installed(f0, f1) == [b0 + 1, b1]
        v.set_dependency_override(real, f1)
    # f0 is back in the map, f1 released.
    assert installed(f0, f1) == [b0 + 1, b1]
    assert v.clear_dependency_override(real) is True
    assert installed(f0, f1) == [b0, b1]


def test_nested_overrides_unwind_to_nothing():
    v = q.Vorda()
    f1, f2 = (lambda: 1), (lambda: 2)
    with v.override(real, f1):
        with v.override(real, f2):
            pass
        assert v.clear_dependency_override(real) is True  # f1 was back
        v.set_dependency_override(real, f1)
    assert v.clear_dependency_override(real) is False


def test_override_enters_once_and_exit_without_enter_removes():
    v = q.Vorda()
    fake = lambda: 1
    m = v.override(real, fake)
    assert v.clear_dependency_override(real) is False  # nothing until __enter__
    m.__enter__()
    with pytest.raises(RuntimeError) as info:
        m.__enter__()
    assert str(info.value) == ("vorda.override(...) context manager already entered; construct a fresh override() "
                               "per with-block.")
    assert m.__exit__(None, None, None) is False
    assert v.clear_dependency_override(real) is False

    v.set_dependency_override(real, fake)
    never_entered = v.override(real, lambda: 2)
    assert never_entered.__exit__() is False
    assert v.clear_dependency_override(real) is False


def test_override_lets_the_block_exception_through_and_works_after_start():
    v = consumed()
    with pytest.raises(KeyError):
        with v.override(real, lambda: 1):
            raise KeyError("x")
    assert v.clear_dependency_override(real) is False
    v.set_dependency_override(real, lambda: 1)
    assert v.clear_dependency_override(real) is True


def test_override_logs_each_change_at_debug():
    _, lines = run_logged(
        "from quorvel import _quorvel as q\n"
        "v = q.Vorda()\n"
        "def real(): pass\n"
        "v.set_dependency_override(real, print)\n"
        "v.clear_dependency_override(real)\n"
        "with v.override(real, print):\n"
        "    pass\n"
        "print(id(real))\n", level="debug")
    wanted = ["vorda.dependency_overrides.set", "vorda.dependency_overrides.unset", "vorda.override.enter",
              "vorda.override.exit"]
    seen = [m for line in lines for m in wanted if f"_quorvel::vorda: {m}" in line]
    assert seen == wanted
    assert any("removed=true" in line for line in lines if "unset" in line)


# --- events -----------------------------------------------------------------

def test_emit_event_reaches_subscribers_with_its_payload():
    v = q.Vorda()
    every, only = Collector(), Collector()
    v.subscribe(every)
    v.on("t", only)
    v.emit_event("other", {"a": [1, 2.5, "x", None, True]})
    v.emit_event("t")
    v.emit_event("t", {"x": float("nan")})
    assert every.wait(3) == [{"type": "other", "payload": {"a": [1, 2.5, "x", None, True]}},
                             {"type": "t", "payload": None}, {"type": "t", "payload": None}]
    assert only.wait(2) == [{"type": "t", "payload": None}, {"type": "t", "payload": None}]


def test_guarded_methods_after_start():
    v = consumed()
    for call in (lambda: v.emit_event("t"), lambda: v.subscribe(print), lambda: v.on("t", print),
                 lambda: v.preset(q.Preset.saas()), lambda: v.set_builtin_root_route(True),
                 lambda: v.add_plugin(Plugin()), lambda: v.event_bus()):
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value) == GUARD


def test_event_bus_handle():
    v = q.Vorda()
    bus = v.event_bus()
    assert type(bus) is q.EventBus
    assert repr(bus) == "EventBus(subscribers=0)"
    v.subscribe(print)
    v.on("x", print)
    assert repr(bus) == "EventBus(subscribers=2)"
    assert repr(v.event_bus()) == "EventBus(subscribers=2)"
    with pytest.raises(TypeError):
        q.EventBus()
    assert q.EventBus.__doc__.startswith("Pub/sub event bus for the Vorda platform.")
    assert "Access via ``Vorda.event_bus()``. Do not construct directly." in q.EventBus.__doc__


def test_handler_events_reach_only_later_subscribers():
    v = q.Vorda()
    v.handler("early", lambda d: d)
    got = Collector()
    v.subscribe(got)
    v.handler("late", lambda d: d)
    (event,) = got.wait(1)
    assert set(event) == {"type", "name", "timestamp"}
    assert (event["type"], event["name"]) == ("handler_registered", "late")
    assert event["timestamp"].endswith("+00:00")


def test_a_raising_callback_keeps_receiving_and_each_raise_is_logged():
    out, lines = run_logged(
        "import threading\n"
        "from quorvel import _quorvel as q\n"
        "v = q.Vorda()\n"
        "seen, done = [], threading.Event()\n"
        "def cb(e):\n"
        "    seen.append(e['type'])\n"
        "    if len(seen) == 3: done.set()\n"
        "    raise ValueError('boom')\n"
        "v.subscribe(cb)\n"
        "for t in 'abc': v.emit_event(t)\n"
        "assert done.wait(10)\n"
        "import time; time.sleep(0.2)\n"
        "print(seen)\n", level="warn")
    assert out.strip() == "['a', 'b', 'c']"
    raised = [line for line in lines if "EventBus subscriber callback raised an error" in line]
    assert len(raised) == 3
    assert all(line.startswith("WARN _quorvel::vorda:") and "ValueError: boom" in line for line in raised)


def test_a_slow_subscriber_is_told_how_many_it_lost():
    out, lines = run_logged(
        "import threading, time\n"
        "from quorvel import _quorvel as q\n"
        "v = q.Vorda(q.VordaConfig(event_bus_capacity=4))\n"
        "seen, first = [], threading.Event()\n"
        "def cb(e):\n"
        "    seen.append(e['payload']['i'])\n"
        "    first.set()\n"
        "    time.sleep(0.05)\n"
        "v.subscribe(cb)\n"
        "v.emit_event('t', {'i': 0})\n"
        "assert first.wait(10)\n"
        "for i in range(1, 40): v.emit_event('t', {'i': i})\n"
        "deadline = time.time() + 10\n"
        "while (not seen or seen[-1] != 39) and time.time() < deadline: time.sleep(0.02)\n"
        "print(len(seen), seen[-1])\n", level="warn")
    count, last = map(int, out.split())
    assert last == 39
    lagged = [line for line in lines if "EventBus subscriber lagged behind, skipped events" in line]
    assert lagged
    skipped = sum(int(line.split("skipped=")[1].split()[0]) for line in lagged)
    assert skipped > 0 and count + skipped == 40


# --- the EventBus handle's own methods --------------------------------------

def test_bus_publish_subscribe_and_on():
    bus = q.Vorda().event_bus()
    every, called = Collector(), Collector()
    bus.subscribe(every)
    bus.on("handler_called", called)
    bus.publish("a")
    bus.publish("handler_calledX", {"n": 1, "deep": {"l": [1.5, None]}})
    bus.publish("handler_called")
    assert every.wait(3) == [{"type": "a", "payload": None},
                             {"type": "handler_calledX", "payload": {"n": 1, "deep": {"l": [1.5, None]}}},
                             {"type": "handler_called", "payload": None}]
    assert called.wait(1) == [{"type": "handler_called", "payload": None}]
    time.sleep(0.1)
    assert len(called.events) == 1


@pytest.mark.parametrize("publisher, payload", [
    (publisher, payload) for publisher in ("vorda", "bus") for payload in ([1], "x", {1j: 1})
] + [("vorda", {"s": {1}}), ("vorda", {"b": b"x"})])
def test_refused_payloads_send_nothing(publisher, payload):
    """emit_event refuses what json.dumps refuses, EventBus.publish what the
    JSON conversion refuses; neither sends anything then."""
    v = q.Vorda()
    publish = v.emit_event if publisher == "vorda" else v.event_bus().publish
    got = Collector()
    v.subscribe(got)
    with pytest.raises(TypeError):
        publish("t", payload)
    publish("after")
    assert got.wait(1) == [{"type": "after", "payload": None}]
    time.sleep(0.05)
    assert len(got.events) == 1


def test_bus_publish_sends_other_objects_as_their_text():
    v = q.Vorda()
    got = Collector()
    v.subscribe(got)
    v.event_bus().publish("t", {"s": {1}, "b": b"x", "t": (1, 2)})
    assert got.wait(1) == [{"type": "t", "payload": {"b": "b'x'", "s": "{1}", "t": "(1, 2)"}}]


@pytest.mark.parametrize("kwargs, url", [
    ({}, "http://localhost:3000/events/stream"),
    ({"port": 8080, "event_type": "a b"}, "http://localhost:8080/events/stream?event_type=a b"),
    ({"host": "h", "port": 0}, "http://h:0/events/stream"),
    ({"port": 65535, "event_type": ""}, "http://localhost:65535/events/stream?event_type="),
])
def test_sse_url(kwargs, url):
    assert q.Vorda().event_bus().sse_url(**kwargs) == url


@pytest.mark.parametrize("port, error", [(65536, OverflowError), (-1, OverflowError), ("80", TypeError)])
def test_sse_url_port_refusals(port, error):
    with pytest.raises(error):
        q.Vorda().event_bus().sse_url(port=port)


def test_broadcaster_without_connections():
    b = q.WsBroadcaster()
    with pytest.raises(ValueError) as info:
        b.send_to("x", "m")
    assert str(info.value) == "connection_id not found in registry: x"
    assert b.has_connection("x") is False
    assert b.broadcast("s", "hello") == 0
    with pytest.raises(TypeError):
        b.broadcast("s", 1)


def test_many_publishers_and_mixed_subscribers_account_for_every_event():
    out, lines = run_logged(
        "import threading, time\n"
        "from quorvel import _quorvel as q\n"
        "v = q.Vorda(q.VordaConfig(event_bus_capacity=64))\n"
        "bus = v.event_bus()\n"
        "counts = [0] * 8\n"
        "def make(i):\n"
        "    def cb(e):\n"
        "        counts[i] += 1\n"
        "        if i % 3 == 1: time.sleep(0.0005)\n"
        "        if i % 3 == 2: raise ValueError('x')\n"
        "    return cb\n"
        "for i in range(8): bus.subscribe(make(i))\n"
        "def pub(t):\n"
        "    for n in range(250): bus.publish('t', {'t': t, 'n': n})\n"
        "threads = [threading.Thread(target=pub, args=(t,)) for t in range(16)]\n"
        "for t in threads: t.start()\n"
        "for t in threads: t.join(60)\n"
        "bus.publish('end')\n"
        "deadline = time.time() + 60\n"
        "while time.time() < deadline:\n"
        "    before = list(counts); time.sleep(0.3)\n"
        "    if before == counts: break\n"
        "print(sum(counts))\n", level="warn", timeout=180)
    delivered = int(out.strip())
    skipped = sum(int(line.split("skipped=")[1].split()[0]) for line in lines
                  if "EventBus subscriber lagged behind, skipped events" in line)
    assert delivered + skipped == 8 * (16 * 250 + 1)
    raised = [line for line in lines if "EventBus subscriber callback raised an error" in line]
    assert raised
