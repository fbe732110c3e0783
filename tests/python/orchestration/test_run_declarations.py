"""The declared faces of the plan monitor, the governed supervisor and the
agent-loop wires: construction order and refusals, texts, properties that
build new objects and the snapshot form."""
import json

import pytest

from quorvel import _quorvel as q

NAN, INF = float("nan"), float("inf")
PAIRING = "governance and role_address must be provided together (or both omitted)"
ORG = {"org_id": "t", "name": "T", "departments": [
    {"id": "eng", "name": "Eng", "head_role_id": "cto", "roles": [{"id": "cto", "name": "CTO"}]}]}

pytestmark = pytest.mark.usefixtures("posture_off")


def refusal(call):
    try:
        call()
    except Exception as e:  # noqa: BLE001 - the kind and text are what is checked
        return type(e), str(e), getattr(e, "__notes__", [])
    return None


# ---------------------------------------------------------------------------
# Monitor and supervisor


def test_a_monitor_without_config_has_the_default_one():
    client = q.LlmClient.mock()
    made = [q.OrchPlanMonitor(client), q.OrchPlanMonitor(client, None), q.OrchPlanMonitor(client, q.OrchMonitorConfig())]
    assert [repr(m) for m in made] == ["OrchPlanMonitor(max_recovery_cycles=3)"] * 3
    assert repr(q.OrchPlanMonitor(client, q.OrchMonitorConfig(7))) == "OrchPlanMonitor(max_recovery_cycles=7)"


# Every argument converts before the pair is checked: a later wrong type
# wins over the pairing refusal.
MONITOR_REFUSALS = [
    ({"governance": "engine"}, TypeError, "while processing 'governance'"),
    ({"role_address": "D1-R1", "ungoverned": True}, ValueError, PAIRING),
    ({"role_address": "D1-R1", "ungoverned": 1}, TypeError, "while processing 'ungoverned'"),
    ({"role_address": "D1-R1", "config": "fast"}, TypeError, "while processing 'config'"),
    ({"role_address": 5}, TypeError, "while processing 'role_address'"),
]


@pytest.mark.parametrize("kwargs, exc, text", MONITOR_REFUSALS)
def test_monitor_refusals_in_argument_order(kwargs, exc, text):
    kind, message, notes = refusal(lambda: q.OrchPlanMonitor(q.LlmClient.mock(), **kwargs))
    assert kind is exc
    assert text == message or text in notes


def test_governance_alone_is_refused_even_when_opted_out():
    engine = q.VirnGovernanceEngine(json.dumps(ORG))
    for ungoverned in (None, False, True):
        with pytest.raises(ValueError) as e:
            q.OrchPlanMonitor(q.LlmClient.mock(), governance=engine, ungoverned=ungoverned)
        assert str(e.value) == PAIRING


@pytest.mark.parametrize("posture", [True, False])
@pytest.mark.parametrize("ungoverned", [None, False, True])
def test_the_gate(monkeypatch, posture, ungoverned):
    monkeypatch.setenv("OPENAI_API_KEY", "sk-test-not-a-key")
    real = q.LlmClient(ungoverned=True)
    q.set_governance_required(posture)
    # A mock client passes whatever is asked.
    q.OrchPlanMonitor(q.LlmClient.mock(), ungoverned=ungoverned)
    got = refusal(lambda: q.OrchPlanMonitor(real, ungoverned=ungoverned))
    if posture and ungoverned is not True:
        kind, message, _ = got
        assert kind is ValueError
        assert message.startswith("A bare un-governed real-egress client was constructed while the "
                                  "QUORVEL_GOVERNANCE_REQUIRED\nposture is active")
        # The landed gate writes its remedies without the opening parenthesis.
        assert "allowed. Remedies on the constructor you called (OrchPlanMonitor(...)): (1) attach\n" in message
    else:
        assert got is None


