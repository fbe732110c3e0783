"""AgentCard, AgentRegistry, InMemoryMessageBus and A2AProtocol: cards by
value, the shared stores, the message dict form, payload conversion, the
failure texts, first-in first-out under concurrent senders, and messages
kept when handing them to Python fails."""
import json
import math
import re
import threading

import pytest

from quorvel import _quorvel as q

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00$")
DICT_KEYS = ["id", "from_agent", "to_agent", "timestamp", "payload"]


class IntSub(int):
    pass


class StrSub(str):
    pass


class DictSub(dict):
    pass


class ListSub(list):
    pass


def card(name="w", *caps):
    c = q.AgentCard(name, "does things")
    for cap in caps:
        c = c.with_capability(cap)
    return c


def check_message_dict(d, sender, recipient):
    assert list(d) == DICT_KEYS  # no correlation_id on messages made here
    assert (d["from_agent"], d["to_agent"]) == (sender, recipient)
    assert UUID4.match(d["id"]), d["id"]
    assert STAMP.match(d["timestamp"]), d["timestamp"]


# ---------------------------------------------------------------------------
# AgentCard


def test_card_is_a_value_with_a_fixed_id():
    base = q.AgentCard("researcher", "Researches topics")
    assert UUID4.match(base.id) and len(base.id) == 36
    assert (base.name, base.description, base.capabilities) == ("researcher", "Researches topics", [])
    assert q.AgentCard("researcher", "Researches topics").id != base.id
    one = base.with_capability("research")
    assert one is not base and one.id == base.id
    assert base.capabilities == [] and one.capabilities == ["research"]
    twice = one.with_capability("research")
    assert twice.capabilities == ["research", "research"]
    assert one.has_capability("research") and not one.has_capability("Research")
    assert not one.has_capability("research ") and not base.has_capability("")
    caps = one.capabilities
    caps.append("x")
    assert one.capabilities == ["research"] and one.capabilities is not one.capabilities
    assert q.AgentCard("", "").name == ""


@pytest.mark.parametrize("name, caps, shown", [
    ("researcher", ["research", "text-generation"],
     'AgentCard("researcher", capabilities=["research", "text-generation"])'),
    ("bare", [], 'AgentCard("bare", capabilities=[])'),
    ('say "hi"', ['a\\b'], 'AgentCard("say \\"hi\\"", capabilities=["a\\\\b"])'),
    ("tab\tnl\ncr\rnul\0", ["\x01"], 'AgentCard("tab\\tnl\\ncr\\rnul\\0", capabilities=["\\u{1}"])'),
    ("é漢", [], 'AgentCard("é漢", capabilities=[])'),
])
def test_card_repr(name, caps, shown):
    assert repr(card(name, *caps)) == shown


@pytest.mark.parametrize("call", [
    lambda: q.AgentCard(1, "d"),
    lambda: q.AgentCard("n", None),
    lambda: q.AgentCard("n"),
    lambda: card().with_capability(3),
    lambda: card().has_capability(b"x"),
    lambda: q.AgentRegistry().register(5),
    lambda: q.AgentRegistry().register(q.InMemoryMessageBus()),
    lambda: q.AgentRegistry().get(1),
    lambda: q.AgentRegistry().deregister(None),
    lambda: q.AgentRegistry().discover(["x"]),
    lambda: q.AgentRegistry(1),
    lambda: q.InMemoryMessageBus().send(1, "b", {}),
    lambda: q.InMemoryMessageBus().send("a", 2, {}),
    lambda: q.InMemoryMessageBus().peek(None),
    lambda: q.InMemoryMessageBus().receive(1),
    lambda: q.A2AProtocol(q.InMemoryMessageBus(), q.InMemoryMessageBus()),
    lambda: q.A2AProtocol(q.AgentRegistry(), q.AgentRegistry()),
    lambda: q.A2AProtocol(q.AgentRegistry()),
])
def test_wrong_arguments_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


# ---------------------------------------------------------------------------
# AgentRegistry


