"""MCP tool calls under governance: default-deny, never-delegated actions,
clearance, the financial limit and its 80 % flag, tightening-only
re-registration; and the layered-verdict values."""
import json

import pytest

from quorvel import _quorvel as q

NEVER = ["ksp_create", "bridge_create", "posture_upgrade", "envelope_modify", "clearance_change",
         "emergency_bypass", "agent_decommission", "rag_ingest_confirm"]


def ctx(level="top_secret", spending=0.0):
    return q.OrchAgentContext(level, spending)


def verdict(bridge, tool, args, context=None):
    v = bridge.evaluate_tool_call(tool, json.dumps(args) if not isinstance(args, str) else args, context or ctx())
    return v.severity, v.is_allowed, v.reason


def test_fresh_bridge_denies_everything():
    b = q.OrchVirnMcpBridge()
    v = b.evaluate_tool_call("search", "{}", ctx())
    assert (v.severity, v.is_allowed, v.tool_name, v.reason) == (3, False, "search", "tool is not registered (default-deny)")
    assert str(v) == "BLOCKED: tool 'search': tool is not registered (default-deny)"
    assert repr(v) == "OrchMcpVerdict(BLOCKED: tool 'search': tool is not registered (default-deny))"
    assert repr(b) == "OrchVirnMcpBridge(tools=0)"


@pytest.mark.parametrize("tool", NEVER)
def test_never_delegated_actions_are_held_registered_or_not(tool):
    b = q.OrchVirnMcpBridge()
    text = f"action '{tool}' is never-delegated and requires human review"
    assert verdict(b, tool, {}) == (2, False, text)
    b.register_tool_policy(tool, "public")
    assert verdict(b, tool, {}) == (2, False, text)
    assert str(b.evaluate_tool_call(tool, "{}", ctx())) == f"HELD: tool '{tool}': {text}"


def test_reregistration_only_tightens():
    b = q.OrchVirnMcpBridge()
    b.register_tool_policy("pay", "secret")
    with pytest.raises(ValueError) as err:
        b.register_tool_policy("pay", "confidential")
    assert str(err.value) == (
        "governance: re-registration of tool 'pay' would lower the clearance requirement from 'secret' to "
        "'confidential' (a widening — privilege escalation); unregister the tool first to loosen its policy")
    # Still secret: a confidential agent is blocked.
    assert verdict(b, "pay", {}, ctx("confidential"))[2] == "tool requires secret clearance but agent has confidential"
    b.register_tool_policy("pay", "top_secret", 100.0)
    for limit in (200.0, None, float("nan")):
        with pytest.raises(ValueError, match="would loosen the financial limit"):
            b.register_tool_policy("pay", "top_secret", limit)
    with pytest.raises(ValueError) as err:
        b.register_tool_policy("pay", "top_secret", 200.0)
    assert str(err.value) == (
        "governance: re-registration of tool 'pay' would loosen the financial limit (from Some(100.0) to "
        "Some(200.0) USD — a widening); unregister the tool first to loosen its policy")
    b.register_tool_policy("pay", "top_secret", 50.0)
    assert verdict(b, "pay", {"amount": 60})[0] == 2
    assert b.registered_tool_count() == 1 and repr(b) == "OrchVirnMcpBridge(tools=1)"
    assert b.unregister_tool_policy("pay") is True and b.unregister_tool_policy("pay") is False
    b.register_tool_policy("pay", "public")
    assert b.registered_tool_count() == 1


# (args, spending, severity, reason) against a limit of 100 at public clearance
LIMIT_CASES = [
    ({"amount": 79.99}, 0.0, 0, None),
    ({"amount": 80}, 0.0, 1, "transaction amount $80.00 is at 80% of financial limit $100.00"),
    ({"amount": 100}, 0.0, 1, "transaction amount $100.00 is at 100% of financial limit $100.00"),
    ({"amount": 100.01}, 0.0, 2, "transaction amount $100.01 exceeds financial limit $100.00"),
    ({"amount": 5}, 90.0, 1, "projected daily spending $95.00 is at 95% of limit $100.00"),
    ({"amount": 15}, 90.0, 2, "projected daily spending $105.00 (current $90.00 + $15.00) exceeds limit $100.00"),
    ({"cost": "12"}, 0.0, 3,
     "tool argument carries a financial field that is not a number, so the spending limit cannot be evaluated"),
    ({"amount": 1, "fee": "x"}, 0.0, 3,
     "tool argument carries a financial field that is not a number, so the spending limit cannot be evaluated"),
    ([1, 2, 3], 0.0, 0, None),
    ({"query": "x"}, 0.0, 0, None),
    ({"nested": {"amount": 10000}}, 0.0, 0, None),
    # The largest money field present is checked, so a decoy cannot hide a price.
    ({"amount": 0, "price": 1000000}, 0.0, 2, "transaction amount $1000000.00 exceeds financial limit $100.00"),
]


@pytest.mark.parametrize("args, spending, severity, reason", LIMIT_CASES)
def test_financial_limit(args, spending, severity, reason):
    b = q.OrchVirnMcpBridge()
    b.register_tool_policy("pay", "public", 100.0)
    assert verdict(b, "pay", args, ctx("public", spending)) == (severity, severity < 2, reason)


@pytest.mark.parametrize("spending", [float("nan"), float("inf"), float("-inf")])
def test_a_non_finite_spending_never_reaches_the_bridge(spending):
    # The context refuses it when it is made, before any level is read.
    with pytest.raises(ValueError) as e:
        ctx("public", spending)
    assert str(e.value) == "daily_spending_usd must be finite (not NaN or Inf)"


def test_a_non_finite_limit_blocks():
    b = q.OrchVirnMcpBridge()
    b.register_tool_policy("pay", "public", float("inf"))
    assert verdict(b, "pay", {"amount": 1})[2] == "tool policy has non-finite financial limit (NaN or Infinity)"


