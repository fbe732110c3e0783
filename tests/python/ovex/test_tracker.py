"""OvexActionType, OvexActionOutcome, OvexResourceLimits,
OvexResourceConsumption and OvexTracker: values, recording, limits and
recording from several threads."""
import gc
import json
import operator
import threading

import pytest

from quorvel import _quorvel as q

A, O, RL, RC = q.OvexActionType, q.OvexActionOutcome, q.OvexResourceLimits, q.OvexResourceConsumption
MAX = 2**64 - 1
TYPES = ["llm_call", "tool_call", "data_access", "sub_agent_spawn", "user_interaction", "policy_decision"]


@pytest.fixture
def kp():
    return q.OvexKeyPair.from_seed(bytes(range(32)))


def test_action_types():
    for name in TYPES:
        t = getattr(A, name)()
        assert (str(t), repr(t)) == (name, f"OvexActionType.{name}")
        assert t == getattr(A, name)() and t is not getattr(A, name)()
    assert A.tool_call() != A.llm_call()
    assert A.llm_call() != "llm_call" and not (A.llm_call() == "llm_call")
    assert A.llm_call() != 0
    with pytest.raises(TypeError):
        A()
    with pytest.raises(TypeError):
        hash(A.llm_call())
    with pytest.raises(TypeError):
        A.llm_call() < A.tool_call()


@pytest.mark.parametrize(
    "outcome, text",
    [(O.success(), "success"), (O.failure("timeout"), "failure: timeout"), (O.failure(""), "failure: "),
     (O.partial(detail="half"), "partial: half"), (O.failure(reason="a 'q'"), "failure: a 'q'")],
)
def test_outcome_texts(outcome, text):
    assert (str(outcome), repr(outcome)) == (text, f"OvexActionOutcome({text})")


def test_outcome_equality():
    assert O.success() == O.success()
    assert O.failure("a") == O.failure("a")
    assert O.failure("a") != O.failure("b")
    assert O.failure("x") != O.partial("x")
    assert O.failure("A") != O.failure("a")
    assert O.success() != O.partial("")
    assert O.success() != "success"
    with pytest.raises(TypeError):
        hash(O.success())
    with pytest.raises(TypeError):
        O.failure(1)
    with pytest.raises(TypeError):
        O()


def test_resource_limits():
    d = RL()
    assert repr(d) == "OvexResourceLimits(llm=50, tool=20, tokens=100000, secs=300)"
    assert (d.max_llm_calls, d.max_tool_calls, d.max_total_tokens, d.max_execution_secs) == (50, 20, 100000, 300)
    z = RL(0, 0, 0, max_execution_secs=MAX)
    assert repr(z) == f"OvexResourceLimits(llm=0, tool=0, tokens=0, secs={MAX})"
    for bad, exc in [({"max_llm_calls": -1}, OverflowError), ({"max_tool_calls": 2**64}, OverflowError),
                     ({"max_total_tokens": 1.0}, TypeError), ({"max_execution_secs": "3"}, TypeError)]:
        with pytest.raises(exc):
            RL(**bad)


@pytest.mark.parametrize(
    "level, fields",
    [(0, (0, 0, 0, 0)), (1, (5, 0, 8192, 30)), (2, (50, 20, 100000, 300)), (3, (500, 200, 1000000, 3600)),
     (4, (MAX, MAX, MAX, MAX))],
)
def test_limits_for_level(level, fields):
    lim = RL.for_level(level)
    assert (lim.max_llm_calls, lim.max_tool_calls, lim.max_total_tokens, lim.max_execution_secs) == fields


def test_limits_for_level_refusals():
    with pytest.raises(ValueError) as e:
        RL.for_level(5)
    assert str(e.value) == "trust level must be 0-4, got 5"
    with pytest.raises(ValueError, match="got 255"):
        RL.for_level(255)
    for bad in [-1, 256]:
        with pytest.raises(OverflowError):
            RL.for_level(bad)
    with pytest.raises(TypeError):
        RL.for_level(1.0)


