"""PlanGradient, DimensionGradient and GradientClassification."""
import json
import math

import pytest

from quorvel import _quorvel as q

G = q.PlanGradient
DEFAULT_JSON = (
    '{"retry_budget":2,"after_retry_exhaustion":"Held","resolution_timeout":{"secs":300,"nanos":0},'
    '"optional_node_failure":"Flagged","budget_flag_threshold":0.8,"budget_hold_threshold":0.95,'
    '"dimension_thresholds":{}}'
)


def test_defaults():
    g = G()
    assert (repr(g), g.retry_budget, g.budget_flag_threshold, g.budget_hold_threshold, g.resolution_timeout_secs) == (
        "PlanGradient(flag=0.8, hold=0.95, retries=2)", 2, 0.8, 0.95, 300.0)
    assert g.to_json() == DEFAULT_JSON
    assert G.from_json(g.to_json()).to_json() == DEFAULT_JSON


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"after_retry_exhaustion": "held"}, "unknown gradient zone: held. Valid: AutoApproved, Flagged, Held, Blocked"),
        ({"optional_node_failure": "flagged "}, "unknown gradient zone: flagged . Valid: AutoApproved, Flagged, Held, Blocked"),
        ({"after_retry_exhaustion": "Flagged"}, "after_retry_exhaustion must be Held or Blocked, got Flagged"),
        ({"after_retry_exhaustion": "AutoApproved"}, "after_retry_exhaustion must be Held or Blocked, got AutoApproved"),
        ({"optional_node_failure": "Blocked"}, "optional_node_failure must not be Blocked"),
        ({"budget_flag_threshold": 0.95}, "flag threshold (0.95) must be < hold threshold (0.95)"),
        ({"budget_flag_threshold": 1.5, "after_retry_exhaustion": "Flagged"},
         "threshold budget_flag_threshold = 1.5 outside [0.0, 1.0]"),
        ({"budget_hold_threshold": float("nan")}, "non-finite gradient threshold: budget_hold_threshold = NaN"),
        ({"budget_flag_threshold": 1e23}, "threshold budget_flag_threshold = 99999999999999991611392 outside [0.0, 1.0]"),
        ({"budget_flag_threshold": -float("inf")}, "non-finite gradient threshold: budget_flag_threshold = -inf"),
        ({"resolution_timeout_secs": 0}, "resolution_timeout must be > 0"),
        ({"resolution_timeout_secs": 1e-10}, "resolution_timeout must be > 0"),
        ({"resolution_timeout_secs": -1.0}, "cannot convert float seconds to Duration: value is negative"),
        ({"resolution_timeout_secs": float("nan")},
         "cannot convert float seconds to Duration: value is either too big or NaN"),
        ({"resolution_timeout_secs": float("inf")},
         "cannot convert float seconds to Duration: value is either too big or NaN"),
        ({"resolution_timeout_secs": 2.0**64},
         "cannot convert float seconds to Duration: value is either too big or NaN"),
    ],
)
def test_constructor_refusals(kwargs, message):
    with pytest.raises(ValueError) as info:
        G(**kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "kwargs, exc, name",
    [
        ({"retry_budget": 2.0}, TypeError, "retry_budget"),
        ({"retry_budget": -1}, OverflowError, "retry_budget"),
        ({"retry_budget": 2**64}, OverflowError, "retry_budget"),
        ({"after_retry_exhaustion": None}, TypeError, "after_retry_exhaustion"),
        ({"resolution_timeout_secs": "5"}, TypeError, "resolution_timeout_secs"),
        ({"budget_hold_threshold": None}, TypeError, "budget_hold_threshold"),
    ],
)
def test_constructor_conversion_errors(kwargs, exc, name):
    with pytest.raises(exc) as info:
        G(**kwargs)
    assert f"while processing '{name}'" in info.value.__notes__