def test_policy_without_limit_and_clearance_order():
    b = q.OrchVirnMcpBridge()
    b.register_tool_policy("read", "RESTRICTED")
    assert verdict(b, "read", {"amount": 1e12}, ctx("restricted")) == (0, True, None)
    v = b.evaluate_tool_call("read", "{}", ctx("restricted"))
    assert str(v) == "AUTO_APPROVED: tool 'read' within all limits"
    assert verdict(b, "read", {}, ctx("public")) == (3, False, "tool requires restricted clearance but agent has public")


@pytest.mark.parametrize("text, level", [
    ("TOP_SECRET", 4), ("TopSecret", 4), ("topsecret", 4), ("Top_Secret", 4), ("SECRET", 3), ("public", 0)])
def test_level_names_any_case(text, level):
    b = q.OrchVirnMcpBridge()
    b.register_tool_policy("t", text)
    names = ["public", "restricted", "confidential", "secret", "top_secret"]
    allowed = [verdict(b, "t", {}, ctx(n))[1] for n in names]
    assert allowed == [i >= level for i in range(5)]


@pytest.mark.parametrize("make", [
    lambda: q.OrchVirnMcpBridge().register_tool_policy("t", "top-secret"),
    lambda: q.OrchToolPolicy("cosmic"),
    lambda: q.OrchAgentContext("Cosmic"),
])
def test_unknown_levels(make):
    with pytest.raises(ValueError, match=r"^unknown classification level: '"):
        make()


@pytest.mark.parametrize("text", ["", "{", "{} x", '{"a":}', "NaN", "[1,]"])
def test_invalid_args_json(text):
    with pytest.raises(ValueError, match="^invalid JSON args: "):
        q.OrchVirnMcpBridge().evaluate_tool_call("search", text, ctx())


def test_argument_errors():
    b = q.OrchVirnMcpBridge()
    with pytest.raises(TypeError):
        b.evaluate_tool_call("t", "{}", {"effective_clearance": "public"})
    with pytest.raises(TypeError):
        b.evaluate_tool_call("t", {}, ctx())
    with pytest.raises(TypeError):
        b.register_tool_policy("t", "public", "100")


def test_tool_policy_value():
    p = q.OrchToolPolicy("secret", 100.0)
    assert p.financial_limit_usd == 100.0 and repr(p) == "OrchToolPolicy(clearance=Secret, limit=Some(100.0))"
    p = q.OrchToolPolicy("TOPSECRET")
    assert p.financial_limit_usd is None and repr(p) == "OrchToolPolicy(clearance=TopSecret, limit=None)"
    assert repr(q.OrchToolPolicy("public", 2.5)) == "OrchToolPolicy(clearance=Public, limit=Some(2.5))"


def test_random_args_raise_only_value_error():
    import random
    rng = random.Random(7)
    alphabet = '{}[]":,0123456789.eE-+ abtruefalsn\\u'
    b = q.OrchVirnMcpBridge()
    b.register_tool_policy("pay", "public", 100.0)
    for _ in range(2000):
        text = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 24)))
        try:
            v = b.evaluate_tool_call("pay", text, ctx())
            assert 0 <= v.severity <= 3
        except ValueError as err:
            assert str(err).startswith("invalid JSON args: ")


# ---------------------------------------------------------------------------
# Layered verdicts

@pytest.mark.parametrize("text, name", [("ENVELOPE", "envelope"), ("Enforcer", "enforcer"), ("ovex", "ovex"),
                                        ("All_Passed", "all_passed")])
def test_verdict_source_names(text, name):
    s = q.OrchL3VerdictSource(text)
    assert s.name == name and repr(s) == f"OrchL3VerdictSource('{name}')"


@pytest.mark.parametrize("text", ["layer1", "all passed", " ovex", ""])
def test_unknown_verdict_source(text):
    with pytest.raises(ValueError) as err:
        q.OrchL3VerdictSource(text)
    assert str(err.value) == f"unknown verdict source: '{text}'"


@pytest.mark.parametrize("zone, allowed", [("auto_approved", True), ("flagged", True), ("held", False),
                                           ("blocked", False)])
def test_l3_verdicts(zone, allowed):
    env = q.OrchL3VerdictSource("envelope")
    layers = [("trust ok", q.OrchL3VerdictSource("ovex"), "auto_approved"), (None, env, zone)]
    v = q._orch_l3_verdict(zone, env, None, layers)
    assert v.is_allowed() is allowed and v.zone == zone and v.hold_id is None
    assert repr(v) == f"OrchL3Verdict(zone='{zone}', allowed={'true' if allowed else 'false'})"
    assert v.source.name == "envelope"
    first, second = v.per_layer_results, v.per_layer_results
    assert first is not second and len(first) == 2
    assert [(r.detail, r.source.name, r.zone) for r in first] == [(r.detail, r.source.name, r.zone) for r in second]
    assert [(r.detail, r.source.name, r.zone) for r in first] == [("trust ok", "ovex", "auto_approved"),
                                                                  (None, "envelope", zone)]
    assert repr(first[1]) == f"OrchL3LayerResult(source='envelope', zone='{zone}')"


def test_l3_hold_id_and_no_constructors():
    v = q._orch_l3_verdict("held", q.OrchL3VerdictSource("enforcer"), "6F1C2E4A8B3D4C5E9F70112233445566")
    assert v.hold_id == "6f1c2e4a-8b3d-4c5e-9f70-112233445566" and v.per_layer_results == []
    for cls in (q.OrchL3Verdict, q.OrchL3LayerResult, q.OrchMcpVerdict):
        with pytest.raises(TypeError):
            cls()
