"""The budget records and EnvelopeTracker: verdict zones, zero and absent
limits, allocations in microdollars and dollars, reclaims, argument order
and a threaded limit check."""
import threading
import uuid

import pytest

from quorvel import _quorvel as q

AGENT = str(uuid.uuid4())


def tracker(limit=1.0, gradient=None):
    e = q.ConstraintEnvelope()
    if limit is not None:
        e.set_max_cost_per_session(limit)
    return q.EnvelopeTracker(e, gradient or q.PlanGradient())


def entry(cost, dimension="financial"):
    return q.CostEntry("llm_call", dimension, cost, AGENT)


def test_verdicts_across_the_zones_of_a_one_dollar_envelope():
    t = tracker()
    got = [t.record_consumption(entry(c)) for c in (500_000, 300_000, 150_000, 50_000, 1)]
    assert [(v.variant, v.zone, v.is_allowed) for v in got] == [
        ("Approved", "AutoApproved", True), ("Approved", "Flagged", True), ("Held", "Held", False),
        ("Blocked", "Blocked", False), ("Blocked", "Blocked", False)]
    approved, held, blocked = got[1], got[2], got[3]
    assert (approved.hold_id, approved.dimension, approved.detail) == (None, None, None)
    assert len(held.hold_id) == 36 and held.dimension == "financial" and held.detail is None
    assert (blocked.dimension, blocked.hold_id) == ("financial", None)
    assert blocked.detail == "usage 1.0000 exceeds envelope boundary"
    assert got[4].detail == "would exceed financial budget: usage would be 1.0000"
    assert t.cost_history_len == 4 and repr(t) == "EnvelopeTracker(entries=4)"
    assert repr(held) == "EnvelopeVerdict(Held)"


def test_each_held_verdict_has_a_fresh_hold_id():
    t = tracker(limit=10.0)
    t.record_consumption(entry(9_000_000))
    a, b = t.record_consumption(entry(600_000)), t.record_consumption(entry(100_000))
    assert a.variant == b.variant == "Held" and a.hold_id != b.hold_id


def test_usage_and_remaining_reprs():
    t = tracker()
    t.record_consumption(entry(250_000))
    u, r = t.usage_pct(), t.remaining()
    assert repr(u) == "DimensionUsage(financial=Some(0.25), zone=AutoApproved)"
    assert (u.financial_pct, u.operational_pct, u.temporal_pct, u.per_dimension) == (0.25, None, None,
                                                                                     {"financial": 0.25})
    assert repr(r) == "BudgetRemaining(financial=Some(750000), actions=None)"
    assert (r.financial_remaining_microdollars, r.actions_remaining, r.temporal_remaining_secs) == (750_000, None, None)
    assert r.per_dimension == {"financial": 750_000}


def test_no_limit():
    t = tracker(limit=None)
    assert t.record_consumption(entry(10**15)).zone == "AutoApproved"
    u = t.usage_pct()
    assert (u.financial_pct, u.per_dimension, u.highest_zone) == (None, {}, "AutoApproved")
    assert repr(u) == "DimensionUsage(financial=None, zone=AutoApproved)"
    assert t.can_afford(2**64 - 1) is True
    assert repr(t.remaining()) == "BudgetRemaining(financial=None, actions=None)"


def test_zero_limit():
    t = tracker(limit=0.0)
    for cost in (0, 1):
        v = t.record_consumption(entry(cost))
        assert (v.variant, v.detail) == ("Blocked", "financial budget is zero")
    assert t.cost_history_len == 0
    assert t.can_afford(0) is True and t.can_afford(1) is False
    assert (t.usage_pct().financial_pct, t.usage_pct().per_dimension) == (0.0, {"financial": 0.0})
    c = str(uuid.uuid4())
    with pytest.raises(ValueError) as e:
        t.allocate_to_child(c, 1)
    assert str(e.value) == "insufficient budget: requested 1 microdollars, available 0"


def test_other_dimensions_recorded_without_a_budget():
    t = tracker()
    for d in ("operational", "temporal"):
        assert t.record_consumption(entry(10**12, d)).is_allowed
    assert t.cost_history_len == 2
    with pytest.raises(ValueError) as e:
        t.record_consumption(entry(1, "Financial"))
    assert str(e.value) == "unknown depletable dimension: Financial"
    assert t.cost_history_len == 2


@pytest.mark.parametrize("limit,message", [
    (-1.0, "envelope financial limit is non-finite: -1"),
    (float("inf"), "envelope financial limit is non-finite: inf"),
    (1e14, "amount out of representable range: 100000000000000 dollars exceeds the microdollar (u64) domain"),
])
def test_bad_limits(limit, message):
    with pytest.raises(ValueError) as e:
        tracker(limit)
    assert str(e.value) == message


@pytest.mark.parametrize("args", [(None, q.PlanGradient()), (q.ConstraintEnvelope(), None), ("e", "g")])
def test_constructor_types(args):
    with pytest.raises(TypeError):
        q.EnvelopeTracker(*args)


