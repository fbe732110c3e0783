"""Envelope splits among children, the grading of one budget dimension and
the policy record."""
import math

import pytest

from quorvel import _quorvel as q

A, Ev = q.OrchEnvelopeAllocator, q.OrchBudgetEvaluator


def ratios(allocations):
    assert all(a.financial_ratio == a.temporal_ratio for a in allocations)
    return [(a.child_id, round(a.financial_ratio, 4)) for a in allocations]


@pytest.mark.parametrize("ids, reserve, expect", [
    (["a", "b", "c"], 0.1, [("a", 0.3), ("b", 0.3), ("c", 0.3)]),
    (("x",), 0.0, [("x", 1.0)]),
    (["d", "d"], 0.5, [("d", 0.25), ("d", 0.25)]),
    (["a"], -0.0, [("a", 1.0)]),
])
def test_equal(ids, reserve, expect):
    assert ratios(A.allocate_equal(ids, reserve)) == expect
    assert ratios(A().allocate_equal(ids, reserve)) == expect


@pytest.mark.parametrize("children, expect", [
    ([("a", 1.0), ("b", 0.5)], [("a", 0.6667), ("b", 0.3333)]),
    ([("a", 5.0), ("b", 1.0)], [("a", 0.5), ("b", 0.5)]),
    ([("a", 0.0), ("b", 0.001)], [("a", 0.5), ("b", 0.5)]),
    ([("a", float("inf")), ("b", 1.0)], [("a", round(0.01 / 1.01, 4)), ("b", round(1 / 1.01, 4))]),
    ([("a", float("nan")), ("b", 0.01)], [("a", 0.5), ("b", 0.5)]),
])
def test_weighted(children, expect):
    assert ratios(A.allocate_weighted(children, 0.0)) == expect


@pytest.mark.parametrize("call, message", [
    (lambda: A.allocate_equal([], float("nan")), "invalid allocation: at least one child required"),
    (lambda: A.allocate_weighted([], 0.1), "invalid allocation: at least one child required"),
    (lambda: A.allocate_equal(["a"], 0.51), "invalid allocation: reserve_pct must be in [0.0, 0.5], got 0.51"),
    (lambda: A.allocate_equal(["a"], -0.1), "invalid allocation: reserve_pct must be in [0.0, 0.5], got -0.1"),
    (lambda: A.allocate_equal(["a"], float("nan")), "invalid allocation: reserve_pct must be finite, got NaN"),
    (lambda: A.allocate_weighted([("a", 1.0)], float("inf")), "invalid allocation: reserve_pct must be finite, got inf"),
])
def test_allocation_refusals(call, message):
    with pytest.raises(ValueError) as err:
        call()
    assert str(err.value) == message


@pytest.mark.parametrize("call", [
    lambda: A.allocate_equal("abc", 0.1),
    lambda: A.allocate_equal([1], 0.1),
    lambda: A.allocate_weighted("ab", 0.1),
    lambda: A.allocate_weighted([["a", 1.0]], 0.1),
    lambda: A.allocate_weighted([("a", 1.0, 2)], 0.1),
    lambda: A.allocate_weighted([(1, 1.0)], 0.1),
    lambda: A.allocate_weighted([("a", "x")], 0.1),
    lambda: A.allocate_weighted(5, 0.1),
])
def test_child_argument_types(call):
    with pytest.raises(TypeError):
        call()


def test_child_allocation_value():
    c = q.OrchChildAllocation("x", -1.0, 0.25)
    assert (c.child_id, c.financial_ratio, c.temporal_ratio) == ("x", -1.0, 0.25)
    assert repr(c) == "OrchChildAllocation('x', fin=-1.0000, temp=0.2500)"
    assert repr(A.allocate_equal(["writer"], 0.05)[0]) == "OrchChildAllocation('writer', fin=0.9500, temp=0.9500)"


# (dimension, usage, flag, hold, expect: None or (zone, message, threshold))
GRADES = [
    ("financial", 0.85, 0.8, 0.95, ("flagged", "financial budget at 85.0% (flag threshold: 80.0%)", 0.8)),
    ("financial", 0.79, 0.8, 0.95, None),
    ("financial", 0.8, 0.8, 0.95, ("flagged", "financial budget at 80.0% (flag threshold: 80.0%)", 0.8)),
    ("cpu", 0.95, 0.8, 0.95, ("held", "cpu budget at 95.0% (hold threshold: 95.0%)", 0.95)),
    ("t", 1.0, 0.8, 0.95, ("exhausted", "t budget exhausted (100.0%)", 1.0)),
    ("t", 7.5, 0.8, 0.95, ("exhausted", "t budget exhausted (750.0%)", 1.0)),
    ("t", float("nan"), 0.8, 0.95, ("exhausted", "t budget usage is non-finite (NaN)", 1.0)),
    ("t", float("inf"), 0.8, 0.95, ("exhausted", "t budget usage is non-finite (inf)", 1.0)),
    ("t", 0.6, 0.9, 0.5, ("held", "t budget at 60.0% (hold threshold: 50.0%)", 0.5)),
    ("t", 0.4, 0.9, 0.5, None),
    ("t", 0.0, 0.0, 1.0, ("flagged", "t budget at 0.0% (flag threshold: 0.0%)", 0.0)),
]


@pytest.mark.parametrize("dimension, usage, flag, hold, expect", GRADES)
def test_grading(dimension, usage, flag, hold, expect):
    w = Ev.evaluate(dimension, usage, flag, hold, node_id="n1")
    if expect is None:
        assert w is None
        return
    zone, message, threshold = expect
    assert list(w) == ["zone", "dimension", "message", "usage_pct", "threshold"]
    assert (w["zone"], w["dimension"], w["message"], w["threshold"]) == (zone, dimension, message, threshold)
    assert w["usage_pct"] == usage or (math.isnan(usage) and math.isnan(w["usage_pct"]))


def test_default_thresholds():
    assert Ev.evaluate("financial", 0.85) == {"zone": "flagged", "dimension": "financial",
                                              "message": "financial budget at 85.0% (flag threshold: 80.0%)",
                                              "usage_pct": 0.85, "threshold": 0.8}


@pytest.mark.parametrize("flag, hold, message", [
    (1.5, 0.95, "flag_threshold out of range: 1.5 (must be within [0.0, 1.0])"),
    (float("nan"), 0.95, "flag_threshold out of range: NaN (must be within [0.0, 1.0])"),
    (0.5, -0.1, "hold_threshold out of range: -0.1 (must be within [0.0, 1.0])"),
    (0.5, float("inf"), "hold_threshold out of range: inf (must be within [0.0, 1.0])"),
])
def test_threshold_refusals(flag, hold, message):
    with pytest.raises(ValueError) as err:
        Ev.evaluate("d", float("nan"), flag, hold)
    assert str(err.value) == message


def test_budget_policy():
    p = q.OrchBudgetPolicy()
    assert (p.default_reserve_pct, p.min_child_budget_dollars, p.complexity_weight_enabled) == (0.05, 0.01, True)
    assert repr(p) == "OrchBudgetPolicy(reserve=0.05, min_child=0.01)"
    p = q.OrchBudgetPolicy(-1, float("nan"), False)
    assert repr(p) == "OrchBudgetPolicy(reserve=-1, min_child=NaN)" and p.complexity_weight_enabled is False
    with pytest.raises(TypeError):
        q.OrchBudgetPolicy(complexity_weight_enabled=1)