def test_empty_registry():
    r = q.AgentRegistry()
    assert r.get("nope") is None and r.deregister("nope") is False
    assert r.discover("x") == [] and r.list_all() == [] and len(r) == 0
    assert repr(r) == "AgentRegistry(count=0)"


def test_registry_keeps_cards_by_id_and_hands_out_copies():
    r = q.AgentRegistry()
    a = card("a", "research", "research")
    assert r.register(a) == a.id
    r.register(a)
    assert len(r) == 1
    # A derived card keeps the id, so it replaces the first.
    r.register(a.with_capability("x"))
    assert len(r) == 1 and [c.id for c in r.discover("x")] == [a.id]
    same_name = card("a", "research")
    r.register(same_name)
    assert len(r) == 2 and repr(r) == "AgentRegistry(count=2)"
    # Listed once although it lists the capability twice.
    assert sorted(c.id for c in r.discover("research")) == sorted([a.id, same_name.id])
    assert r.discover("Research") == [] and r.discover("") == []
    r.register(card("e", ""))
    assert [c.name for c in r.discover("")] == ["e"]
    g1, g2 = r.get(a.id), r.get(a.id)
    assert g1 is not g2 and (g1.id, g1.capabilities) == (g2.id, g2.capabilities) == (a.id, ["research", "research", "x"])
    assert sorted(c.id for c in r.list_all()) == sorted(c.id for c in [a, same_name] + r.discover(""))
    with pytest.raises(TypeError):
        r.register(5)
    assert len(r) == 3
    assert r.deregister(a.id) is True and r.deregister(a.id) is False and r.get(a.id) is None and len(r) == 2


# ---------------------------------------------------------------------------
# InMemoryMessageBus


def test_bus_queues_per_recipient_and_drains_on_receive():
    bus = q.InMemoryMessageBus()
    assert repr(bus) == "InMemoryMessageBus()"
    assert bus.peek("r") == 0 and bus.receive("r") == []
    for i in range(3):
        bus.send("s", "r", {"i": i})
    bus.send("s", "other", "x")
    bus.send("s", "", "to the empty id")
    assert bus.peek("r") == 3 and bus.peek("r") == 3
    got = bus.receive("r")
    assert [m["payload"] for m in got] == [{"i": 0}, {"i": 1}, {"i": 2}]
    for m in got:
        check_message_dict(m, "s", "r")
    assert len({m["id"] for m in got}) == 3
    assert bus.peek("r") == 0 and bus.receive("r") == [] and bus.peek("other") == 1
    assert [m["payload"] for m in bus.receive("")] == ["to the empty id"]


@pytest.mark.parametrize("payload, back", [
    ([1, "a", None], [1, "a", None]),
    ("text", "text"),
    (2**63 - 1, 2**63 - 1),
    (-2**63, -2**63),
    (1.5, 1.5),
    (True, True),
    (None, None),
    ({"b": 1, "a": 2}, {"a": 2, "b": 1}),
    ((1, (2, 3)), [1, [2, 3]]),
    ({1: "x", 2.5: "y", None: "z"}, {"1": "x", "2.5": "y", "null": "z"}),
    (2**64 + 1, float(2**64 + 1)),
    (-2**64, float(-2**64)),
    ({"deep": [[[{"k": []}]]]}, {"deep": [[[{"k": []}]]]}),
    (-0.0, -0.0),
    (IntSub(7), 7),
    (StrSub("s"), "s"),
    (DictSub(b=1, a=2), {"a": 2, "b": 1}),
    ({"k": ListSub([1, True])}, {"k": [1, True]}),
    ({True: 1, False: 2}, {"false": 2, "true": 1}),
])
def test_payload_goes_through_json_dumps(payload, back):
    bus = q.InMemoryMessageBus()
    bus.send("a", "b", payload)
    got = bus.receive("b")[0]["payload"]
    assert got == back and type(got) is type(back)
    if isinstance(back, dict):
        assert list(got) == sorted(got)


