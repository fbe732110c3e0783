"""McpToolPolicy and McpGovernanceConfig: validated once, rendered as sorted
JSON-shaped dicts, and McpToolPolicy.from_dict reading that form back."""
import math

import pytest

from quorvel import _quorvel as q
from quorvel._quorvel import McpGovernanceConfig, McpToolPolicy
from refusal_support import assert_refused


@pytest.mark.parametrize("kwargs, rendered", [
    ({}, {"tool_name": "alpha"}),
    ({"allowed_args": ["b", "a", "b"], "requires_approval": True},
     {"allowed_args": ["a", "b"], "requires_approval": True, "tool_name": "alpha"}),
    ({"allowed_args": None, "denied_args": []}, {"tool_name": "alpha"}),
    ({"denied_args": ("z", "y")}, {"denied_args": ["y", "z"], "tool_name": "alpha"}),
    ({"max_cost": 5}, {"max_cost": 5.0, "tool_name": "alpha"}),
    ({"max_cost": -0.0}, {"max_cost": -0.0, "tool_name": "alpha"}),
    ({"clearance_required": None, "rate_limit": None}, {"tool_name": "alpha"}),
    ({"clearance_required": "secret", "rate_limit": 4294967295, "description": "d"},
     {"clearance_required": "secret", "description": "d", "rate_limit": 4294967295, "tool_name": "alpha"}),
])
def test_policy_renders_only_what_differs_from_the_defaults(kwargs, rendered):
    policy = McpToolPolicy("alpha", **kwargs)
    out = policy.to_dict()
    assert out == rendered
    assert list(out) == sorted(out)
    assert type(out["max_cost"]) is float if "max_cost" in out else True
    assert policy.tool_name == "alpha"
    assert policy.requires_approval is rendered.get("requires_approval", False)
    assert McpToolPolicy.from_dict(out).to_dict() == out


@pytest.mark.parametrize("make, error, text, note", [
    (lambda: McpToolPolicy("t", max_cost=-1), ValueError, "max_cost must be non-negative, got -1.0", None),
    (lambda: McpToolPolicy("t", max_cost=-0.25), ValueError, "max_cost must be non-negative, got -0.25", None),
    (lambda: McpToolPolicy("t", max_cost=-1e16), ValueError, "max_cost must be non-negative, got -1e16", None),
    (lambda: McpToolPolicy("t", max_cost=-2.5e-5), ValueError, "max_cost must be non-negative, got -2.5e-5", None),
    (lambda: McpToolPolicy("t", max_cost=math.nan), ValueError, "max_cost must be finite, got NaN", None),
    (lambda: McpToolPolicy("t", max_cost=-math.inf), ValueError, "max_cost must be finite, got -inf", None),
    (lambda: McpToolPolicy("", max_cost=-1), ValueError, "tool_name must not be empty", None),
    (lambda: McpToolPolicy("t", rate_limit=0), ValueError, "rate_limit must be >= 1, got 0", None),
    (lambda: McpToolPolicy("t", rate_limit=-1), OverflowError, None, "rate_limit"),
    (lambda: McpToolPolicy("t", rate_limit=2**32), OverflowError, None, "rate_limit"),
    (lambda: McpToolPolicy("t", allowed_args="ab"), TypeError, None, "allowed_args"),
    (lambda: McpToolPolicy("t", denied_args={"a"}), TypeError, None, "denied_args"),
    (lambda: McpToolPolicy("t", allowed_args=["a", 1]), TypeError, None, "allowed_args"),
    (lambda: McpToolPolicy(None), TypeError, None, "tool_name"),
    (lambda: McpToolPolicy("t", description=None), TypeError, None, "description"),
    (lambda: McpToolPolicy("t", requires_approval=None), TypeError, None, "requires_approval"),
    (lambda: McpToolPolicy("t", requires_approval=1), TypeError, None, "requires_approval"),
    (lambda: McpToolPolicy("t", max_cost="1"), TypeError, None, "max_cost"),
    (lambda: McpToolPolicy(), TypeError, None, None),
])
def test_policy_refusals(make, error, text, note):
    assert_refused(make, error, text, note)


@pytest.mark.parametrize("data, expected", [
    ({"tool_name": "t"}, {"tool_name": "t"}),
    ({"tool_name": "t", "unknown": [1], "max_cost": None, "clearance_required": None, "rate_limit": None},
     {"tool_name": "t"}),
    ({"tool_name": "t", "allowed_args": ["b", "a", "b"], "max_cost": 3, "rate_limit": 2, "requires_approval": True},
     {"allowed_args": ["a", "b"], "max_cost": 3.0, "rate_limit": 2, "requires_approval": True, "tool_name": "t"}),
])
def test_from_dict(data, expected):
    policy = McpToolPolicy.from_dict(data)
    assert type(policy) is McpToolPolicy
    assert policy.to_dict() == expected
    assert McpToolPolicy.from_dict(data=data).to_dict() == expected


