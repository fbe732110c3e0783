"""The governed supervisor driven from Python: settings and their builders,
results and snapshots over its own components, runs over a mock model, the
outbound gate and the governance-required posture."""
import json
import math

import pytest

from quorvel import _quorvel as q

DENY_ALL_ORG = {"org_id": "t", "name": "T", "departments": [
    {"id": "eng", "name": "Eng", "head_role_id": "cto", "roles": [{"id": "cto", "name": "CTO"}]}]}
S = q.OrchGovernedSupervisor


@pytest.fixture(autouse=True)
def posture_off(monkeypatch):
    monkeypatch.delenv("QUORVEL_GOVERNANCE_REQUIRED", raising=False)
    q.clear_governance_required_override()
    yield
    q.clear_governance_required_override()


def decomposition(descriptions):
    return json.dumps({"subtasks": [{"description": d, "capabilities": [], "complexity": 0.2, "dependencies": [],
                                     "required_context_keys": []} for d in descriptions]})


COMPOSITION = json.dumps({"name": "plan", "edges": [], "optional_nodes": []})
DIAGNOSIS = json.dumps({"category": "TRANSIENT", "root_cause": "crash", "suggested_strategy": "RETRY",
                        "retryable": True, "context": {}})
RECOMPOSITION = json.dumps({"strategy": "RETRY", "description": "again",
                            "actions": [{"type": "retry_node", "node_id": "node-0"}]})


def test_fresh_supervisor_config_and_snapshot():
    s = S("m", 10.0)
    c = s.config()
    assert (c.model, c.budget_usd, c.max_agents, c.max_recovery_cycles) == ("m", 10.0, 50, 3)
    assert repr(c) == "OrchSupervisorConfig(model='m', budget=10, max_agents=50)"
    snap = json.loads(s.governance_snapshot().to_json())
    assert snap["budget_remaining_pct"] == 100.0 and snap["budget_consumed_microdollars"] == 0
    assert snap["held_actions_count"] == snap["active_agents_count"] == snap["cascade_events_count"] == 0


@pytest.mark.parametrize("budget", [0.0, -1.0, math.nan, math.inf])
def test_budget_without_a_bookable_total_has_nothing_remaining(budget):
    s = S("m", budget)
    assert s.build_result("{}").budget_remaining_pct == 0.0
    assert s.governance_snapshot().budget_remaining_pct == 0.0


def test_builders_change_in_place_and_do_not_chain():
    s = S("m", 1.0)
    assert s.with_max_agents(7) is None and s.with_max_recovery_cycles(9) is None
    assert s.with_clearance("TOP_SECRET") is None and s.with_clearance("topsecret") is None
    c = s.config()
    assert (c.max_agents, c.max_recovery_cycles) == (7, 9)
    with pytest.raises(ValueError, match=r"^unknown clearance level: ''$"):
        s.with_clearance("")
    with pytest.raises(OverflowError):
        s.with_max_agents(-1)
    with pytest.raises(OverflowError):
        s.with_max_recovery_cycles(2 ** 32)


def test_max_agents_bounds_the_lifecycle():
    s = S("m", 10.0)
    s.with_max_agents(0)
    client = q.LlmClient.mock(responses=[decomposition(["a", "b"]), COMPOSITION])
    r = s.run(client, "x", [], lambda n, spec: "{}")
    # The limit reaches the lifecycle: no node gets an agent, all still run.
    assert r.agents_spawned == 0 and json.loads(r.output) == {"node-0": {}, "node-1": {}}


def test_build_result():
    s = S("m", 10.0)
    r = s.build_result('{"b": 1, "a": {"d": 2, "c": 3}}')
    assert r.output == '{"a":{"c":3,"d":2},"b":1}'
    assert (r.audit_record_count, r.cascade_event_count, r.agents_spawned, r.dereliction_warning_count,
            r.bypass_approvals) == (0, 0, 0, 0, 0)
    assert r.budget_remaining_pct == 100.0
    assert repr(r) == "OrchSupervisorResult(agents_spawned=0, budget_remaining=100.0%)"
    with pytest.raises(ValueError, match="^invalid JSON: "):
        s.build_result("not json")
    with pytest.raises(TypeError):
        q.OrchSupervisorResult()


def test_run_completes_and_counts():
    s = S("m", 10.0)
    client = q.LlmClient.mock(responses=[decomposition(["Fetch", "Summarise"]), COMPOSITION])
    r = s.run(client, "Plan", ["city"], lambda node, spec: json.dumps({"done": node}))
    out = json.loads(r.output)
    assert set(out) == {"node-0", "node-1"}
    assert r.agents_spawned == 2 and r.audit_record_count > 0 and r.dereliction_warning_count == 0


def test_run_without_success_is_a_result():
    s = S("m", 10.0)
    s.with_max_recovery_cycles(0)
    client = q.LlmClient.mock(responses=[decomposition(["a"]), COMPOSITION])

    def execute(node, spec):
        raise RuntimeError("down")
    r = s.run(client, "x", [], execute)
    assert json.loads(r.output) == {"error": "max recovery cycles (0) exceeded for node 'node-0'",
                                    "recovery_cycles": 0, "success": False}