SUPERVISOR_CONFIGS = [
    (("m", NAN), {"clearance": "x"}, ValueError, "budget_usd must be finite (not NaN or Inf)"),
    (("m", INF), {}, ValueError, "budget_usd must be finite (not NaN or Inf)"),
    (("m", -INF), {"clearance": None}, TypeError, ""),
    (("m", 1.0), {"clearance": " secret"}, ValueError, "unknown clearance level: ' secret'"),
    (("m", 1.0), {"clearance": "Cosmic"}, ValueError, "unknown clearance level: 'Cosmic'"),
    (("m", 1.0), {"max_agents": None}, TypeError, ""),
    (("m", 1.0), {"max_recovery_cycles": None}, TypeError, ""),
    (("m", 1.0), {"max_recovery_cycles": 2 ** 32}, OverflowError, ""),
    (("m", 1.0), {"max_agents": -1}, OverflowError, ""),
    ((None, 1.0), {}, TypeError, ""),
]


@pytest.mark.parametrize("args, kwargs, exc, text", SUPERVISOR_CONFIGS)
def test_supervisor_config_refusals(args, kwargs, exc, text):
    kind, message, _ = refusal(lambda: q.OrchSupervisorConfig(*args, **kwargs))
    assert kind is exc
    if text:
        assert message == text


@pytest.mark.parametrize("level", ["TOP_SECRET", "TopSecret", "public", "CONFIDENTIAL"])
def test_supervisor_config_reads_levels_in_any_case(level):
    c = q.OrchSupervisorConfig("gpt", -2.5, clearance=level, max_agents=4, max_recovery_cycles=1)
    assert (c.model, c.budget_usd, c.max_agents, c.max_recovery_cycles) == ("gpt", -2.5, 4, 1)
    assert repr(c) == "OrchSupervisorConfig(model='gpt', budget=-2.5, max_agents=4)"
    assert not hasattr(c, "clearance")


@pytest.mark.parametrize("budget, shown", [(10.0, "10"), (0.25, "0.25"), (-3.0, "-3"), (NAN, "NaN")])
def test_a_supervisor_shows_its_budget_as_given(budget, shown):
    s = q.OrchGovernedSupervisor("gpt-4o", budget)
    assert repr(s) == f"OrchGovernedSupervisor(model='gpt-4o', budget={shown})"


AGENT_CONTEXTS = [
    (("restricted",), {}, "OrchAgentContext(clearance=Restricted, daily_spending=0)"),
    (("TOP_SECRET", 12.5), {}, "OrchAgentContext(clearance=TopSecret, daily_spending=12.5)"),
    (("Public",), {"daily_spending_usd": 3}, "OrchAgentContext(clearance=Public, daily_spending=3)"),
    (("Cosmic", NAN), {}, (ValueError, "daily_spending_usd must be finite (not NaN or Inf)")),
    (("Cosmic", -INF), {}, (ValueError, "daily_spending_usd must be finite (not NaN or Inf)")),
    (("Cosmic",), {}, (ValueError, "unknown classification level: 'Cosmic'")),
    ((" secret",), {}, (ValueError, "unknown classification level: ' secret'")),
    (("restricted", None), {}, (TypeError, None)),
    ((None,), {}, (TypeError, None)),
]


@pytest.mark.parametrize("args, kwargs, expected", AGENT_CONTEXTS)
def test_agent_context(args, kwargs, expected):
    if isinstance(expected, str):
        c = q.OrchAgentContext(*args, **kwargs)
        assert repr(c) == expected == str(c)
        assert c.daily_spending_usd == float(args[1] if len(args) > 1 else kwargs.get("daily_spending_usd", 0.0))
        return
    kind, message, _ = refusal(lambda: q.OrchAgentContext(*args, **kwargs))
    assert kind is expected[0]
    if expected[1] is not None:
        assert message == expected[1]


def test_optional_config_arguments_take_their_defaults_only_when_omitted():
    for call in (lambda: q.OrchMonitorConfig(max_recovery_cycles=None), lambda: q.OrchMonitorConfig(3, None)):
        with pytest.raises(TypeError):
            call()
    assert repr(q.OrchMonitorConfig(budget_reserve_pct=1.0)) == (
        "OrchMonitorConfig(max_recovery_cycles=3, budget_reserve_pct=1)")


def test_supervisor_result_text_and_reads():
    r = q.OrchGovernedSupervisor("gpt", 10.0).build_result('{"b": 1, "a": [true]}')
    assert repr(r) == "OrchSupervisorResult(agents_spawned=0, budget_remaining=100.0%)"
    assert r.output == '{"a":[true],"b":1}' and r.budget_remaining_pct == 100.0
    assert r.output is not r.output