@pytest.mark.parametrize("payload, error, start", [
    ({1, 2}, TypeError, None),
    ({"x": object()}, TypeError, None),
    (float("nan"), RuntimeError, "json parse: "),
    ({"x": [math.inf]}, RuntimeError, "json parse: "),
    ({("t",): 1}, TypeError, None),
])
def test_rejected_payload_queues_nothing(payload, error, start):
    bus = q.InMemoryMessageBus()
    protocol = q.A2AProtocol(registry_with("c"), bus)
    bus.send("a", "b", 1)
    for send in (lambda: bus.send("a", "b", payload), lambda: protocol.delegate("c", payload, "me")):
        with pytest.raises(error) as info:
            send()
        if start:
            assert str(info.value).startswith(start)
        assert bus.peek("b") == 1


def test_circular_payload_raises_value_error_of_json_dumps():
    loop = []
    loop.append(loop)
    bus = q.InMemoryMessageBus()
    with pytest.raises(ValueError, match="Circular"):
        bus.send("a", "b", loop)
    assert bus.peek("b") == 0


def test_docs_and_signatures():
    assert q.AgentCard.__text_signature__ == "(name, description)"
    assert q.AgentRegistry.__text_signature__ == "()"
    assert q.InMemoryMessageBus.__text_signature__ == "()"
    assert q.A2AProtocol.__text_signature__ == "(registry, bus)"
    assert q.AgentCard.__doc__.startswith("An agent capability declaration for the A2A protocol.")
    assert q.AgentRegistry.__doc__.startswith("Registry for discovering agents by their capabilities.")
    assert q.InMemoryMessageBus.__doc__.startswith("In-memory message bus for A2A communication.")
    assert "Unbounded Queue Growth" in q.InMemoryMessageBus.__doc__
    assert q.A2AProtocol.__doc__.startswith("High-level agent-to-agent protocol")
    assert q.AgentCard.with_capability.__text_signature__ == "($self, capability)"
    assert q.InMemoryMessageBus.send.__text_signature__ == "($self, from_agent, to_agent, payload)"
    assert q.A2AProtocol.delegate.__text_signature__ == "($self, capability, task, from_agent)"


# ---------------------------------------------------------------------------
# A2AProtocol


def registry_with(*caps):
    r = q.AgentRegistry()
    for cap in caps:
        r.register(card(cap, cap))
    return r


def test_protocol_shares_both_stores():
    r, bus = q.AgentRegistry(), q.InMemoryMessageBus()
    p = q.A2AProtocol(r, bus)
    assert repr(p) == "A2AProtocol(...)"
    a = card("a", "x")
    r.register(a)
    assert [c.id for c in p.discover("x")] == [a.id] == [c.id for c in p.discover_agents("x")]
    b = card("b", "y")
    assert p.register_agent(b) is None
    p.register_agent(b)
    assert len(r) == 2 and [c.id for c in r.discover("y")] == [b.id]
    assert p.discover("X") == []
    assert p.send_message("a", "nobody", "hi") is None
    got = bus.receive("nobody")
    assert [m["payload"] for m in got] == [{"content": "hi"}]
    bus.send("s", "me", {"k": 1})
    m = p.receive_message("me")
    check_message_dict(m, "s", "me")
    assert m["payload"] == {"k": 1}
    assert p.receive_message("me") is None and p.receive_message("never") is None
    # The protocol keeps the stores, not the Python objects.
    del r, bus
    p.send_message("a", "late", "still here")
    assert p.receive_message("late")["payload"] == {"content": "still here"}


def test_receive_message_takes_the_oldest_and_leaves_the_rest_unchanged():
    r, bus = q.AgentRegistry(), q.InMemoryMessageBus()
    p = q.A2AProtocol(r, bus)
    c = card("c", "c")
    r.register(c)
    # delegate hands back each message as queued, ids and stamps included.
    m1, m2, m3 = (p.delegate("c", {"n": i}, "me") for i in (1, 2, 3))
    assert p.receive_message(c.id) == m1
    assert bus.peek(c.id) == 2
    assert bus.receive(c.id) == [m2, m3]
    assert p.receive_message(c.id) is None


