"""CostTracker and UnifiedBudgetTracker: default pricing, the limit (refused
records change nothing), readers, reset, the value records, the inverted
reserve/try_reserve pair, restore from a snapshot, and many threads."""
import math
import threading

import pytest

from quorvel import _quorvel as q

U64 = 2**64 - 1


def notes(e):
    return str(e.value) + "".join(getattr(e.value, "__notes__", []))


def test_cost_tracker_record_and_readers():
    t = q.CostTracker()
    assert repr(t) == "CostTracker(cost=$0.0000, tokens=0, requests=0)"
    assert t.record("m", 100, 50) is None
    assert math.isclose(t.total_cost(), 0.00125)
    assert (t.total_prompt_tokens(), t.total_completion_tokens(), t.total_tokens(), t.request_count()) == (
        100, 50, 150, 1)
    assert t.remaining_budget() is None and t.is_over_budget() is False
    fresh = q.CostTracker()
    fresh.record("any-model", 1000, 1000)
    assert repr(fresh) == "CostTracker(cost=$0.0200, tokens=2000, requests=1)"
    fresh.record("m", 0, 0)
    assert fresh.request_count() == 2 and math.isclose(fresh.total_cost(), 0.02)


@pytest.mark.parametrize("limit, passes, remaining", [(0.001, False, 0.001), (0.00125, True, 0.0), (1, True, 0.99875)])
def test_cost_tracker_limit(limit, passes, remaining):
    t = q.CostTracker(budget_limit=limit)
    if passes:
        t.record("m", 100, 50)
        assert t.request_count() == 1 and t.is_over_budget() is False
    else:
        with pytest.raises(RuntimeError) as e:
            t.record("m", 100, 50)
        assert str(e.value) == "cost recording failed: budget exceeded: spent $0.001250, limit $0.001000"
        assert (t.total_cost(), t.total_tokens(), t.request_count()) == (0.0, 0, 0)
        t.record("m", 10, 10)  # a smaller request still fits
        remaining = 0.001 - 0.0002
    assert math.isclose(t.remaining_budget(), remaining, abs_tol=1e-12)


def test_cost_tracker_reset_keeps_limit():
    t = q.CostTracker(2.0)
    t.record("m", 1000, 1000)
    t.reset()
    assert (t.total_cost(), t.total_tokens(), t.request_count(), t.remaining_budget()) == (0.0, 0, 0, 2.0)
    assert repr(t) == "CostTracker(cost=$0.0000, tokens=0, requests=0)"


@pytest.mark.parametrize("limit", [float("nan"), -1, 0, 0.0, float("inf")])
def test_odd_limits_construct(limit):
    t = q.CostTracker(limit)
    # Zero tokens fit any finite limit; a non-finite limit refuses everything.
    if math.isfinite(limit):
        t.record("m", 0, 0)
        assert t.request_count() == 1
        assert t.remaining_budget() == 0.0
    else:
        with pytest.raises(RuntimeError, match="cost recording failed: amount not representable in microdollars: "
                                               "configured budget limit"):
            t.record("m", 0, 0)
        assert t.request_count() == 0


def test_cost_tracker_unrepresentable_cost():
    t = q.CostTracker()
    with pytest.raises(RuntimeError, match="^cost recording failed: amount not representable in microdollars: "
                                           "computed request cost = "):
        t.record("m", 2**63, 2**63)
    assert (t.total_cost(), t.total_tokens(), t.request_count()) == (0.0, 0, 0)


@pytest.mark.parametrize("args, error, name", [
    (("m", -1, 0), OverflowError, "prompt_tokens"),
    (("m", 0, 2**64), OverflowError, "completion_tokens"),
    (("m", 1.5, 0), TypeError, "prompt_tokens"),
    ((5, 1, 1), TypeError, "model"),
])
def test_record_argument_errors(args, error, name):
    for tracker, method in ((q.CostTracker(), "record"), (q.UnifiedBudgetTracker(10), "record_usage")):
        with pytest.raises(error) as e:
            getattr(tracker, method)(*args)
        assert name in notes(e)


def test_limit_argument_types():
    with pytest.raises(TypeError) as e:
        q.CostTracker("x")
    assert "budget_limit" in notes(e)
    with pytest.raises(TypeError) as e:
        q.UnifiedBudgetTracker(1, budget_limit="x")
    assert "budget_limit" in notes(e)
    assert q.CostTracker(None).remaining_budget() is None


def test_unified_record_usage():
    t = q.UnifiedBudgetTracker(10_000_000)
    assert repr(t) == "UnifiedBudgetTracker(cost_usd=$0.0000, remaining_usd=$10.0000, over_budget=false)"
    r = t.record_usage("m", 1000, 500)
    assert (r.model, r.prompt_tokens, r.completion_tokens, r.total_tokens) == ("m", 1000, 500, 1500)
    assert math.isclose(r.cost_usd, 0.0125) and math.isclose(r.budget_remaining_usd, 9.9875)
    assert repr(r) == "UnifiedCostRecord(model='m', tokens=1500, cost_usd=0.012500, remaining_usd=9.987500)"
    s = t.snapshot()
    assert (s.total_cost_microdollars, s.total_prompt_tokens, s.total_completion_tokens, s.request_count,
            s.budget_allocated, s.budget_reserved, s.budget_committed) == (12500, 1000, 500, 1, 10_000_000, 0, 12500)
    assert t.remaining_microdollars() == 10_000_000 - 12500
    assert math.isclose(t.total_cost_usd(), 0.0125) and math.isclose(t.remaining_usd(), 9.9875)
    t2 = q.UnifiedBudgetTracker(10_000_000)
    t2.record_usage("m", 1000, 1000)
    assert repr(t2) == "UnifiedBudgetTracker(cost_usd=$0.0200, remaining_usd=$9.9800, over_budget=false)"
    quoted = t2.record_usage("it's", 0, 0)
    assert repr(quoted).startswith("UnifiedCostRecord(model='it's', tokens=0,")