@pytest.mark.parametrize(
    "kwargs, fragment",
    [
        ({"after_retry_exhaustion": "Blocked"}, '"after_retry_exhaustion":"Blocked"'),
        ({"optional_node_failure": "AutoApproved"}, '"optional_node_failure":"AutoApproved"'),
        ({"optional_node_failure": "Held"}, '"optional_node_failure":"Held"'),
        ({"budget_flag_threshold": 0.0, "budget_hold_threshold": 1.0},
         '"budget_flag_threshold":0.0,"budget_hold_threshold":1.0'),
        ({"resolution_timeout_secs": 0.1}, '"resolution_timeout":{"secs":0,"nanos":100000000}'),
        ({"resolution_timeout_secs": 1.5e10}, '"resolution_timeout":{"secs":15000000000,"nanos":0}'),
        ({"retry_budget": 2**64 - 1}, '"retry_budget":18446744073709551615'),
        ({"budget_flag_threshold": 1e-7}, '"budget_flag_threshold":1e-7'),
    ],
)
def test_accepted_values(kwargs, fragment):
    g = G(**kwargs)
    assert fragment in g.to_json()
    assert G.from_json(g.to_json()).to_json() == g.to_json()


def test_properties_and_positional_arguments():
    g = G(0, "Blocked", 0.1, "Held", 0.25, 0.5)
    assert (g.retry_budget, g.resolution_timeout_secs, g.budget_flag_threshold, g.budget_hold_threshold) == (
        0, 0.1, 0.25, 0.5)
    assert repr(g) == "PlanGradient(flag=0.25, hold=0.5, retries=0)"
    assert repr(G(budget_flag_threshold=1e-7)) == "PlanGradient(flag=0.0000001, hold=0.95, retries=2)"
    with pytest.raises(AttributeError):
        g.retry_budget = 3


def test_set_dimension_threshold():
    g = G()
    g.set_dimension_threshold("financial", 0.5, 0.7)
    assert g.to_json().endswith('"dimension_thresholds":{"financial":{"flag_threshold":0.5,"hold_threshold":0.7}}}')
    g.set_dimension_threshold("financial", 0.6, 0.8)
    before = g.to_json()
    assert before.endswith('{"financial":{"flag_threshold":0.6,"hold_threshold":0.8}}}')
    for args, message in [
        (("financial", 0.9, 0.5), "flag threshold (0.9) must be < hold threshold (0.5)"),
        (("x", 1.5, 1.6), "threshold x.flag_threshold = 1.5 outside [0.0, 1.0]"),
        (("x", 0.5, float("nan")), "non-finite gradient threshold: x.hold_threshold = NaN"),
    ]:
        with pytest.raises(ValueError) as info:
            g.set_dimension_threshold(*args)
        assert str(info.value) == message
        assert g.to_json() == before
    with pytest.raises(TypeError) as info:
        g.set_dimension_threshold(1, 0.1, 0.2)
    assert "while processing 'dimension'" in info.value.__notes__
    g.set_dimension_threshold(dimension="time", flag_threshold=0, hold_threshold=1)
    read = json.loads(G.from_json(g.to_json()).to_json())["dimension_thresholds"]
    assert read == {"financial": {"flag_threshold": 0.6, "hold_threshold": 0.8},
                    "time": {"flag_threshold": 0.0, "hold_threshold": 1.0}}


def variant(**changes):
    d = json.loads(DEFAULT_JSON)
    d.update(changes)
    return json.dumps(d)


@pytest.mark.parametrize(
    "text, gradient_json",
    [
        (' ' + DEFAULT_JSON + '\n', DEFAULT_JSON),
        ('[2,"Held",[300,0],"Flagged",0.8,0.95,{}]', DEFAULT_JSON),
        (variant(extra=1), DEFAULT_JSON),
        (variant(resolution_timeout={"nanos": 5, "secs": 1, "other": 0}), None),
        (variant(resolution_timeout={"secs": 1, "nanos": 1500000000}), None),
        (variant(budget_flag_threshold=0, budget_hold_threshold=1), None),
        ('{"retry_budget":2,"after_retry_exhaustion":"Held","resolution_timeout":{"secs":300,"nanos":0},'
         '"optional_node_failure":"Flagged","budget_flag_threshold":0.8,"budget_hold_threshold":0.95,'
         '"dimension_thresholds":{"a":{"flag_threshold":0.1,"hold_threshold":0.2},'
         '"a":{"flag_threshold":0.3,"hold_threshold":0.4}}}', None),
    ],
)
def test_from_json_reads(text, gradient_json):
    g = G.from_json(text)
    if gradient_json is not None:
        assert g.to_json() == gradient_json
    else:
        assert G.from_json(g.to_json()).to_json() == g.to_json()


