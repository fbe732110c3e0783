"""McpGovernanceEnforcer and McpGovernanceMiddleware: the decision dict and
its timestamp forms, the audit log (bounded, computed args_keys), the
middleware calling its handler only when allowed, and a fuzz of contexts
that are either decided and audited once or refused with TypeError or
ValueError."""
import datetime
import json
import math
import random

import pytest

from quorvel._quorvel import McpGovernanceConfig, McpGovernanceEnforcer, McpGovernanceMiddleware, McpToolPolicy

DECISION_KEYS = ["agent_id", "allowed", "level", "metadata", "policy_snapshot", "reason", "timestamp", "tool_name"]
AUDIT_KEYS = ["agent_id", "cost_estimate", "decision", "metadata", "reason", "timestamp", "tool_name"]


def enforcer(*policies, **config):
    return McpGovernanceEnforcer(McpGovernanceConfig(tool_policies=list(policies), **config))


def test_default_deny():
    e = enforcer()
    d = e.check_tool_call({"tool_name": "t"})
    assert list(d) == DECISION_KEYS
    assert (d["level"], d["allowed"], d["agent_id"], d["policy_snapshot"], d["metadata"]) == (
        "blocked", False, "", None, None)
    assert d["reason"] == "tool is not registered \u2014 default-deny policy (Layer 1.5)"
    assert d["tool_name"] == "t"
    assert d["timestamp"].endswith("+00:00")
    assert e.audit_len() == 1


def test_default_allow_marks_the_coverage():
    d = enforcer(default_policy="ALLOW").check_tool_call({"tool_name": "t", "agent_id": "a"})
    assert (d["level"], d["allowed"], d["agent_id"]) == ("auto_approved", True, "a")
    assert d["reason"] == "tool is not registered \u2014 default-allow policy (un-governed)"
    assert d["metadata"] == {"policy_coverage": "not_configured"}


def test_a_governed_tool_shows_its_policy():
    e = enforcer(McpToolPolicy("search", allowed_args=["q"], max_cost=10, rate_limit=5, description="d"))
    d = e.check_tool_call({"tool_name": "search", "args": {"q": 1}, "cost_estimate": 1})
    assert d["level"] == "auto_approved"
    assert d["reason"] == "tool call within all governance constraints"
    assert list(d["policy_snapshot"]) == ["allowed_args", "clearance_required", "denied_args", "description",
                                          "max_cost", "rate_limit", "tool_name"]
    assert d["policy_snapshot"] == {"allowed_args": ["q"], "clearance_required": None, "denied_args": [],
                                    "description": "d", "max_cost": 10.0, "rate_limit": 5, "tool_name": "search"}
    assert e.check_tool_call({"tool_name": "search", "args": {"x": 1}})["level"] == "blocked"
    assert e.check_tool_call({"tool_name": "search", "cost_estimate": 9})["level"] == "flagged"
    held = enforcer(McpToolPolicy("t", requires_approval=True)).check_tool_call({"tool_name": "t"})
    assert (held["level"], held["allowed"]) == ("held", False)


@pytest.mark.parametrize("given, decision, audit", [
    ("2025-01-02T03:04:05.5+02:00", "2025-01-02T01:04:05.500+00:00", "2025-01-02T01:04:05.500Z"),
    ("2025-01-02T03:04:05Z", "2025-01-02T03:04:05+00:00", "2025-01-02T03:04:05Z"),
    ("2025-01-02T03:04:05.000250Z", "2025-01-02T03:04:05.000250+00:00", "2025-01-02T03:04:05.000250Z"),
    ("2025-01-02T03:04:05.000000007Z", "2025-01-02T03:04:05.000000007+00:00", "2025-01-02T03:04:05.000000007Z"),
    ("2025-01-02T03:04:05.120000-01:30", "2025-01-02T04:34:05.120+00:00", "2025-01-02T04:34:05.120Z"),
])
def test_timestamp_forms(given, decision, audit):
    e = enforcer()
    assert e.check_tool_call({"tool_name": "t", "timestamp": given})["timestamp"] == decision
    assert e.audit_entries()[0]["timestamp"] == audit


