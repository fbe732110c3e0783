"""AgentInterrupt: firing once per firing, chains and their cycles, clear,
checkpoints into a UnifiedMemory (and under a refusing gate), and the
delayed firing."""
import math
import time

import pytest

from quorvel import _quorvel as q
from orchestration_support import allow_actions


def checkpoint_keys(mem):
    return sorted(k for k in mem.keys() if k.startswith("_checkpoint."))


def test_checkpoint_written_on_firing():
    mem = q.UnifiedMemory.session()
    i = q.AgentInterrupt()
    assert (i.is_interrupted, repr(i)) == (False, "AgentInterrupt(interrupted=false)")
    data = {"state": "active", "step": "3", "n": 7}
    i.checkpoint_on_interrupt(mem, data)
    data["state"] = "changed"
    assert mem.keys() == []
    assert i.request_interrupt() is None
    assert (i.is_interrupted, repr(i)) == (True, "AgentInterrupt(interrupted=true)")
    assert (mem.retrieve("_checkpoint.state"), mem.retrieve("_checkpoint.step")) == ("active", "3")
    # An int keeps its kind, and this memory gives back only strings.
    assert "_checkpoint.n" in mem.keys() and mem.retrieve("_checkpoint.n") is None


def test_once_per_firing_and_again_after_clear():
    mem = q.UnifiedMemory.session()
    i = q.AgentInterrupt()
    i.checkpoint_on_interrupt(mem, {"k": "v"})
    i.request_interrupt()
    mem.clear()
    i.request_interrupt()
    assert mem.keys() == []
    i.clear()
    assert not i.is_interrupted
    i.request_interrupt()
    assert mem.retrieve("_checkpoint.k") == "v"


def test_checkpoint_after_firing_is_written_at_once_and_not_kept():
    mem = q.UnifiedMemory.shared()
    i = q.AgentInterrupt()
    i.request_interrupt()
    i.checkpoint_on_interrupt(mem, {"late": "yes"})
    assert mem.retrieve("_checkpoint.late") == "yes"
    mem.clear()
    i.clear()
    i.request_interrupt()
    assert mem.keys() == []


def test_later_snapshot_of_one_key_wins():
    mem = q.UnifiedMemory.session()
    i = q.AgentInterrupt()
    i.checkpoint_on_interrupt(mem, {"k": "first"})
    i.checkpoint_on_interrupt(mem, {"k": "second"})
    i.request_interrupt()
    assert mem.retrieve("_checkpoint.k") == "second"


CHAIN_CASES = [
    # (edges, fired, expected interrupted)
    ([("a", "b")], "a", {"a", "b"}),
    ([("a", "b")], "b", {"b"}),
    ([("a", "b"), ("b", "a")], "a", {"a", "b"}),
    ([("a", "a")], "a", {"a"}),
    ([("a", "b"), ("b", "c"), ("c", "a"), ("a", "c")], "b", {"a", "b", "c"}),
]


@pytest.mark.parametrize("edges,fired,interrupted", CHAIN_CASES)
def test_chains(edges, fired, interrupted):
    mem = q.UnifiedMemory.session()
    ints = {n: q.AgentInterrupt() for n in "abc"}
    for n, i in ints.items():
        i.checkpoint_on_interrupt(mem, {n: "x"})
    for src, dst in edges:
        ints[src].chain(ints[dst])
    ints[fired].request_interrupt()
    assert {n for n, i in ints.items() if i.is_interrupted} == interrupted
    assert checkpoint_keys(mem) == sorted("_checkpoint." + n for n in interrupted)


def test_clear_is_local_to_one_interrupt():
    a, b = q.AgentInterrupt(), q.AgentInterrupt()
    a.chain(b)
    a.request_interrupt()
    a.clear()
    assert (a.is_interrupted, b.is_interrupted) == (False, True)


@pytest.mark.parametrize("call,error", [
    (lambda i, m: i.chain("x"), TypeError),
    (lambda i, m: i.checkpoint_on_interrupt(q.SessionMemory(), {}), TypeError),
    (lambda i, m: i.checkpoint_on_interrupt(m, [("k", "v")]), TypeError),
    (lambda i, m: i.checkpoint_on_interrupt(m, {1: "v"}), TypeError),
    (lambda i, m: i.checkpoint_on_interrupt(m, {"a": "v", "b": object()}), TypeError),
    (lambda i, m: i.request_graceful_shutdown("1"), TypeError),
])
def test_argument_errors_register_nothing(call, error):
    mem = q.UnifiedMemory.session()
    i = q.AgentInterrupt()
    with pytest.raises(error):
        call(i, mem)
    i.request_interrupt()
    assert mem.keys() == []


@pytest.mark.parametrize("bad,shown", [(-1.0, "-1.0"), (-1, "-1.0"), (math.nan, "nan"), (math.inf, "inf"),
                                       (2.0 ** 64, "1.8446744073709552e+19")])
def test_graceful_shutdown_refuses(bad, shown):
    with pytest.raises(ValueError) as e:
        q.AgentInterrupt().request_graceful_shutdown(bad)
    assert str(e.value) == f"timeout_secs must be a finite, non-negative number of seconds, got {shown}"


def wait_for(predicate, limit=10.0):
    end = time.monotonic() + limit
    while not predicate():
        if time.monotonic() > end:
            return False
        time.sleep(0.005)
    return True


def test_graceful_shutdown_fires_later():
    mem = q.UnifiedMemory.shared()
    i = q.AgentInterrupt()
    i.checkpoint_on_interrupt(mem, {"k": "v"})
    i.request_graceful_shutdown(0)
    assert wait_for(lambda: i.is_interrupted)
    assert wait_for(lambda: mem.retrieve("_checkpoint.k") == "v")
    j = q.AgentInterrupt()
    start = time.monotonic()
    j.request_graceful_shutdown(0.2)
    returned = time.monotonic() - start
    early = j.is_interrupted
    assert wait_for(lambda: j.is_interrupted)
    assert time.monotonic() - start >= 0.2
    # The call itself does not wait for the timer.
    assert early is False or returned >= 0.2
    # A far-off timer is accepted and simply never fires in the test.
    q.AgentInterrupt().request_graceful_shutdown(1e12)


def test_refusing_engine_writes_no_checkpoint(engine):
    mem = q.UnifiedMemory.session()
    i = q.AgentInterrupt(governance=engine, role_address="D1-R1")
    i.checkpoint_on_interrupt(mem, {"state": "active"})
    assert i.request_interrupt() is None
    assert i.is_interrupted
    assert checkpoint_keys(mem) == []


def test_allowing_engine_writes_the_checkpoint(engine):
    allow_actions(engine, "memory_write:checkpoint")
    mem = q.UnifiedMemory.session()
    i = q.AgentInterrupt(engine, "D1-R1")
    i.checkpoint_on_interrupt(mem, {"state": "active"})
    i.request_interrupt()
    assert mem.retrieve("_checkpoint.state") == "active"


def test_governance_pair_checks(engine):
    with pytest.raises(ValueError, match="provided together"):
        q.AgentInterrupt(role_address="D1-R1")
    with pytest.raises(ValueError, match="non-empty D/T/R"):
        q.AgentInterrupt(engine, " ")