def test_recovery_then_success_and_second_run_governed():
    s = S("m", 10.0)
    calls = []

    def execute(node, spec):
        calls.append(node)
        if len(calls) == 1:
            raise OSError("killed")
        return "{}"
    client = q.LlmClient.mock(responses=[decomposition(["a", "b"]), COMPOSITION, DIAGNOSIS, RECOMPOSITION])
    first = s.run(client, "x", [], execute)
    assert set(json.loads(first.output)) == {"node-1"} and first.agents_spawned == 2
    again = q.LlmClient.mock(responses=[decomposition(["c"]), COMPOSITION])
    second = s.run(again, "y", [], lambda n, spec: "{}")
    # node-0 of the second plan gets its own agent too.
    assert second.agents_spawned == 3 and second.audit_record_count > first.audit_record_count


def test_builder_inside_execute_node_is_already_borrowed():
    s = S("m", 10.0)
    seen = []

    def execute(node, spec):
        try:
            s.with_max_agents(3)
        except RuntimeError as e:
            seen.append(str(e))
        assert s.config().max_agents == 50
        return "{}"
    s.run(q.LlmClient.mock(responses=[decomposition(["a"]), COMPOSITION]), "x", [], execute)
    assert seen == ["Already borrowed"]


def test_outbound_governance_denies_every_model_call():
    s = S("m", 10.0)
    engine = q.VirnGovernanceEngine(json.dumps(DENY_ALL_ORG))
    assert s.with_outbound_governance(engine, "D1-R1") is None
    client = q.LlmClient.mock(responses=[decomposition(["a"]), COMPOSITION])
    with pytest.raises(RuntimeError, match="^orchestration failed: ") as info:
        s.run(client, "x", [], lambda n, spec: "{}")
    assert "blocked by governance" in str(info.value) and client.call_count == 0
    with pytest.raises(TypeError):
        s.with_outbound_governance(None, "D1-R1")
    with pytest.raises(TypeError):
        s.with_outbound_governance(engine, None)


def test_posture_gate_on_run(monkeypatch):
    monkeypatch.setenv("OPENAI_API_KEY", "sk-test-not-a-key")
    real = q.LlmClient(ungoverned=True)
    q.set_governance_required(True)
    s = S("m", 1.0)
    for ungoverned in (None, False):
        with pytest.raises(ValueError) as info:
            s.run(real, "x", [], lambda n, spec: "{}", ungoverned=ungoverned)
        assert "OrchGovernedSupervisor.run(...)" in str(info.value)
    # A mock sends nothing and runs without the opt-out.
    assert s.run(q.LlmClient.mock(responses=[decomposition(["a"]), COMPOSITION]), "x", [],
                 lambda n, spec: "{}").agents_spawned == 1


@pytest.mark.parametrize("args, exc", [
    (("client", "x", [], print), TypeError),
    ((None, "x", [], print), TypeError),
])
def test_run_argument_errors(args, exc):
    with pytest.raises(exc):
        S("m", 1.0).run(*args)
    with pytest.raises(TypeError):
        S("m", 1.0).run(q.LlmClient.mock(), "x", "abc", print)


def test_supervisor_config_constructor():
    c = q.OrchSupervisorConfig("m", 2.5, "Secret", 4, 1)
    assert (c.model, c.budget_usd, c.max_agents, c.max_recovery_cycles) == ("m", 2.5, 4, 1)
    assert repr(c) == "OrchSupervisorConfig(model='m', budget=2.5, max_agents=4)"
    with pytest.raises(ValueError, match="^unknown clearance level: 'pink'$"):
        q.OrchSupervisorConfig("m", 1.0, "pink")


@pytest.mark.parametrize("through", ["supervisor", "monitor"])
def test_denying_engine_keeps_real_egress_off_the_wire(routed_https, monkeypatch, through):
    fake = routed_https(["api.openai.com"])
    monkeypatch.setenv("OPENAI_API_KEY", "sk-test-secret-0123456789")
    real = q.LlmClient(ungoverned=True)
    engine = q.VirnGovernanceEngine(json.dumps(DENY_ALL_ORG))
    if through == "supervisor":
        s = S("gpt-4o", 1.0)
        s.with_outbound_governance(engine, "D1-R1")
        run = lambda client: s.run(client, "x", [], lambda n, spec: "{}")
    else:
        run = lambda client: q.OrchPlanMonitor(client, governance=engine, role_address="D1-R1").run(
            "x", [], lambda n, spec: "{}")
    with pytest.raises(RuntimeError, match="^orchestration failed: ") as info:
        run(real)
    # Denied by the gate before the client is asked: nothing reached the fake.
    assert "outbound llm_call to 'llm' blocked by governance: " in str(info.value)
    assert fake.requests == []