def test_resource_consumption():
    c = RC(5, 2, 1500)
    assert repr(c) == "OvexResourceConsumption(tokens=5, api_calls=2, ms=1500)"
    assert (c.tokens_used, c.api_calls_made, c.duration_ms, c.estimated_cost_microdollars) == (5, 2, 1500, None)
    assert RC(estimated_cost_microdollars=0).estimated_cost_microdollars == 0
    assert RC(api_calls_made=2**32 - 1).api_calls_made == 2**32 - 1
    for bad, exc in [({"api_calls_made": 2**32}, OverflowError), ({"tokens_used": -1}, OverflowError),
                     ({"duration_ms": 2**64}, OverflowError), ({"tokens_used": 1.5}, TypeError),
                     ({"estimated_cost_microdollars": -1}, OverflowError)]:
        with pytest.raises(exc):
            RC(**bad)


def test_tracker_construction(kp):
    with pytest.raises(ValueError) as e:
        q.OvexTracker("", kp)
    assert str(e.value) == "agent ID must not be empty"
    assert repr(q.OvexTracker("a1", kp)) == "OvexTracker(agent='a1')"
    assert repr(q.OvexTracker(" ", keypair=kp)) == "OvexTracker(agent=' ')"
    with pytest.raises(TypeError):
        q.OvexTracker(1, kp)
    with pytest.raises(TypeError):
        q.OvexTracker("a1", "kp")


def test_record_action_summary(kp):
    t = q.OvexTracker("a1", kp)
    assert t.record_count() == 0
    r = t.record_action(A.tool_call(), {"b": 1, "a": [1, 2]}, O.success(), RC(tokens_used=42))
    assert list(r) == ["record_id", "agent_id", "action_type", "outcome", "timestamp", "tokens_used"]
    assert (r["agent_id"], r["action_type"], r["outcome"], r["tokens_used"]) == ("a1", "tool_call", "success", 42)
    assert r["timestamp"].endswith("+00:00")
    rid = r["record_id"]
    assert len(rid) == 36 and [i for i, c in enumerate(rid) if c == "-"] == [8, 13, 18, 23]
    r2 = t.record_action(action_type=A.llm_call(), details={}, outcome=O.failure("timeout"), resources=RC())
    assert r2["outcome"] == "failure: timeout" and r2["record_id"] != rid
    assert t.record_count() == 2


class Boom:
    def __str__(self):
        raise KeyError("boom")


@pytest.mark.parametrize(
    "details, exc",
    [({1: "x"}, TypeError), ({"ok": 1, 2: "x"}, TypeError), ({"v": Boom()}, KeyError), ([("a", 1)], TypeError),
     (None, TypeError)],
)
def test_refused_details_record_nothing(kp, details, exc):
    t = q.OvexTracker("a1", kp)
    with pytest.raises(exc):
        t.record_action(A.tool_call(), details, O.success(), RC(tokens_used=1))
    assert t.record_count() == 0
    # Nothing was counted either.
    t.check_resource_limits(RL.for_level(0))


def test_details_dict_changed_while_read(kp):
    t = q.OvexTracker("a1", kp)
    details = {}

    class Grows:
        def __str__(self):
            details["more"] = 1
            return "g"

    details["g"] = Grows()
    with pytest.raises(RuntimeError, match="dictionary changed size during iteration"):
        t.record_action(A.tool_call(), details, O.success(), RC())
    assert t.record_count() == 0


def test_details_dict_subclass_and_values(kp):
    class D(dict):
        pass

    t = q.OvexTracker("a1", kp)
    d = D(n=None, b=True, i=-3, big=2**70, f=float("nan"), s="7", l=[1], m={"k": 1})
    assert t.record_action(A.data_access(), d, O.partial("half"), RC())["outcome"] == "partial: half"


@pytest.mark.parametrize(
    "call, param",
    [
        (lambda t: t.record_action("tool_call", {}, O.success(), RC()), "action_type"),
        (lambda t: t.record_action(A.tool_call(), {}, "success", RC()), "outcome"),
        (lambda t: t.record_action(A.tool_call(), {}, O.success(), RL()), "resources"),
        (lambda t: t.check_resource_limits(RC()), "limits"),
    ],
)
def test_wrong_argument_types(kp, call, param):
    t = q.OvexTracker("a1", kp)
    with pytest.raises(TypeError) as e:
        call(t)
    assert param in " ".join(getattr(e.value, "__notes__", []))
    assert t.record_count() == 0


