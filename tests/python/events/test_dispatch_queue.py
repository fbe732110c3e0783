"""The process-wide dispatch queue: its capacity from the environment,
shedding when full (exact counts, rate-limited warnings), no loss below the
capacity, and no memory reserved up front. Each scenario runs in a fresh
interpreter, since the capacity is read once per process."""
import re

import pytest

from event_helpers import event_bus_log_lines, run_scenario

CLAMP_WARNING = ("QUORVEL_EVENTBUS_CHANNEL_CAPACITY exceeds the maximum; clamping to preserve the "
                 "bounded-memory guarantee (#1612)")

# One delivered event starts the dispatch queue; report what it took.
FIRST_EVENT = '''
bus = q.InMemoryEventBus()
before = stats()
got = threading.Event()
bus.subscribe("t", lambda d: got.set())
bus.publish(q.DomainEvent("e", "t", "x"))
assert got.wait(WAIT)
emit({"before": before["state"], "after": stats()})
'''


@pytest.mark.parametrize(
    "value, capacity",
    [
        (None, 1024),
        ("", 1024),
        ("0", 1024),
        ("-5", 1024),
        (" 10", 1024),
        ("10 ", 1024),
        ("1_000", 1024),
        ("ten", 1024),
        ("18446744073709551616", 1024),
        ("+2048", 2048),
        ("1", 1),
        ("1048576", 1048576),
    ],
)
def test_capacity_from_the_environment(value, capacity):
    result, stderr = run_scenario(FIRST_EVENT, capacity=value)
    assert result["before"] == "idle"  # made by the first handler call, not by the bus
    assert result["after"]["state"] == "running"
    assert result["after"]["capacity"] == capacity
    assert event_bus_log_lines(stderr) == []


@pytest.mark.parametrize("value, requested", [("1048577", 1048577), ("18446744073709551615", 2**64 - 1)])
def test_too_large_capacity_is_clamped_with_a_warning(value, requested):
    result, stderr = run_scenario(FIRST_EVENT, capacity=value)
    assert result["after"]["capacity"] == 1048576
    [line] = event_bus_log_lines(stderr)
    assert f"WARN _quorvel::event_bus: {CLAMP_WARNING} requested={requested} clamped_to=1048576" in line


# A handler holds the dispatch thread on the first event; N more follow.
BLOCKED = '''
bus = q.InMemoryEventBus()
started, release = threading.Event(), threading.Event()
calls = []
def handler(d):
    calls.append(d["payload"]["i"])
    if len(calls) == 1:
        started.set()
        release.wait(WAIT * 2)
bus.subscribe("t", handler)
bus.publish(q.DomainEvent("e", "t", "x", {"i": 0}))
assert started.wait(WAIT)
for i in range(1, N + 1):
    bus.publish(q.DomainEvent("e", "t", "x", {"i": i}))
held = stats()
release.set()
drained(bus)
emit({"calls": calls, "held": held, "after": stats()})
'''


def test_blocked_handler_sheds_the_newest_at_the_default_capacity():
    result, stderr = run_scenario("N = 1099\n" + BLOCKED)
    # The event in the handler, then the 1024 the queue holds; the rest shed.
    assert len(result["calls"]) == 1025
    assert result["calls"] == list(range(1025))
    assert result["held"]["queued"] == 1024 and result["held"]["shed"] == 75
    assert result["after"]["shed"] == 75
    [line] = event_bus_log_lines(stderr)
    assert line.endswith("WARN _quorvel::event_bus: quorvel-eventbus dispatch queue full; shedding event "
                         "(slow or stuck subscriber) dropped_total=1 channel_capacity=1024 "
                         "shed_policy=drop-newest")


def test_shedding_warns_for_the_first_and_every_thousandth():
    # Capacity 1: one event in the handler, one queued, the rest shed.
    result, stderr = run_scenario("N = 2001\n" + BLOCKED, capacity="1")
    assert result["calls"] == [0, 1]
    assert result["after"]["shed"] == 2000
    totals = [re.search(r"dropped_total=(\d+) channel_capacity=1 shed_policy=drop-newest$", line).group(1)
              for line in event_bus_log_lines(stderr)]
    assert totals == ["1", "1000", "2000"]


# 16 threads publish to 4 subscribers while the dispatch thread is held, so
# everything published waits in the queue (or is shed) at once.
CONCURRENT = '''
bus = q.InMemoryEventBus()
held_event, release = threading.Event(), threading.Event()
def blocker(d):
    held_event.set()
    release.wait(WAIT * 2)
bus.subscribe("block", blocker)
received = [[] for _ in range(4)]
for k in range(4):
    bus.subscribe("t", received[k].append)
bus.publish(q.DomainEvent("b", "block", "x"))
assert held_event.wait(WAIT)
start = threading.Barrier(16)
def publisher(t):
    start.wait()
    for i in range(PER_THREAD):
        bus.publish(q.DomainEvent("e", "t", "x", {"t": t, "i": i}))
threads = [threading.Thread(target=publisher, args=(t,)) for t in range(16)]
for t in threads: t.start()
for t in threads: t.join(WAIT)
publishers_done = not any(t.is_alive() for t in threads) and not release.is_set()
held = stats()
release.set()
drained(bus)
emit({"publishers_done": publishers_done, "held": held,
      "received": [[[d["payload"]["t"], d["payload"]["i"]] for d in r] for r in received]})
'''


@pytest.mark.parametrize("per_thread, expected_shed", [(7, 0), (12, 16 * 12 * 4 - 512)])
def test_concurrent_publishers_lose_nothing_below_capacity_and_shed_exactly_above(per_thread, expected_shed):
    result, _ = run_scenario(f"PER_THREAD = {per_thread}\n" + CONCURRENT, capacity="512")
    # Every publisher finished while the handler was still blocked.
    assert result["publishers_done"]
    sent = 16 * per_thread * 4
    assert result["held"]["shed"] == expected_shed
    assert result["held"]["queued"] == sent - expected_shed
    every = {(t, i) for t in range(16) for i in range(per_thread)}
    delivered = 0
    for got in result["received"]:
        pairs = [tuple(p) for p in got]
        assert len(pairs) == len(set(pairs)), "an event was delivered twice"
        assert set(pairs) <= every
        if expected_shed == 0:
            assert set(pairs) == every
        delivered += len(pairs)
    assert delivered == sent - expected_shed


# Virtual memory grown by starting the dispatch queue with a capacity.
MEMORY = '''
def vm_kb():
    with open("/proc/self/status") as f:
        return int(next(line for line in f if line.startswith("VmSize:")).split()[1])
bus = q.InMemoryEventBus()
got = threading.Event()
bus.subscribe("t", lambda d: got.set())
before = vm_kb()
bus.publish(q.DomainEvent("e", "t", "x"))
assert got.wait(WAIT)
emit({"grown_kb": vm_kb() - before, "capacity": stats()["capacity"]})
'''


def test_the_largest_capacity_reserves_no_memory_up_front():
    # One malloc arena, so the measure is not blurred by per-thread arenas.
    env = {"MALLOC_ARENA_MAX": "1"}
    small, _ = run_scenario(MEMORY, capacity="1", extra_env=env)
    large, _ = run_scenario(MEMORY, capacity="1048576", extra_env=env)
    assert (small["capacity"], large["capacity"]) == (1, 1048576)
    # Room for a million items, even as bare pointers, would be 8 MiB or more.
    assert large["grown_kb"] - small["grown_kb"] < 4096, (small, large)