def test_a_missing_timestamp_is_now():
    before = datetime.datetime.now(datetime.timezone.utc)
    stamp = enforcer().check_tool_call({"tool_name": "t"})["timestamp"]
    after = datetime.datetime.now(datetime.timezone.utc)
    assert before - datetime.timedelta(seconds=1) <= datetime.datetime.fromisoformat(stamp) <= after


def test_audit_entries():
    e = enforcer(McpToolPolicy("t"))
    e.check_tool_call({"tool_name": "t", "args": {"b": 1, "a": 2}, "agent_id": "ag", "cost_estimate": 2,
                       "metadata": {"args_keys": ["forged"], "trace": "x"}})
    e.check_tool_call({"tool_name": "t", "args": [1, 2]})
    first, second = e.audit_entries()
    assert list(first) == AUDIT_KEYS
    assert first["metadata"] == {"args_keys": ["a", "b"], "trace": "x"}
    assert (first["agent_id"], first["cost_estimate"], first["decision"]) == ("ag", 2.0, "auto_approved")
    assert second["metadata"] == {"args_keys": []}
    assert second["cost_estimate"] is None
    assert first["reason"] == "tool call within all governance constraints"


def test_the_audit_log_is_bounded_and_can_be_off():
    e = enforcer(max_audit_entries=2)
    for name in ["one", "two", "three"]:
        e.check_tool_call({"tool_name": name})
    assert e.audit_len() == 2
    assert [entry["tool_name"] for entry in e.audit_entries()] == ["two", "three"]
    off = enforcer(audit_enabled=False)
    off.check_tool_call({"tool_name": "t"})
    assert off.audit_len() == 0 and off.audit_entries() == []


@pytest.mark.parametrize("ctx, error, prefix", [
    ({}, ValueError, "invalid ctx_dict: "),
    ({"tool_name": None}, ValueError, "invalid ctx_dict: "),
    ({"tool_name": 1}, ValueError, "invalid ctx_dict: "),
    ({"tool_name": "t", "agent_id": None}, ValueError, "invalid ctx_dict: "),
    ({"tool_name": "t", "timestamp": None}, ValueError, "invalid ctx_dict: "),
    ({"tool_name": "t", "timestamp": "yesterday"}, ValueError, "invalid ctx_dict: "),
    ({"tool_name": "t", "cost_estimate": "1"}, ValueError, "invalid ctx_dict: "),
    ({"tool_name": "t", "cost_estimate": math.nan}, ValueError, None),
    ({"tool_name": "t", "args": {"x": math.inf}}, ValueError, None),
    ({"tool_name": "t", "metadata": datetime.datetime(2025, 1, 1)}, TypeError, None),
])
def test_refused_contexts_leave_the_audit_alone(ctx, error, prefix):
    e = enforcer()
    with pytest.raises(error) as refused:
        e.check_tool_call(ctx)
    if prefix is not None:
        assert str(refused.value).startswith(prefix)
    elif error is ValueError:
        assert not str(refused.value).startswith("invalid ctx_dict")
    if ctx == {}:
        assert "tool_name" in str(refused.value)
    assert e.audit_len() == 0


def test_accepted_context_values():
    e = enforcer(default_policy="ALLOW")
    assert e.check_tool_call({"tool_name": "t", "cost_estimate": None, "args": None, "metadata": None,
                              "extra": {"ignored": True}})["allowed"] is True
    assert e.check_tool_call({"tool_name": ""})["tool_name"] == ""


@pytest.mark.parametrize("make", [
    lambda: McpGovernanceEnforcer({"default_policy": "DENY"}),
    lambda: McpGovernanceEnforcer(None),
    lambda: enforcer().check_tool_call([("tool_name", "t")]),
    lambda: McpGovernanceMiddleware(McpGovernanceConfig(), print),
    lambda: McpGovernanceMiddleware(enforcer()),
])
def test_wrong_classes_are_type_errors(make):
    with pytest.raises(TypeError):
        make()


# --- the middleware -------------------------------------------------------------

class Handler:
    def __init__(self, result=None, raises=None):
        self.calls, self.result, self.raises = [], result, raises

    def __call__(self, name, args):
        self.calls.append((name, args))
        if self.raises:
            raise self.raises
        return self.result


