"""ModelPricing, CostConfig, CostConfigBuilt, CostRecord and CostSnapshot:
the price and limit checks with their texts, the builder's count and fold,
the optional-number form, and the read-only records."""
import math
import re

import pytest

from quorvel import _quorvel as q

U64 = 2**64 - 1
STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$")


def notes(e):
    return str(e.value) + "".join(getattr(e.value, "__notes__", []))


def test_model_pricing_values():
    p = q.ModelPricing(0.000005, 0.000015)
    assert repr(p) == "ModelPricing(prompt=0.00000500, completion=0.00001500)"
    assert (p.prompt_price_per_token, p.completion_price_per_token) == (0.000005, 0.000015)
    assert repr(q.ModelPricing(prompt_price_per_token=0, completion_price_per_token=1)) == (
        "ModelPricing(prompt=0.00000000, completion=1.00000000)")
    neg_zero = q.ModelPricing(-0.0, 1)
    assert math.copysign(1, neg_zero.prompt_price_per_token) == -1
    with pytest.raises(AttributeError):
        p.prompt_price_per_token = 1.0


@pytest.mark.parametrize("prompt, completion, message", [
    (-1, float("nan"), "negative prompt price for model pricing (-1)"),
    (float("inf"), 1, "model pricing: prompt price is not finite (inf)"),
    (float("nan"), 1, "model pricing: prompt price is not finite (NaN)"),
    (1, -2, "negative completion price for model pricing (-2)"),
    (0, float("-inf"), "model pricing: completion price is not finite (-inf)"),
    (0, -0.5, "negative completion price for model pricing (-0.5)"),
])
def test_model_pricing_refusals(prompt, completion, message):
    with pytest.raises(ValueError) as e:
        q.ModelPricing(prompt, completion)
    assert str(e.value) == "invalid cost config: " + message


def test_model_pricing_argument_types():
    with pytest.raises(TypeError) as e:
        q.ModelPricing("1", 1)
    assert "prompt_price_per_token" in notes(e)
    with pytest.raises(TypeError):
        q.ModelPricing(1)


def test_builder_count_limit_and_build():
    c = q.CostConfig()
    assert repr(c) == "CostConfig(models=0, budget_limit=None)"
    assert repr(c.build()) == "CostConfigBuilt(budget_limit=None)" and c.build().budget_limit is None
    c.set_model_pricing("m", q.ModelPricing(1, 1))
    c.set_model_pricing("m", q.ModelPricing(2, 2))
    c.set_budget_limit(100)
    assert repr(c) == "CostConfig(models=2, budget_limit=Some(100.0))"
    built = c.build()
    assert built.budget_limit == 100.0 and repr(built) == "CostConfigBuilt(budget_limit=Some(100.0))"
    with pytest.raises(ValueError) as e:
        c.set_budget_limit(-5)
    assert str(e.value) == "invalid cost config: budget_limit cannot be negative (-5)"
    with pytest.raises(ValueError) as e:
        c.set_budget_limit(float("inf"))
    assert str(e.value) == "invalid cost config: budget_limit is not finite (inf)"
    assert c.build().budget_limit == 100.0
    c.set_budget_limit(0)
    assert c.build().budget_limit == 0.0 and built.budget_limit == 100.0
    c.set_default_pricing(q.ModelPricing(0.000001, 0.000002))
    c.set_model_pricing("", q.ModelPricing(0, 0))
    assert repr(c) == "CostConfig(models=3, budget_limit=Some(0.0))"
    with pytest.raises(TypeError) as e:
        c.set_model_pricing("m", (1, 1))
    assert "pricing" in notes(e)
    with pytest.raises(TypeError):
        q.CostConfigBuilt()


@pytest.mark.parametrize("limit, shown", [(1e16, "Some(1e16)"), (0.5, "Some(0.5)"), (1.5e-5, "Some(1.5e-5)"),
                                          (123456.25, "Some(123456.25)"), (0.0001, "Some(0.0001)")])
def test_optional_number_form(limit, shown):
    c = q.CostConfig()
    c.set_budget_limit(limit)
    assert repr(c) == f"CostConfig(models=0, budget_limit={shown})"
    assert repr(c.build()) == f"CostConfigBuilt(budget_limit={shown})"


def test_cost_snapshot():
    s = q.CostSnapshot(1500000, 100, 50, 1)
    assert s.total_cost_usd == 1.5 and repr(s) == "CostSnapshot(cost_micro=1500000, tokens=100+50, requests=1)"
    assert (s.total_cost_microdollars, s.total_prompt_tokens, s.total_completion_tokens, s.request_count) == (
        1500000, 100, 50, 1)
    assert q.CostSnapshot(U64, 0, 0, 0).total_cost_microdollars == U64
    with pytest.raises(OverflowError) as e:
        q.CostSnapshot(-1, 0, 0, 0)
    assert "total_cost_microdollars" in notes(e)
    with pytest.raises(OverflowError):
        q.CostSnapshot(0, 0, 0, 2**64)
    with pytest.raises(TypeError):
        q.CostSnapshot(0, 0, "1", 0)


def test_cost_record_from_a_priced_request():
    r = q._cost_record(q.ModelPricing(0.000005, 0.000015), "it's", 1000, 500)
    assert (r.model, r.prompt_tokens, r.completion_tokens) == ("it's", 1000, 500)
    assert math.isclose(r.cost, 0.0125)
    assert repr(r) == "CostRecord(model='it's', tokens=1000+500, cost=$0.012500)"
    assert STAMP.match(r.timestamp), r.timestamp
    with pytest.raises(TypeError):
        q.CostRecord()
    with pytest.raises(AttributeError):
        r.cost = 0.0