def test_discover_and_delegate():
    r, bus = q.AgentRegistry(), q.InMemoryMessageBus()
    p = q.A2AProtocol(r, bus)
    assert p.discover_and_delegate("me", "none", "t") == 0
    cards = [card(f"c{i}", "calc") for i in range(3)]
    for c in cards:
        r.register(c)
    r.register(card("other", "write"))
    assert p.discover_and_delegate("me", "calc", "sum it") == 3
    ids = set()
    for c in cards:
        (m,) = bus.receive(c.id)
        check_message_dict(m, "me", c.id)
        assert m["payload"] == {"content": "sum it"}
        ids.add(m["id"])
    assert len(ids) == 3


def test_delegate():
    r, bus = q.AgentRegistry(), q.InMemoryMessageBus()
    p = q.A2AProtocol(r, bus)
    with pytest.raises(RuntimeError) as info:
        p.delegate("none", {}, "me")
    assert str(info.value) == "delegate failed: tool not found: no agent with capability: none"
    c = card("c", "c")
    r.register(c)
    sent = p.delegate("c", {"b": 1, "a": 2, "t": (1, 2), 3: "k", "big": 2**70}, "me")
    check_message_dict(sent, "me", c.id)
    assert list(sent["payload"]) == ["3", "a", "b", "big", "t"]
    assert sent["payload"]["t"] == [1, 2] and isinstance(sent["payload"]["big"], float)
    (queued,) = bus.receive(c.id)
    assert queued == sent
    for task in ("plain", 2**63 - 1, False, None):
        assert p.delegate("c", task, "me")["payload"] == task
    assert bus.peek(c.id) == 4


# ---------------------------------------------------------------------------
# Messages kept when they cannot be handed to Python


@pytest.fixture
def failing_dicts():
    yield q._fail_bus_dict_after
    q._fail_bus_dict_after(0)


@pytest.mark.parametrize("fail_at, handed", [(1, 0), (2, 1), (3, 2)])
def test_failed_receive_puts_the_rest_back_in_order(failing_dicts, fail_at, handed):
    bus = q.InMemoryMessageBus()
    for i in range(3):
        bus.send("s", "r", i)
    failing_dicts(fail_at)
    with pytest.raises(MemoryError):
        bus.receive("r")
    bus.send("s", "r", "later")
    # What was not handed over is back ahead of what came since.
    assert [m["payload"] for m in bus.receive("r")] == list(range(handed, 3)) + ["later"]


def test_failed_receive_message_puts_the_message_back(failing_dicts):
    bus = q.InMemoryMessageBus()
    p = q.A2AProtocol(q.AgentRegistry(), bus)
    p.send_message("s", "r", "one")
    p.send_message("s", "r", "two")
    failing_dicts(1)
    with pytest.raises(MemoryError):
        p.receive_message("r")
    assert [p.receive_message("r")["payload"]["content"] for _ in range(2)] == ["one", "two"]
    assert p.receive_message("r") is None


# ---------------------------------------------------------------------------
# Threads