def test_from_json_values():
    g = G.from_json(variant(resolution_timeout={"secs": 1, "nanos": 1500000000}))
    assert g.resolution_timeout_secs == 2.5
    assert '"resolution_timeout":{"secs":2,"nanos":500000000}' in g.to_json()
    g = G.from_json(variant(dimension_thresholds={"a": {"flag_threshold": 0.1, "hold_threshold": 0.2}}))
    assert '"a":{"flag_threshold":0.1,"hold_threshold":0.2}' in g.to_json()


@pytest.mark.parametrize(
    "text, reason",
    [
        (variant(after_retry_exhaustion="AutoApproved"), "after_retry_exhaustion must be Held or Blocked, got AutoApproved"),
        (variant(after_retry_exhaustion="held"), "unknown variant `held`"),
        (variant(resolution_timeout=300), "invalid type"),
        (variant(resolution_timeout={"secs": 0, "nanos": 0}), "resolution_timeout must be > 0"),
        (variant(resolution_timeout={"secs": 2**64 - 1, "nanos": 1000000000}), "overflow deserializing Duration"),
        (variant(retry_budget=-1), "invalid value"),
        (variant(retry_budget=1.0), "invalid type"),
        (variant(budget_flag_threshold="0.5"), "invalid type"),
        (variant(budget_flag_threshold=None), "invalid type"),
        (variant(dimension_thresholds={"a": {"flag_threshold": 0.1}}), "missing field `hold_threshold`"),
        (variant(dimension_thresholds={"a": {"flag_threshold": 0.3, "hold_threshold": 0.2}}),
         "flag threshold (0.3) must be < hold threshold (0.2)"),
        (DEFAULT_JSON.replace(',"dimension_thresholds":{}', ""), "missing field `dimension_thresholds`"),
        (DEFAULT_JSON[:-1] + ',"retry_budget":3}', "duplicate field `retry_budget`"),
        (DEFAULT_JSON + "x", "trailing characters"),
        ("[2]", "invalid length 1"),
    ],
)
def test_from_json_refuses(text, reason):
    with pytest.raises(ValueError) as info:
        G.from_json(text)
    assert reason in str(info.value)


@pytest.mark.parametrize(
    "args, message",
    [
        ((0.5, 0.5), "flag_threshold must be < hold_threshold"),
        ((0.9, 1.5), "thresholds must be finite values in [0.0, 1.0]"),
        ((-0.1, 0.5), "thresholds must be finite values in [0.0, 1.0]"),
        ((float("nan"), 0.5), "thresholds must be finite values in [0.0, 1.0]"),
        ((0.6, 0.4), "flag_threshold must be < hold_threshold"),
    ],
)
def test_dimension_gradient_refusals(args, message):
    with pytest.raises(ValueError) as info:
        q.DimensionGradient(*args)
    assert str(info.value) == message


def test_dimension_gradient():
    d = q.DimensionGradient(hold_threshold=1, flag_threshold=0.5)
    assert (d.flag_threshold, d.hold_threshold, repr(d)) == (0.5, 1.0, "DimensionGradient(flag=0.5, hold=1)")
    with pytest.raises(TypeError) as info:
        q.DimensionGradient("0.5", 1.0)
    assert "while processing 'flag_threshold'" in info.value.__notes__


@pytest.mark.parametrize(
    "zone, action, reason, text",
    [
        ("AutoApproved", "Proceed", "", "Proceed"),
        ("Flagged", "Retry", "", "Retry"),
        ("Held", "Hold", "budget at 96%", "Hold: budget at 96%"),
        ("Blocked", "Block", "over", "Block: over"),
        ("Flagged", "Skip", "optional", "Skip: optional"),
    ],
)
def test_gradient_classification(zone, action, reason, text):
    c = q._l3_gradient_classification(zone, action, reason)
    assert (c.zone, c.action, c.action_type, repr(c)) == (
        zone, text, action, f"GradientClassification(zone={zone}, action={action})")


def test_gradient_classification_has_no_constructor():
    with pytest.raises(TypeError):
        q.GradientClassification()
