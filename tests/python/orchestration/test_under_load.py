"""The governance managers under concurrent use and hostile input: one
agent per node, one decision per hold, no record lost or doubled, large
cascades, and UUID arguments that refuse only with ValueError."""
import math
import random
import threading

import pytest

from thread_support import run_threads
from quorvel import _quorvel as q

THREADS = 8


def test_threads_spawning_for_one_node_make_one_agent():
    for _ in range(20):
        m = q.OrchAgentLifecycleManager()
        barrier = threading.Barrier(THREADS)

        def spawn(i):
            barrier.wait()
            try:
                return m.spawn_for_node("fetch", f"spec-{i}")
            except RuntimeError as e:
                assert str(e) == "governance violation: node 'fetch' already has an assigned agent"
                return None

        won = [a for a in run_threads(spawn, THREADS) if a is not None]
        assert len(won) == 1 and m.count_total() == 1


def test_approve_and_reject_racing_on_one_hold():
    m = q.OrchBypassManager()
    agent = "6f1c2e4a-8b3d-4c5e-9f70-112233445566"
    for _ in range(50):
        h = m.hold(agent, "x", 60)
        barrier = threading.Barrier(2)

        def decide(i):
            barrier.wait()
            try:
                (m.approve if i == 0 else m.reject)(h, "alice", "j")
                return "won"
            except RuntimeError as e:
                assert str(e) == f"governance violation: held action {h} not found in pending queue"
                return "not found"

        assert sorted(run_threads(decide, 2)) == ["not found", "won"]
    assert m.pending_count() == 0 and m.approved_count() + m.rejected_count() == 50


def test_concurrent_records_are_each_kept_once():
    t = q.OrchAuditTrail()
    ev = q.OrchAuditEventType("governance_decision")

    def write(i):
        return [t.record(ev, f"{i}:{k}", context_json=f'{{"k":{k}}}').id for k in range(1000)]

    written = [rid for ids in run_threads(write, THREADS) for rid in ids]
    records = t.records()
    assert t.len() == len(records) == THREADS * 1000
    assert sorted(r.id for r in records) == sorted(written)
    assert len({r.action for r in records}) == THREADS * 1000
    # Each writer's records keep that writer's order.
    for i in range(THREADS):
        mine = [int(r.action.split(":")[1]) for r in records if r.action.startswith(f"{i}:")]
        assert mine == list(range(1000))