def test_concurrent_senders_and_a_draining_reader_lose_nothing():
    bus = q.InMemoryMessageBus()
    p = q.A2AProtocol(q.AgentRegistry(), bus)
    senders, each = 8, 10_000
    received = []
    done = threading.Event()

    def send(t):
        for i in range(each):
            if i % 2:
                p.send_message(f"s{t}", "sink", str(i))
            else:
                bus.send(f"s{t}", "sink", {"content": str(i)})

    def drain():
        while True:
            finished = done.is_set()
            m = p.receive_message("sink")
            if m is None:
                if finished:
                    return
                continue
            received.append((m["from_agent"], int(m["payload"]["content"])))

    reader = threading.Thread(target=drain)
    reader.start()
    threads = [threading.Thread(target=send, args=(t,)) for t in range(senders)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    done.set()
    reader.join()
    assert len(received) == senders * each
    for t in range(senders):
        mine = [i for s, i in received if s == f"s{t}"]
        assert mine == list(range(each))


def test_registry_writers_and_readers_lose_no_card():
    r = q.AgentRegistry()
    p = q.A2AProtocol(r, q.InMemoryMessageBus())
    per_thread = 500
    ids = [[] for _ in range(8)]
    stop = threading.Event()
    seen_max = []

    def write(t):
        for i in range(per_thread):
            c = card(f"{t}-{i}", "shared", f"t{t}")
            (r.register if i % 2 else p.register_agent)(c)
            ids[t].append(c.id)

    def read():
        last = 0
        while not stop.is_set():
            n = len(p.discover("shared"))
            assert n >= last  # nothing registered ever goes missing
            last = n
        seen_max.append(last)

    writers = [threading.Thread(target=write, args=(t,)) for t in range(8)]
    readers = [threading.Thread(target=read) for _ in range(2)]
    for th in writers + readers:
        th.start()
    for th in writers:
        th.join()
    stop.set()
    for th in readers:
        th.join()
    assert len(r) == 8 * per_thread
    assert sorted(c.id for c in r.discover("shared")) == sorted(i for t in ids for i in t)
    for t in range(8):
        assert sorted(c.id for c in r.discover(f"t{t}")) == sorted(ids[t])


def test_random_payloads_raise_only_typed_errors_and_queue_nothing():
    import random
    rng = random.Random(84)
    bus = q.InMemoryMessageBus()
    r = q.AgentRegistry()
    r.register(card("c", "c"))
    p = q.A2AProtocol(r, bus)
    c_id = r.discover("c")[0].id

    def value(depth):
        pick = rng.randrange(11 if depth < 4 else 6)
        if pick == 0:
            return rng.choice([float("nan"), math.inf, -math.inf, 1.5, 0.0])
        if pick == 1:
            return rng.choice([2**80, -2**80, 2**63, 7])
        if pick == 2:
            return rng.choice(["", "é", "\x00", '"'])
        if pick == 3:
            return rng.choice([None, True, b"bytes", object()])
        if pick == 4:
            return {1, 2}
        if pick == 5:
            return 3 + 4j
        if pick in (6, 7):
            return {rng.choice(["k", 1, None, 2.5, ("t",)]): value(depth + 1) for _ in range(rng.randrange(3))}
        if pick == 8:
            return (value(depth + 1),)
        return [value(depth + 1) for _ in range(rng.randrange(3))]

    deep = []
    cur = deep
    for _ in range(300):
        nxt = []
        cur.append(nxt)
        cur = nxt
    payloads = [value(0) for _ in range(400)] + [deep]
    for payload in payloads:
        for send in (lambda: bus.send("a", "b", payload), lambda: p.delegate("c", payload, "a")):
            before = (bus.peek("b"), bus.peek(c_id))
            try:
                send()
            except (TypeError, ValueError, RuntimeError, RecursionError):
                assert (bus.peek("b"), bus.peek(c_id)) == before
            else:
                assert sum((bus.peek("b"), bus.peek(c_id))) == sum(before) + 1
                # What came through is what json.dumps and json.loads make of it.
                (got,) = bus.receive("b") or bus.receive(c_id)
                assert got["payload"] == json.loads(json.dumps(payload))
        try:
            text = json.dumps(payload)
        except (TypeError, ValueError, RecursionError):
            continue
        if "NaN" in text or "Infinity" in text:
            continue
        p.send_message("a", "t", text)
        assert p.receive_message("t")["payload"] == {"content": text}


def nested(depth):
    value = []
    for _ in range(depth - 1):
        value = [value]
    return value


def test_nesting_bound_is_the_json_readers():
    bus = q.InMemoryMessageBus()
    bus.send("a", "b", nested(127))
    assert bus.receive("b")[0]["payload"] == nested(127)
    with pytest.raises(RuntimeError, match="^json parse: "):
        bus.send("a", "b", nested(128))
    assert bus.peek("b") == 0
