"""The governance budget tracker: dollars in, microdollars inside, bookings
that never carry consumption past the allocation, the zones of a snapshot,
and the budget-warning vocabulary beside it."""
import math
import re

import pytest

from quorvel import _quorvel as q

RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$")
AGENT = "0f8fad5b-d9cb-469f-a165-70867728950e"


def test_new_tracker():
    t = q.OrchGovernanceBudgetTracker(10.0)
    assert (t.total_allocated(), t.total_consumed(), t.remaining_pct()) == (10_000_000, 0, 100.0)
    assert t.is_exhausted() is False and t.events() == []
    assert repr(t) == "OrchGovernanceBudgetTracker(remaining=100.0%)"
    assert q.OrchGovernanceBudgetTracker(3).total_allocated() == 3_000_000


@pytest.mark.parametrize("budget", [0.0, -5.0, math.nan, math.inf, -math.inf, 1e20, 18446744073709.552])
def test_unbookable_budget_gives_nothing_to_spend(budget):
    t = q.OrchGovernanceBudgetTracker(budget)
    assert (t.total_allocated(), t.is_exhausted(), t.remaining_pct()) == (0, True, 0.0)
    assert t.record_consumption("financial", 0.0) is True
    assert t.record_consumption("financial", 0.000001) is False


def test_consumption_up_to_the_allocation_and_no_further():
    t = q.OrchGovernanceBudgetTracker(10.0)
    assert t.record_consumption("financial", 10.0) is True and t.is_exhausted()
    assert t.record_consumption("financial", 0.000001) is False
    assert len(t.events()) == 1 and t.total_consumed() == 10_000_000
    small = q.OrchGovernanceBudgetTracker(3.0)
    assert small.record_consumption("financial", 4.0) is False
    assert small.total_consumed() == 0 and small.events() == []


def test_allocation_reclamation_and_the_log():
    t = q.OrchGovernanceBudgetTracker(10.0)
    t.record_allocation("financial", 5.0)
    assert t.total_allocated() == 15_000_000
    t.record_consumption("financial", 2.0, AGENT.upper())
    t.record_reclamation("financial", 100.0, "{" + AGENT + "}")
    t.record_consumption("tokens", 0.0000004, "urn:uuid:" + AGENT)
    assert t.total_consumed() == 0
    events = t.events()
    assert [(e.dimension, e.amount_microdollars, e.agent_id) for e in events] == [
        ("financial", 5_000_000, None), ("financial", 2_000_000, AGENT), ("financial", 2_000_000, AGENT),
        ("tokens", 0, AGENT)]
    assert all(RFC3339.match(e.timestamp) for e in events)
    assert repr(events[0]) == "OrchBudgetEvent(dimension='financial', amount=5000000)"
    t.record_consumption("financial", 1.0)
    assert len(events) == 4 and len(t.events()) == 5


@pytest.mark.parametrize("consumed,zone,exhausted", [
    (0.5, "normal", False), (0.6, "warning", False), (0.8, "flagged", False), (0.95, "held", False),
    (1.0, "blocked", True)])
def test_snapshot_zones(consumed, zone, exhausted):
    t = q.OrchGovernanceBudgetTracker(1.0)
    assert t.record_consumption("financial", consumed)
    s = t.snapshot()
    [d] = s.dimensions
    assert (d.name, d.allocated, d.consumed, d.zone) == ("financial", 1.0, consumed, zone)
    assert d.remaining_pct == pytest.approx(0.0 if exhausted else (1.0 - consumed) * 100)
    assert (s.is_exhausted, s.total_cost_microdollars) == (exhausted, t.total_consumed())
    assert RFC3339.match(s.timestamp)
    assert repr(s) == f"OrchBudgetSnapshot(cost_microdollars={t.total_consumed()}, exhausted={str(exhausted).lower()})"
    assert s.dimensions is not s.dimensions


def test_dimension_repr():
    t = q.OrchGovernanceBudgetTracker(10.0)
    t.record_consumption("financial", 2.5)
    assert repr(t.snapshot().dimensions[0]) == "OrchDimensionSnapshot(name='financial', remaining=75.0%)"
    assert repr(t) == "OrchGovernanceBudgetTracker(remaining=75.0%)"


@pytest.mark.parametrize("method", ["record_allocation", "record_consumption", "record_reclamation"])
@pytest.mark.parametrize("dimension,amount,message", [
    ("x", -1.0, "x: -1 is not a representable budget amount: allocation amount is non-finite: -1"),
    ("financial", -2.5, "financial: -2.5 is not a representable budget amount: allocation amount is non-finite: -2.5"),
    ("x", math.nan, "x: NaN is not a representable budget amount: allocation amount is non-finite: NaN"),
    ("x", math.inf, "x: inf is not a representable budget amount: allocation amount is non-finite: inf"),
    ("x", 1e20, "x: 100000000000000000000 is not a representable budget amount: amount out of representable "
                "range: 100000000000000000000 dollars exceeds the microdollar (u64) domain"),
])
def test_unbookable_amounts_raise_and_change_nothing(method, dimension, amount, message):
    t = q.OrchGovernanceBudgetTracker(10.0)
    with pytest.raises(ValueError) as e:
        getattr(t, method)(dimension, amount)
    assert str(e.value) == message
    assert (t.total_allocated(), t.total_consumed(), t.events()) == (10_000_000, 0, [])