DOCS = [
    (q.OrchMonitorConfig, "Configuration for the PlanMonitor.\n\nArgs:\n    max_recovery_cycles: Maximum recovery "
                          "cycles (default 3).\n    budget_reserve_pct: Budget reserve for parent (default 0.05)."),
    (q.OrchAgentContext, "Agent governance context for MCP bridge evaluation.\n\nArgs:\n    effective_clearance: "
                         "Clearance level name.\n    daily_spending_usd: Cumulative daily spending in USD."),
    (q.OrchMonitorResult, "Result of a PlanMonitor run."),
    (q.OrchSupervisorResult, "Result of a governed supervisor run."),
    (q.OrchTaodResultWire, "Serializable result from a TAOD loop run.\n\nContains the final response text, iteration "
                           "count, tool call names, and\nelapsed wall-clock time in milliseconds."),
]


@pytest.mark.parametrize("cls, doc", DOCS, ids=[c.__name__ for c, _ in DOCS])
def test_class_docstrings(cls, doc):
    assert cls.__doc__ == doc


def test_monitor_and_supervisor_docstrings_begin_as_declared():
    assert q.OrchPlanMonitor.__doc__.startswith(
        "Full orchestration monitor: decompose \u2192 design \u2192 compose \u2192 execute \u2192 recover.")
    assert 'monitor.run("Analyze data", ["context"], execute)' in q.OrchPlanMonitor.__doc__
    assert q.OrchGovernedSupervisor.__doc__.startswith(
        "Progressive-disclosure entry point for governed orchestration.\n\nLayer 1")
    assert q.OrchSupervisorConfig.__doc__.startswith("Configuration for the governed supervisor.\n\nArgs:\n")


# (field, value, its text in the snapshot JSON)
SNAPSHOT_FIELDS = [
    ("plan_progress_pct", NAN, '"plan_progress_pct":null'),
    ("budget_remaining_pct", INF, '"budget_remaining_pct":null'),
    ("budget_remaining_pct", 100.0, '"budget_remaining_pct":100.0'),
    ("plan_progress_pct", 12.5, '"plan_progress_pct":12.5'),
]


@pytest.mark.parametrize("field, value, text", SNAPSHOT_FIELDS)
def test_snapshot_json(field, value, text):
    out = q.OrchGovernanceSnapshot(**{field: value}, nodes_total=4).to_json()
    assert text in out and " " not in out
    keys = [k for k in json.loads(out)]
    assert keys == ["budget_remaining_pct", "budget_consumed_microdollars", "plan_progress_pct", "nodes_completed",
                    "nodes_total", "held_actions_count", "active_agents_count", "cascade_events_count"]


# ---------------------------------------------------------------------------
# Delegate results


def test_a_bare_delegate_result():
    r = q.OrchDelegateResult()
    assert (r.outputs, r.cost_usd, r.success) == ({}, 0.0, True)
    assert repr(r) == "OrchDelegateResult(success=true, cost_usd=0, outputs_keys=0)"


def test_delegate_result_outputs_cross_as_json():
    r = q.OrchDelegateResult({1: "a", "z": {"y": [1, 2.5, None]}}, 0.05, False)
    assert r.outputs == {"1": "a", "z": {"y": [1, 2.5, None]}}
    assert repr(r) == "OrchDelegateResult(success=false, cost_usd=0.05, outputs_keys=2)"
    first = r.outputs
    first["z"]["y"].append(3)
    assert r.outputs == {"1": "a", "z": {"y": [1, 2.5, None]}} and r.outputs is not r.outputs


DELEGATE_RESULT_REFUSALS = [
    (({"x": NAN},), {}, ValueError, "invalid outputs dict: "),
    (({"x": INF},), {}, ValueError, "invalid outputs dict: "),
    (({"x": object()},), {}, TypeError, "Object of type object is not JSON serializable"),
    (([1, 2],), {}, TypeError, "'list' object is not an instance of 'dict'"),
    (("{}",), {}, TypeError, "'str' object is not an instance of 'dict'"),
    ((), {"cost_usd": None}, TypeError, ""),
    ((), {"success": None}, TypeError, ""),
    ((), {"success": 1}, TypeError, ""),
]


