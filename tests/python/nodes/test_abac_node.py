"""ABACPermissionEvaluatorNode from Python: built by every NodeRegistry(),
its input rules, decisions under both strategies and the denials of
malformed policies."""
import pytest

from node_support import run

TYPE = "ABACPermissionEvaluatorNode"
CATCH_ALL = ("at least one of 'action', 'subject_conditions', 'resource_conditions' or 'environment_conditions'; "
             "a deliberate catch-all is spelled \"action\": \"*\"")


def decide(policies, subject=None, action="read", environment=None, config=None):
    inputs = {"subject": subject or {}, "resource": {}, "action": action, "policies": policies}
    if environment is not None:
        inputs["environment"] = environment
    return run(TYPE, config, inputs)


def test_an_empty_list_denies_by_default():
    out = decide([])
    assert out == {"allowed": False, "effect": "Deny",
                   "reason": "no applicable ABAC policy found, denied by default"}


@pytest.mark.parametrize("inputs", [
    {"subject": "admin", "resource": {}, "action": "read", "policies": []},
    {"resource": {}, "action": "read", "policies": []},
])
def test_a_subject_that_is_no_dict_fails_the_node(inputs):
    with pytest.raises(RuntimeError) as info:
        run(TYPE, {}, inputs)
    assert "missing required input: subject" in str(info.value)


def test_a_star_action_allows_every_request():
    for action in ("read", "delete"):
        out = decide([{"id": "p", "effect": "allow", "action": "*"}], action=action)
        assert out == {"allowed": True, "effect": "Allow", "matched_policy": "p",
                       "reason": "policy 'p' matched with effect Allow"}


def test_an_unconstrained_policy_denies_even_beside_one_that_allows():
    out = decide([{"id": "q", "effect": "allow", "action": "*"}, {"id": "p", "effect": "allow"}])
    assert out["allowed"] is False and "matched_policy" not in out
    assert out["reason"] == ("invalid input 'policies[p]': expected " + CATCH_ALL +
                             ", got a policy with no action and no conditions")
    assert len(CATCH_ALL) == 146


def test_an_unknown_operator_is_named_in_the_denial():
    out = decide([{"id": "p", "effect": "allow",
                   "subject_conditions": [{"attribute": "role", "operator": "eq", "value": "admin"}]}],
                 subject={"role": "admin"})
    assert out["reason"] == "invalid input 'condition.operator': expected valid operator string, got Some(\"eq\")"


def test_deny_override_comes_from_configuration():
    both = [{"id": "p1", "effect": "allow", "action": "*"}, {"id": "p2", "effect": "deny", "action": "*"}]
    out = decide(both, config={"strategy": "deny_override"})
    assert out == {"allowed": False, "effect": "Deny", "matched_policy": "p2",
                   "reason": "deny override: policy 'p2' denied access"}
    assert decide(both, config={"strategy": "DENY_OVERRIDE"})["matched_policy"] == "p1"
    allows = [{"id": "p1", "effect": "allow", "action": "*"}, {"id": "p3", "effect": "Allow", "action": "*"}]
    out = decide(allows, config={"strategy": "deny_override"})
    assert out["matched_policy"] == "p1" and out["reason"] == "allowed: no deny policies matched"


@pytest.mark.parametrize("effect", ["ALLOW", "permit", None, 1])
def test_only_allow_spelled_exactly_allows(effect):
    out = decide([{"id": "p", "effect": effect, "action": "*"}])
    assert out["allowed"] is False and out["effect"] == "Deny"


def test_conditions_over_python_values():
    policy = {"id": "p", "effect": "allow", "action": "read", "subject_conditions": [
        {"attribute": "level", "operator": "between", "value": [1, 10]},
        {"attribute": "clearance", "operator": "equals", "value": 3.00000000001},
        {"attribute": "name", "operator": "regex_match", "value": "min"},
        {"attribute": "groups", "operator": "not_in_list", "value": "not a list"},
    ], "environment_conditions": [{"attribute": "vpn", "operator": "is_null"}]}
    subject = {"level": 10, "clearance": 3, "name": "admin", "groups": ["a"]}
    assert decide([policy], subject=subject)["allowed"] is True
    assert decide([policy], subject={**subject, "level": 10.5})["allowed"] is False
    assert decide([policy], subject=subject, environment={"vpn": True})["allowed"] is False
    assert decide([policy], subject={**subject, "name": "("}, action="read")["allowed"] is False