def test_allocation_past_the_microdollar_domain_is_refused():
    t = q.OrchGovernanceBudgetTracker(18446744073709.0)
    with pytest.raises(ValueError) as e:
        t.record_allocation("financial", 1.0)
    assert str(e.value) == ("financial: 1 is not a representable budget amount: allocated total would exceed the "
                            "microdollar (u64) domain")
    start = t.total_allocated()
    assert start > 2**64 - 1_000_000 and t.events() == []
    t.record_allocation("financial", (2**64 - 1 - start) / 1e6)  # exactly up to 2^64 - 1
    assert t.total_allocated() == 2**64 - 1
    with pytest.raises(ValueError, match="allocated total would exceed"):
        t.record_allocation("financial", 0.000001)
    t.record_allocation("financial", 0.0)
    assert t.total_allocated() == 2**64 - 1 and len(t.events()) == 2


def test_argument_refusals_in_order():
    t = q.OrchGovernanceBudgetTracker(10.0)
    with pytest.raises(ValueError, match="^invalid UUID: "):
        t.record_consumption("x", math.nan, "not-a-uuid")
    with pytest.raises(TypeError) as e:
        t.record_consumption("x", "1.0")
    assert e.value.__notes__ == ["while processing 'amount_usd'"]
    with pytest.raises(TypeError) as e:
        q.OrchGovernanceBudgetTracker("10")
    assert e.value.__notes__ == ["while processing 'budget_usd'"]
    with pytest.raises(TypeError):
        t.record_allocation(1, 1.0)
    assert t.events() == []
    assert "Raises:" in q.OrchGovernanceBudgetTracker.record_consumption.__doc__


@pytest.mark.parametrize("variant,zone", [("allocation", None), ("consumption", "x"), ("reclamation", None),
                                          ("warning_triggered", None), ("warning_triggered", "held")])
def test_event_type(variant, zone):
    t = q.OrchBudgetEventType(variant, zone)
    assert t.variant == variant and repr(t) == f"OrchBudgetEventType('{variant}')"


def test_event_type_refusals():
    with pytest.raises(ValueError) as e:
        q.OrchBudgetEventType("Allocation")
    assert str(e.value) == "unknown budget event type: 'Allocation'"
    with pytest.raises(TypeError):
        q.OrchBudgetEventType("allocation", 5)


@pytest.mark.parametrize("text,name", [("HELD", "Held"), ("flagged", "Flagged"), ("Exhausted", "Exhausted")])
def test_warning_zone(text, name):
    z = q.OrchBudgetWarningZone(text)
    assert z.name == name and repr(z) == f"OrchBudgetWarningZone('{name}')"


def test_warning_zone_refused_as_given():
    with pytest.raises(ValueError) as e:
        q.OrchBudgetWarningZone("blocked")
    assert str(e.value) == "unknown budget warning zone: 'blocked'"


def test_warning_config():
    c = q.OrchBudgetWarningConfig()
    assert (c.flag_threshold, c.hold_threshold) == (0.8, 0.95)
    assert repr(c) == "OrchBudgetWarningConfig(flag=0.8, hold=0.95)"
    c = q.OrchBudgetWarningConfig(0.9, 0.5)  # no ordering between the two
    assert (c.flag_threshold, c.hold_threshold) == (0.9, 0.5)
    assert repr(q.OrchBudgetWarningConfig(1, 0)) == "OrchBudgetWarningConfig(flag=1, hold=0)"


@pytest.mark.parametrize("flag,hold,message", [
    (1.5, 0.5, "flag_threshold out of range: 1.5 (must be within [0.0, 1.0])"),
    (2.0, math.nan, "flag_threshold out of range: 2 (must be within [0.0, 1.0])"),
    (0.5, math.nan, "hold_threshold out of range: NaN (must be within [0.0, 1.0])"),
    (-0.1, 0.5, "flag_threshold out of range: -0.1 (must be within [0.0, 1.0])"),
    (0.5, math.inf, "hold_threshold out of range: inf (must be within [0.0, 1.0])"),
])
def test_warning_config_refusals(flag, hold, message):
    with pytest.raises(ValueError) as e:
        q.OrchBudgetWarningConfig(flag, hold)
    assert str(e.value) == message


def test_budget_warning_has_no_maker():
    assert [n for n in dir(q.OrchBudgetWarning) if not n.startswith("_")] == [
        "dimension", "message", "node_id", "threshold", "usage_pct"]