def test_invoke_of_an_allowed_call():
    e = enforcer(McpToolPolicy("search"))
    args = {"q": "x", "n": (1, 2)}
    handler = Handler(result={"hits": (1, 2), 1: "one"})
    out = McpGovernanceMiddleware(e, handler).invoke("search", args, agent_id="a")
    assert list(out) == ["decision", "executed", "tool_error", "tool_result"]
    assert out["executed"] is True and out["tool_error"] is None
    assert out["tool_result"] == {"1": "one", "hits": [1, 2]}
    assert out["decision"]["level"] == "auto_approved" and list(out["decision"]) == DECISION_KEYS
    (name, copy), = handler.calls
    assert name == "search" and copy == {"n": [1, 2], "q": "x"} and copy is not args
    assert e.audit_len() == 1


@pytest.mark.parametrize("result, expected", [((1, 2), [1, 2]), (None, None), ({"x": math.nan}, None), ("s", "s")])
def test_handler_results_come_back_through_json(result, expected):
    out = McpGovernanceMiddleware(enforcer(default_policy="ALLOW"), Handler(result)).invoke("t")
    assert out["executed"] is True
    assert out["tool_result"] == expected


class Mapping(dict):
    pass


def nested(depth):
    value = {"leaf": 1}
    for _ in range(depth):
        value = {"k": [value]}
    return value


@pytest.mark.parametrize("value", [
    {"s": "x\u00e9\U0001F600", "i": -2**63, "f": -0.0, "b": False, "n": None, "l": [1, (2, 3)], "d": {"z": {}}},
    {"big": 2**64, "small": -2**70, "x": 1e300, "y": 1.0},
    {1: "int key", True: "bool key", None: "none key", 2.5: "float key"},
    Mapping(sub="class"),
    {"str subclass": type("S", (str,), {})("v")},
    nested(30),  # 61 containers deep: straight across
    nested(55),  # 111 deep: through json.dumps, still within the reader's 127
])
def test_arguments_and_results_cross_as_json_would_carry_them(value):
    expected = json.loads(json.dumps(value))
    handler = Handler(result=value)
    e = enforcer(default_policy="ALLOW")
    out = McpGovernanceMiddleware(e, handler).invoke("t", value, metadata=value)
    assert handler.calls[0][1] == expected
    assert out["tool_result"] == expected
    entry = e.audit_entries()[0]
    assert entry["metadata"]["args_keys"] == sorted(expected)
    assert {k: v for k, v in entry["metadata"].items() if k != "args_keys"} == \
        {k: v for k, v in expected.items() if k != "args_keys"}


def self_containing():
    value = {}
    value["self"] = value
    return value


@pytest.mark.parametrize("value, text", [
    (self_containing(), "Circular reference"),  # json.dumps' own
    ({"surrogate": "\udc80"}, "surrogate"),     # the reader's
])
def test_arguments_json_cannot_carry_are_refused_before_the_check(value, text):
    e = enforcer(default_policy="ALLOW")
    with pytest.raises(ValueError, match=text):
        McpGovernanceMiddleware(e, Handler()).invoke("t", value)
    assert e.audit_len() == 0


def test_invoke_without_args_hands_the_handler_none():
    handler = Handler(result=1)
    McpGovernanceMiddleware(enforcer(default_policy="ALLOW"), handler).invoke("t")
    assert handler.calls == [("t", None)]


@pytest.mark.parametrize("policy", [None, McpToolPolicy("t", requires_approval=True)])
def test_blocked_and_held_calls_never_reach_the_handler(policy):
    handler = Handler(result=1)
    e = enforcer(*([policy] if policy else []))
    out = McpGovernanceMiddleware(e, handler).invoke("t", {"a": 1})
    assert (out["executed"], out["tool_error"], out["tool_result"]) == (False, None, None)
    assert out["decision"]["level"] == ("held" if policy else "blocked")
    assert handler.calls == []
    assert e.audit_len() == 1


def test_a_raising_handler_is_reported_not_raised():
    out = McpGovernanceMiddleware(enforcer(default_policy="ALLOW"), Handler(raises=KeyError("k"))).invoke("t")
    assert (out["executed"], out["tool_error"], out["tool_result"]) == (False, "handler_raised", None)


def test_a_result_json_dumps_refuses_is_raised_after_the_audit():
    e = enforcer(default_policy="ALLOW")
    with pytest.raises(TypeError):
        McpGovernanceMiddleware(e, Handler(result={1, 2})).invoke("t")
    assert e.audit_len() == 1