def test_resource_limits_checks(kp):
    t = q.OvexTracker("a1", kp)
    t.check_resource_limits(RL.for_level(0))
    t.record_action(A.llm_call(), {}, O.success(), RC())
    with pytest.raises(ValueError) as e:
        t.check_resource_limits(RL.for_level(0))
    assert str(e.value) == "resource limit exceeded: llm_calls (limit: 0, used: 1)"
    t.check_resource_limits(RL.for_level(1))
    # With several totals over, only the first in the fixed order is named.
    t.record_action(A.tool_call(), {}, O.success(), RC(tokens_used=10, api_calls_made=2**32 - 1, duration_ms=1))
    with pytest.raises(ValueError, match=r"^resource limit exceeded: tool_calls \(limit: 0, used: 1\)$"):
        t.check_resource_limits(RL(50, 0, 0, 0))
    with pytest.raises(ValueError, match=r"^resource limit exceeded: total_tokens \(limit: 9, used: 10\)$"):
        t.check_resource_limits(RL(50, 20, 9, 0))
    with pytest.raises(ValueError, match=r"^resource limit exceeded: execution_secs \(limit: 0, used: 1\)$"):
        t.check_resource_limits(RL(50, 20, 10, 0))


def test_execution_seconds_round_up(kp):
    t = q.OvexTracker("a1", kp)
    for _ in range(30):
        t.record_action(A.data_access(), {}, O.success(), RC(duration_ms=1))
    t.check_resource_limits(RL.for_level(1))
    t.record_action(A.data_access(), {}, O.success(), RC(duration_ms=1))
    with pytest.raises(ValueError) as e:
        t.check_resource_limits(RL.for_level(1))
    assert str(e.value) == "resource limit exceeded: execution_secs (limit: 30, used: 31)"
    t.record_action(A.data_access(), {}, O.success(), RC(duration_ms=1001))
    with pytest.raises(ValueError, match=r"used: 33\)"):
        t.check_resource_limits(RL.for_level(1))


def test_totals_saturate(kp):
    t = q.OvexTracker("a1", kp)
    for _ in range(2):
        t.record_action(A.policy_decision(), {}, O.success(), RC(tokens_used=MAX, duration_ms=MAX))
    t.check_resource_limits(RL(max_total_tokens=MAX, max_execution_secs=MAX))
    with pytest.raises(ValueError) as e:
        t.check_resource_limits(RL(max_total_tokens=MAX - 1))
    assert str(e.value) == f"resource limit exceeded: total_tokens (limit: {MAX - 1}, used: {MAX})"


def test_tracker_outlives_its_keypair():
    kp = q.OvexKeyPair.generate()
    t = q.OvexTracker("a1", kp)
    del kp
    gc.collect()
    assert t.record_action(A.tool_call(), {}, O.success(), RC())["agent_id"] == "a1"


def test_record_queue_keeps_the_latest_ten_thousand(kp):
    t = q.OvexTracker("a1", kp)
    for _ in range(10001):
        t.record_action(A.user_interaction(), {}, O.success(), RC())
    assert t.record_count() == 10000


def test_record_action_from_threads(kp):
    t = q.OvexTracker("a1", kp)
    n_threads, per_thread = 8, 1000
    start = threading.Barrier(n_threads + 1)
    errors, ticks = [], [0]
    done = threading.Event()

    def work(i):
        start.wait()
        try:
            for _ in range(per_thread):
                t.record_action(A.tool_call() if i % 2 else A.llm_call(), {"i": i}, O.success(),
                                RC(tokens_used=3, duration_ms=1000))
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    def spinner():
        start.wait()
        while not done.is_set():
            ticks[0] += 1

    threads = [threading.Thread(target=work, args=(i,)) for i in range(n_threads)]
    spin = threading.Thread(target=spinner)
    for th in threads + [spin]:
        th.start()
    for th in threads:
        th.join()
    done.set()
    spin.join()
    assert errors == []
    assert t.record_count() == n_threads * per_thread
    # The ninth thread ran Python code while the others recorded.
    assert ticks[0] > 0
    total = n_threads * per_thread
    # Exact totals: each limit passes at the total and fails one below it.
    t.check_resource_limits(RL(total // 2, total // 2, 3 * total, total))
    for limits, name in [(RL(total // 2 - 1, total // 2, 3 * total, total), "llm_calls"),
                         (RL(total // 2, total // 2 - 1, 3 * total, total), "tool_calls"),
                         (RL(total // 2, total // 2, 3 * total - 1, total), "total_tokens"),
                         (RL(total // 2, total // 2, 3 * total, total - 1), "execution_secs")]:
        with pytest.raises(ValueError, match=f"^resource limit exceeded: {name} "):
            t.check_resource_limits(limits)