def test_allocations_and_reclaims():
    t = tracker()
    c, d = str(uuid.uuid4()), str(uuid.uuid4()).upper()
    with pytest.raises(ValueError) as e:
        t.allocate_to_child_dollars(c, 1e14)
    assert str(e.value) == ("amount out of representable range: 100000000000000 dollars exceeds the "
                            "microdollar (u64) domain")
    t.allocate_to_child_dollars(c, 0.0000005)
    assert t.remaining().financial_remaining_microdollars == 999_999
    with pytest.raises(ValueError) as e:
        t.allocate_to_child(c, 5)
    assert str(e.value) == f"duplicate child allocation: {c}"
    with pytest.raises(ValueError) as e:
        t.allocate_to_child_dollars(d, 0.0000004)
    assert str(e.value) == "allocation amount must be > 0"
    with pytest.raises(ValueError) as e:
        t.allocate_to_child_dollars(d, -0.5)
    assert str(e.value) == "allocation amount is non-finite: -0.5"
    t.allocate_to_child(d, 400_000)
    with pytest.raises(ValueError) as e:
        t.reclaim(d, 400_001)
    assert str(e.value) == f"child {d.lower()} consumed 400001 but was only allocated 400000"
    r = t.reclaim(d, 100_000)
    assert (r.child_id, r.reclaimed_financial_microdollars, r.child_total_consumed_microdollars,
            r.child_total_allocated_microdollars) == (d.lower(), 300_000, 100_000, 400_000)
    assert repr(r) == f"ReclaimResult(child={d.lower()}, reclaimed=300000)"
    assert t.remaining().financial_remaining_microdollars == 1_000_000 - 1 - 100_000
    with pytest.raises(ValueError) as e:
        t.reclaim(d, 0)
    assert str(e.value) == f"unknown child: {d.lower()}"


def test_argument_order():
    t = tracker()
    with pytest.raises(OverflowError):  # the amount is converted before the UUID is parsed
        t.allocate_to_child("x", -1)
    with pytest.raises(ValueError, match="^invalid UUID: "):  # the UUID before the dollars
        t.allocate_to_child_dollars("x", float("nan"))
    with pytest.raises(ValueError, match="^invalid UUID: "):
        t.can_afford(1, "nope")
    with pytest.raises(TypeError):
        t.record_consumption("entry")
    assert t.can_afford(1, agent_instance_id=AGENT) is True


@pytest.mark.parametrize("kwargs,error,note", [
    (dict(metadata=[]), TypeError, "while processing 'metadata'"),
    (dict(cost_microdollars=-1), OverflowError, "while processing 'cost_microdollars'"),
    (dict(cost_microdollars=2**64), OverflowError, "while processing 'cost_microdollars'"),
    (dict(agent_instance_id="bad"), ValueError, None),
    (dict(metadata={1: "x"}), TypeError, None),
    (dict(action=1), TypeError, "while processing 'action'"),
])
def test_cost_entry_errors(kwargs, error, note):
    base = dict(action="a", dimension="financial", cost_microdollars=1, agent_instance_id=AGENT)
    base.update(kwargs)
    with pytest.raises(error) as e:
        q.CostEntry(**base)
    if note is not None:
        assert note in getattr(e.value, "__notes__", [])


def test_cost_entry_values():
    u = str(uuid.uuid4())
    e = q.CostEntry("act", "money", 2**64 - 1, u.upper(), metadata={"k": [1, {"a": None}]})
    assert (e.action, e.dimension, e.cost_microdollars, e.agent_instance_id) == ("act", "money", 2**64 - 1, u)
    assert repr(e) == f"CostEntry(action=act, dimension=money, cost={2**64 - 1})"
    assert q.CostEntry("a", "financial", 0, AGENT).cost_microdollars == 0
    with pytest.raises(ValueError, match="unknown depletable dimension: money"):
        tracker().record_consumption(e)


@pytest.mark.parametrize("cls", [q.EnvelopeVerdict, q.DimensionUsage, q.BudgetRemaining, q.ReclaimResult])
def test_records_without_constructor(cls):
    with pytest.raises(TypeError):
        cls()


def test_allocation_request_kept_unchanged():
    r = q.AllocationRequest("c", -1.0, 7.5)
    assert (r.child_id, r.financial_ratio, r.temporal_ratio) == ("c", -1.0, 7.5)
    assert repr(q.AllocationRequest("c", 0.5, 1.0)) == "AllocationRequest(child=c, fin=0.5, temp=1)"


def test_threads_never_pass_the_limit():
    t = tracker(limit=1.0)
    approved = []

    def work():
        mine = 0
        for _ in range(500):
            if t.record_consumption(entry(997)).is_allowed:
                mine += 1
            t.can_afford(10)
        approved.append(mine)

    threads = [threading.Thread(target=work) for _ in range(16)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    spent = 1_000_000 - t.remaining().financial_remaining_microdollars
    assert spent == 997 * t.cost_history_len <= 1_000_000
    assert sum(approved) <= t.cost_history_len
