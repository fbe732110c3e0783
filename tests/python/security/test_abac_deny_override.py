"""ABAC under deny_override fails closed: a deny's condition that cannot be
evaluated (an absent attribute, a NaN, a text or bool where a number is
compared) holds, so the deny stands; such a condition of an allow does not
hold. first_applicable keeps its reading."""
import pytest

from quorvel import _quorvel as q

NAN = float("nan")


def decide(condition, subject, strategy="deny_override"):
    """An allow-everything policy behind a deny of one subject condition."""
    deny = q.AbacPolicy("block", "deny").with_action("read").with_subject_condition(*condition)
    allow = q.AbacPolicy("open", "allow").with_action("read")
    return q.AbacEvaluator([allow, deny], strategy).evaluate(subject, {}, "read", {})


@pytest.mark.parametrize("condition, subject", [
    (("risk", ">", 50), {}),
    (("risk", ">", 50), {"risk": NAN}),
    (("risk", ">", 50), {"risk": "high"}),
    (("risk", ">", 50), {"risk": True}),
    (("risk", ">=", 50), {"risk": None}),
    (("risk", "<", 50), {"risk": [1]}),
    (("risk", "<=", NAN), {"risk": 10}),
    (("risk", "between", [10, 20]), {"risk": "15"}),
    (("risk", "between", [10, NAN]), {"risk": 15}),
    (("risk", "between", [10]), {"risk": 15}),
    (("department", "==", "contractors"), {}),
    (("tags", "contains", "external"), {}),
    (("region", "in", ["x"]), {}),
    (("region", "not_in", ["eu"]), {}),
    (("email", "regex", ".*@outside$"), {}),
])
def test_an_unevaluable_deny_condition_holds(condition, subject):
    d = decide(condition, subject)
    assert d["allowed"] is False and d["matched_policy_id"] == "block", (condition, subject, d)
    # first_applicable reads the condition as before: it does not hold, so
    # the allow decides.
    assert decide(condition, subject, "first_applicable")["allowed"] is True


@pytest.mark.parametrize("condition, subject, denied", [
    (("risk", ">", 50), {"risk": 60}, True),
    (("risk", ">", 50), {"risk": 40}, False),
    (("risk", ">", 50), {"risk": 50.5}, True),
    (("risk", "between", [10, 20]), {"risk": 30}, False),
    (("department", "==", "contractors"), {"department": "eng"}, False),
    (("department", "is_null", None), {}, True),
    (("department", "is_not_null", None), {}, False),
    (("department", "is_null", None), {"department": "eng"}, False),
])
def test_evaluable_deny_conditions_decide_as_before(condition, subject, denied):
    assert decide(condition, subject)["allowed"] is (not denied)


def test_an_unevaluable_allow_condition_does_not_hold():
    allow = q.AbacPolicy("rich", "allow").with_action("read").with_subject_condition("balance", ">", 100)
    evaluator = q.AbacEvaluator([allow], "deny_override")
    for subject in ({}, {"balance": NAN}, {"balance": "1000"}, {"balance": True}):
        assert evaluator.evaluate(subject, {}, "read", {})["allowed"] is False, subject
    assert evaluator.evaluate({"balance": 101}, {}, "read", {})["allowed"] is True


def test_a_deny_for_another_action_stays_out():
    deny = q.AbacPolicy("block", "deny").with_action("write").with_subject_condition("risk", ">", 5)
    allow = q.AbacPolicy("open", "allow").with_action("read")
    assert q.AbacEvaluator([allow, deny], "deny_override").evaluate({}, {}, "read", {})["allowed"] is True


def test_the_class_docstring_says_so():
    assert "fails closed" in q.AbacEvaluator.__doc__