@pytest.mark.parametrize("call, error", [
    (lambda mw: mw.invoke(1), TypeError),
    (lambda mw: mw.invoke("t", [1]), TypeError),
    (lambda mw: mw.invoke("t", agent_id=None), TypeError),
    (lambda mw: mw.invoke("t", cost_estimate="1"), TypeError),
    (lambda mw: mw.invoke("t", metadata="m"), TypeError),
    (lambda mw: mw.invoke("t", {"x": {1}}), TypeError),
    (lambda mw: mw.invoke("t", {"x": math.nan}), ValueError),
    (lambda mw: mw.invoke("t", metadata={"x": -math.inf}), ValueError),
])
def test_refused_invocations_consult_nobody(call, error):
    e = enforcer(default_policy="ALLOW")
    handler = Handler()
    with pytest.raises(error):
        call(McpGovernanceMiddleware(e, handler))
    assert e.audit_len() == 0 and handler.calls == []


def test_a_handler_may_invoke_again_and_the_windows_are_shared():
    e = enforcer(McpToolPolicy("t", rate_limit=2))
    inner = []

    def handler(name, args):
        if args and args.get("depth", 0) < 1:
            inner.append(mw.invoke("t", {"depth": 1}))
        return "ok"

    mw = McpGovernanceMiddleware(e, handler)
    assert mw.invoke("t", {"depth": 0}, cost_estimate=0)["executed"] is True
    assert inner[0]["executed"] is True
    third = e.check_tool_call({"tool_name": "t"})
    assert third["level"] == "blocked" and "rate limit exceeded" in third["reason"]
    assert e.audit_len() == 3


def random_value(rng, depth=0):
    kinds = ["none", "bool", "int", "float", "str", "list", "dict", "nan", "set", "bigint"]
    kind = rng.choice(kinds if depth < 2 else kinds[:5])
    if kind == "none":
        return None
    if kind == "bool":
        return rng.random() < 0.5
    if kind == "int":
        return rng.randint(-5, 5)
    if kind == "bigint":
        return rng.choice([2**64, -2**70])
    if kind == "float":
        return rng.choice([0.5, 0.9, -1.25, 1e300])
    if kind == "str":
        return rng.choice(["", "t", "2025-01-02T03:04:05Z", "x\u00e9", "public"])
    if kind == "nan":
        return rng.choice([math.nan, math.inf])
    if kind == "set":
        return {1}
    if kind == "list":
        return [random_value(rng, depth + 1) for _ in range(rng.randint(0, 3))]
    return {rng.choice(["a", "b", 1, None]): random_value(rng, depth + 1) for _ in range(rng.randint(0, 3))}


def test_fuzzed_contexts_are_decided_once_or_refused():
    rng = random.Random(20250102)
    e = enforcer(McpToolPolicy("t", allowed_args=["a"], max_cost=1.0, clearance_required="secret", rate_limit=50),
                 caller_allow_list={"": ["t", "u"]})
    decided = 0
    levels = set()
    for _ in range(3000):
        ctx = {}
        for key in ["tool_name", "args", "agent_id", "cost_estimate", "timestamp", "metadata", "other"]:
            if rng.random() < 0.3:
                ctx[key] = random_value(rng)
        if rng.random() < 0.8:
            ctx["tool_name"] = rng.choice(["t", "u"])
        if rng.random() < 0.5:
            ctx["args"] = {rng.choice(["a", "b"]): 1}
        if rng.random() < 0.5:
            ctx["metadata"] = {"caller_clearance": rng.choice(["public", "secret", "top_secret", 3])}
        if rng.random() < 0.3:
            ctx["cost_estimate"] = rng.choice([0.5, 0.9, 2])
        try:
            d = e.check_tool_call(ctx)
        except (TypeError, ValueError):
            assert e.audit_len() == min(decided, 10000)
            continue
        decided += 1
        levels.add(d["level"])
        assert d["level"] in ("auto_approved", "flagged", "held", "blocked")
        assert d["allowed"] is (d["level"] in ("auto_approved", "flagged"))
        assert e.audit_len() == decided
        assert e.audit_entries()[-1]["decision"] == d["level"] if decided % 500 == 0 else True
    assert decided > 300
    assert {"auto_approved", "flagged", "blocked"} <= levels