@pytest.mark.parametrize("args, kwargs, exc, text", DELEGATE_RESULT_REFUSALS)
def test_delegate_result_refusals(args, kwargs, exc, text):
    kind, message, notes = refusal(lambda: q.OrchDelegateResult(*args, **kwargs))
    assert kind is exc and message.startswith(text)
    if "instance of 'dict'" in text:
        assert notes == ["while processing 'outputs'"]


def test_delegate_result_docstrings():
    doc = q.OrchDelegateResult.__doc__
    assert doc.startswith("Result of a governed delegation.\n\nFields:\n    outputs (dict): Output data from the "
                          "delegated work.\n    cost_usd (float): Cost incurred in dollars (for budget tracking).\n")
    assert "cost_usd=0.05, success=True)" in doc and "assert result.success" in doc
    assert q.OrchDelegateResult.cost_usd.__doc__ == "Cost incurred in dollars."
    assert q.OrchDelegateResult.outputs.__doc__ == "Output data from the delegated work."


# ---------------------------------------------------------------------------
# Wires

W = q.OrchCallerEventWire

EVENT_TEXTS = [
    (lambda: W.text_delta("h\u00e9llo"), "OrchCallerEventWire(text_delta, 6 chars)"),
    (lambda: W.from_json('{"type":"budget_exhausted","budget_usd":10,"consumed_usd":10.456}'),
     "OrchCallerEventWire(budget_exhausted, $10.46 of $10.00)"),
    (lambda: W.error("bad thing"), "OrchCallerEventWire(error, code=none, msg=bad thing)"),
    (lambda: W.error("m", "E42"), "OrchCallerEventWire(error, code=E42, msg=m)"),
    (lambda: W.from_json('{"type":"tool_call_delta","index":2,"name":"s","id":"c","arguments_delta":"ab"}'),
     "OrchCallerEventWire(tool_call_delta, index=2, s, 2 chars)"),
    (lambda: W.tool_call_start("search", "c1", "{}"), "OrchCallerEventWire(tool_call_start, search, c1)"),
    (lambda: W.tool_call_done("search", "c1", "[]", True), "OrchCallerEventWire(tool_call_done, search, c1, error=true)"),
    (lambda: W.iteration_start(4), "OrchCallerEventWire(iteration_start, 4)"),
    (lambda: W.done(q.OrchTaodResultWire("ok", 2, ["a"], 150)), "OrchCallerEventWire(done, 2 iterations, 150ms)"),
]


@pytest.mark.parametrize("make, text", EVENT_TEXTS, ids=[t.split("(", 1)[1].split(",")[0] + str(i)
                                                        for i, (_, t) in enumerate(EVENT_TEXTS)])
def test_event_texts(make, text):
    assert repr(make()) == text


def test_event_fields_of_other_variants_are_none():
    delta = W.from_json('{"type":"tool_call_delta","index":0,"name":"s","id":"c","arguments_delta":""}')
    assert (delta.tool_name, delta.tool_call_id, delta.event_type) == (None, None, "tool_call_delta")
    error = W.error("m")
    assert (error.error_code, error.error_message, error.text) == (None, "m", None)


def test_wire_docstrings():
    assert W.__doc__ == ("Serializable streaming event for wire transport (SSE, WebSocket, gRPC).\n\nEvent types: "
                         '"text_delta", "tool_call_start", "tool_call_done", "iteration_start", "done", "error".')
    assert W.tool_name.__doc__ == "Tool name (for tool_call_start and tool_call_done, else None)."
    assert W.event_type.__doc__ == "The event type discriminant."
    assert W.result.__doc__ == "TAOD result (only for done events, else None)."
    for cls in (W, q.OrchTaodResultWire):
        assert cls.to_json.__doc__ == "Serialize to JSON string."
        assert cls.from_json.__doc__ == "Deserialize from JSON string."


def test_result_wire():
    w = q.OrchTaodResultWire("ok", 2, ["search", "read"], 150)
    assert repr(w) == "OrchTaodResultWire(iterations=2, tools=2, elapsed_ms=150)"
    assert w.tool_calls is not w.tool_calls
    with pytest.raises(TypeError):
        q.OrchTaodResultWire("ok", 2, "search", 150)