@pytest.mark.parametrize("data, error, text", [
    ({"tool_name": "t", "max_cost": -0.5}, ValueError, "max_cost must be non-negative, got -0.5"),
    ({"tool_name": "t", "rate_limit": 0}, ValueError, "rate_limit must be >= 1, got 0"),
    ({"tool_name": ""}, ValueError, "tool_name must not be empty"),
    ({}, ValueError, "missing field `tool_name`"),
    ({"tool_name": None}, ValueError, "invalid type"),
    ({"tool_name": "t", "rate_limit": -1}, ValueError, "invalid value"),
    ({"tool_name": "t", "rate_limit": 1.5}, ValueError, "invalid type"),
    ({"tool_name": "t", "description": None}, ValueError, "invalid type"),
    ({"tool_name": "t", "allowed_args": None}, ValueError, "invalid type"),
    ({"tool_name": "t", "denied_args": [1]}, ValueError, "invalid type"),
    ({"tool_name": "t", "requires_approval": None}, ValueError, "invalid type"),
    ({"tool_name": "t", "max_cost": "1"}, ValueError, "invalid type"),
    ({"tool_name": "t", "max_cost": math.inf}, ValueError, None),
    ({"tool_name": "t", "x": {1, 2}}, TypeError, None),
])
def test_from_dict_refusals(data, error, text):
    with pytest.raises(error) as refused:
        McpToolPolicy.from_dict(data)
    if text is not None:
        assert text in str(refused.value)
    if data.get("max_cost") == math.inf:
        assert "finite" not in str(refused.value)


@pytest.mark.parametrize("data", [[("tool_name", "t")], "{}", None])
def test_from_dict_takes_only_a_dict(data):
    assert_refused(lambda: McpToolPolicy.from_dict(data), TypeError, None, "data")


def test_default_config():
    out = McpGovernanceConfig().to_dict()
    assert out == {"audit_enabled": True, "caller_allow_list": {}, "default_policy": "DENY",
                   "max_audit_entries": 10000, "tool_policies": {}}
    assert list(out) == ["audit_enabled", "caller_allow_list", "default_policy", "max_audit_entries", "tool_policies"]


def test_config_with_everything():
    config = McpGovernanceConfig(
        "ALLOW",
        [McpToolPolicy("beta"), McpToolPolicy("alpha", max_cost=1.0), McpToolPolicy("alpha", max_cost=2.0)],
        False, 5, {"agent": ("b", "a", "a")}, {"tenant": ["b", "a", "a"]})
    out = config.to_dict()
    assert out == {
        "audit_enabled": False, "caller_allow_list": {"agent": ["a", "b"]}, "default_policy": "ALLOW",
        "max_audit_entries": 5, "tenant_grants": {"tenant": ["a", "b"]},
        "tool_policies": {"alpha": {"max_cost": 2.0, "tool_name": "alpha"}, "beta": {"tool_name": "beta"}}}
    assert list(out["tool_policies"]) == ["alpha", "beta"]
    assert "tenant_grants" not in McpGovernanceConfig(tenant_grants={}).to_dict()


@pytest.mark.parametrize("make, error, text, note", [
    (lambda: McpGovernanceConfig("allow"), ValueError, "default_policy must be 'DENY' or 'ALLOW', got 'allow'", None),
    (lambda: McpGovernanceConfig(None), TypeError, None, "default_policy"),
    (lambda: McpGovernanceConfig("nope", audit_enabled=None), TypeError, None, "audit_enabled"),
    (lambda: McpGovernanceConfig(max_audit_entries=0), ValueError, "max_audit_entries must be >= 1", None),
    (lambda: McpGovernanceConfig(max_audit_entries=-1), OverflowError, None, "max_audit_entries"),
    (lambda: McpGovernanceConfig(max_audit_entries=None), TypeError, None, "max_audit_entries"),
    (lambda: McpGovernanceConfig(tool_policies=[{"tool_name": "t"}]), TypeError, None, "tool_policies"),
    (lambda: McpGovernanceConfig(tool_policies="t"), TypeError, None, "tool_policies"),
    (lambda: McpGovernanceConfig(caller_allow_list={"a": "b"}), TypeError, None, "caller_allow_list"),
    (lambda: McpGovernanceConfig(caller_allow_list={1: ["b"]}), TypeError, None, "caller_allow_list"),
    (lambda: McpGovernanceConfig(tenant_grants={"t": None}), TypeError, None, "tenant_grants"),
    (lambda: McpGovernanceConfig(tenant_grants=[("t", ["a"])]), TypeError, None, "tenant_grants"),
])
def test_config_refusals(make, error, text, note):
    assert_refused(make, error, text, note)


def test_a_config_keeps_copies_of_its_policies():
    policy = McpToolPolicy("t", rate_limit=3)
    config = McpGovernanceConfig(tool_policies=[policy])
    del policy
    assert config.to_dict()["tool_policies"] == {"t": {"rate_limit": 3, "tool_name": "t"}}


def test_the_classes_are_plain_values_of_quorvel_mcp():
    for cls in (McpToolPolicy, McpGovernanceConfig, q.McpGovernanceEnforcer, q.McpGovernanceMiddleware):
        assert cls.__module__ == "quorvel.mcp"
    a, b = McpToolPolicy("t"), McpToolPolicy("t")
    assert a != b and a == a
    assert McpToolPolicy.__doc__ == "Per-tool governance policy (frozen)."
    assert McpGovernanceConfig.__doc__ == "Top-level enforcement configuration."
    with pytest.raises(AttributeError):
        a.max_cost