def test_unified_usage_beyond_envelope_is_committed():
    t = q.UnifiedBudgetTracker(1000)
    t.record_usage("m", 1000, 0)  # 5000 microdollars
    assert t.remaining_microdollars() == 0 and t.is_over_budget() is True
    assert t.snapshot().budget_committed == 5000
    assert repr(t).endswith("remaining_usd=$0.0000, over_budget=true)")


def test_unified_limit_refusal_leaves_envelope():
    t = q.UnifiedBudgetTracker(10_000_000, budget_limit=0.01)
    with pytest.raises(RuntimeError) as e:
        t.record_usage("m", 1000, 500)
    assert str(e.value) == "record_usage failed: budget exceeded: spent $0.012500, limit $0.010000"
    s = t.snapshot()
    assert (s.total_cost_microdollars, s.request_count, s.budget_committed) == (0, 0, 0)
    assert t.remaining_microdollars() == 10_000_000


def test_unified_reserve_names_inverted():
    t = q.UnifiedBudgetTracker(1000)
    assert t.reserve(600) is True
    assert t.reserve(401) is False
    with pytest.raises(RuntimeError) as e:
        t.try_reserve(401)
    assert str(e.value).startswith("budget exceeded: budget exceeded: cannot reserve 401")
    assert t.try_reserve(400) is None
    assert t.remaining_microdollars() == 0 and t.is_over_budget() is False
    # A reservation is never released by recording usage.
    t.record_usage("m", 0, 0)
    assert t.snapshot().budget_reserved == 1000


def test_unified_from_snapshot():
    snap = q.UnifiedBudgetSnapshot(1, 2, 3, 4, 5_000_000, 100, 7)
    t = q.UnifiedBudgetTracker.from_snapshot(snap, budget_limit=0.001)
    assert t.remaining_microdollars() == 5_000_000 - 107
    assert t.total_cost_usd() == 0.0 and t.snapshot().request_count == 0
    with pytest.raises(RuntimeError, match="limit \\$0.001000"):
        t.record_usage("m", 1000, 0)
    with pytest.raises(TypeError) as e:
        q.UnifiedBudgetTracker.from_snapshot(q.BudgetSnapshot(1, 2, 3))
    assert "snapshot" in notes(e)
    assert q.UnifiedBudgetTracker.from_snapshot(snapshot=snap).total_cost_usd() == 0.0


def test_unified_snapshot_value():
    s = q.UnifiedBudgetSnapshot(1, 2, 3, 4, 5, 6, 7)
    assert repr(s) == "UnifiedBudgetSnapshot(cost_micro=1, tokens=2+3, budget_alloc=5, budget_commit=7)"
    assert (s.request_count, s.budget_reserved) == (4, 6)
    for name in ("total_cost_microdollars", "budget_committed"):
        with pytest.raises(AttributeError):
            setattr(s, name, 0)
    with pytest.raises(OverflowError) as e:
        q.UnifiedBudgetSnapshot(1, 2, 3, 4, 5, -6, 7)
    assert "budget_reserved" in notes(e)
    with pytest.raises(TypeError):
        q.UnifiedBudgetSnapshot(1, 2, 3)


def test_unified_construction_and_record_class():
    with pytest.raises(TypeError):
        q.UnifiedBudgetTracker()
    with pytest.raises(OverflowError) as e:
        q.UnifiedBudgetTracker(-5)
    assert "budget_microdollars" in notes(e)
    with pytest.raises(TypeError):
        q.UnifiedCostRecord()
    r = q.UnifiedBudgetTracker(10).record_usage("m", 1, 1)
    with pytest.raises(AttributeError):
        r.cost_usd = 1.0


def test_threads_keep_exact_totals():
    costs = q.CostTracker()
    unified = q.UnifiedBudgetTracker(U64)
    per_thread, threads = 500, 16
    barrier = threading.Barrier(threads + 2)
    seen = []

    def work():
        barrier.wait()
        for _ in range(per_thread):
            costs.record("m", 3, 2)
            unified.record_usage("m", 3, 2)

    def read():
        barrier.wait()
        for _ in range(200):
            s = unified.snapshot()
            seen.append((s.total_prompt_tokens, repr(costs)))

    pool = [threading.Thread(target=work) for _ in range(threads)] + [
        threading.Thread(target=read) for _ in range(2)]
    for th in pool:
        th.start()
    for th in pool:
        th.join()
    n = per_thread * threads
    assert (costs.request_count(), costs.total_prompt_tokens(), costs.total_completion_tokens()) == (n, 3 * n, 2 * n)
    # 3 * 5 + 2 * 15 = 45 microdollars a request, never a lost addition.
    assert round(costs.total_cost() * 1_000_000) == 45 * n
    s = unified.snapshot()
    assert (s.request_count, s.total_cost_microdollars, s.budget_committed) == (n, 45 * n, 45 * n)
    assert all(p <= 3 * n and r.startswith("CostTracker(cost=$") for p, r in seen)