def test_cascade_over_a_large_tree_ends_every_agent():
    m = q.OrchAgentLifecycleManager()
    root = m.spawn_for_node("n0", "s")
    agents = [root]
    for i in range(1, 10000):
        agents.append(m.spawn_for_node(f"n{i}", "s", agents[(i - 1) // 4]))
    assert m.count_active() == 10000
    e = q.OrchCascadeManager(m).trigger_cascade(root, q.OrchCascadeTrigger("parent_termination"), "shutdown")
    assert m.count_active() == 0 and m.count_total() == 10000
    # A complete 4-ary tree spawned level by level is its own breadth-first order.
    assert e.affected_agents == agents


def test_random_texts_as_uuids_raise_only_value_error():
    rng = random.Random(20261231)
    alphabet = "0123456789abcdefABCDEF-{}:urnid \t\x00\u00e9\u200b\U0001f600"
    m, b, t, e = q.OrchAgentLifecycleManager(), q.OrchBypassManager(), q.OrchAuditTrail(), q.OrchClearanceEnforcer()
    c = q.OrchCascadeManager(m)
    calls = [
        m.get_record,
        lambda s: m.terminate(s, "r"),
        lambda s: m.spawn_for_node(f"n-{rng.random()}", "s", s),
        lambda s: b.hold(s, "x", 1),
        lambda s: b.approve(s, "alice", "j"),
        lambda s: t.record(q.OrchAuditEventType("plan_created"), "a", agent_id=s),
        t.records_for_agent,
        lambda s: e.check_access(s, "public"),
        lambda s: c.trigger_cascade(s, q.OrchCascadeTrigger("manual_override"), "r"),
    ]
    refused = 0
    for i in range(1000):
        length = rng.choice([0, 1, 8, 31, 32, 33, 36, 38, 45, 60])
        text = "".join(rng.choice(alphabet) for _ in range(length))
        try:
            calls[i % len(calls)](text)
        except ValueError as err:
            assert str(err).startswith("invalid UUID: ")
            refused += 1
        except RuntimeError as err:
            # A well-formed id that names nothing: the component's refusal.
            assert "not found" in str(err)
    assert refused > 900


def test_a_freed_lifecycle_object_leaves_its_cascade_manager_working():
    m = q.OrchAgentLifecycleManager()
    parent = m.spawn_for_node("p", "s")
    child = m.spawn_for_node("c", "s", parent)
    cascades = q.OrchCascadeManager(m)
    del m
    assert cascades.trigger_cascade(parent, q.OrchCascadeTrigger("manual_override"), "r").affected_agents == [
        parent, child]
    assert len(cascades.events()) == 1


def test_concurrent_consumers_never_pass_the_allocation():
    t = q.OrchGovernanceBudgetTracker(5.0)  # room for 5000 bookings of 0.001

    def consume(i):
        return sum(t.record_consumption("financial", 0.001, None) for _ in range(1000))

    accepted = sum(run_threads(consume, 16))
    assert accepted == 5000 and t.total_consumed() == 5_000_000 and t.is_exhausted()
    events = t.events()
    assert len(events) == accepted and all(e.amount_microdollars == 1000 for e in events)


def test_assign_and_unassign_racing_on_one_address_lose_no_agent():
    t = q.OrchAccountabilityTracker()
    keep = [f"00000000-0000-4000-8000-{i:012x}" for i in range(THREADS)]

    def churn(i):
        temp = f"00000000-0000-4000-9000-{i:012x}"
        t.assign("D1-R1", keep[i])
        for _ in range(2000):
            t.assign("D1-R1", temp)
            assert t.unassign("D1-R1", temp) is True
        return i

    run_threads(churn, THREADS)
    assert t.lookup("D1-R1") == sorted(keep) and t.assignment_count() == 1


def test_two_collectors_of_one_receiver_get_each_envelope_once():
    t = q.OrchMessageTransport()
    me, other = "00000000-0000-4000-8000-00000000000a", "00000000-0000-4000-8000-00000000000b"
    payload = q.OrchTransportPayload.status(1.0, "x")
    done = threading.Event()
    got = [[], []]

    def place():
        for _ in range(100):
            q._orch_place_envelope(t, other, me, payload, count=99)
            q._orch_place_envelope(t, me, other, payload)
        done.set()

    def collect(i):
        while not done.is_set():
            got[i].extend(e.message_id for e in t.pending_for(me))
        got[i].extend(e.message_id for e in t.pending_for(me))

    threads = [threading.Thread(target=place)] + [threading.Thread(target=collect, args=(i,)) for i in range(2)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    mine = got[0] + got[1]
    assert len(mine) == len(set(mine)) == 9900
    assert len(t.drain_all()) == 100


def test_hostile_bookings_and_assignments_refuse_cleanly():
    rng = random.Random(7)
    amounts = [math.nan, math.inf, -math.inf, -1.0, -1e-9, 1e20, 2.0**64, "1", None, [], 10**400]
    agents = [None, "nope", "", "0f8fad5b-d9cb-469f-a165-70867728950", 5, "0f8fad5b-d9cb-469f-a165-70867728950e\n"]
    addresses = ["", "D1", "d1-", "D1-R1\n", "D1-R1-R2", None, 3, "\u0000", "D\u00b2-R1"]
    t = q.OrchGovernanceBudgetTracker(1.0)
    a = q.OrchAccountabilityTracker()
    outcome = q.OrchAccountabilityOutcome("success")
    for _ in range(2000):
        method = rng.choice([t.record_allocation, t.record_consumption, t.record_reclamation])
        amount = rng.choice(amounts)
        agent = rng.choice(agents)
        try:
            method("financial", amount, agent)
            raise AssertionError(f"{method.__name__}({amount!r}, {agent!r}) was accepted")
        except (ValueError, TypeError, RuntimeError, OverflowError):
            pass
        address = rng.choice(addresses)
        for call in (lambda: a.assign(address, rng.choice(agents[1:]) if rng.random() < 0.5 else
                                      "0f8fad5b-d9cb-469f-a165-70867728950e"),
                     lambda: a.record_action(address, "0f8fad5b-d9cb-469f-a165-70867728950e", "x", outcome)):
            with pytest.raises((ValueError, TypeError, RuntimeError)):
                call()
    assert (t.total_allocated(), t.total_consumed(), t.events()) == (1_000_000, 0, [])
    assert (a.assignment_count(), a.record_count()) == (0, 0)
