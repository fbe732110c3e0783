"""The plan monitor driven from Python: a mock model scripting the
decomposition, composition, diagnosis and recomposition, plan nodes run by
a Python callable, governance hooks shared with the caller, and the gate of
the governance-required posture."""
import json
import threading

import pytest

from quorvel import _quorvel as q

# One department whose head, D1-R1, has no action registered: the engine
# refuses every effect.
DENY_ALL_ORG = {"org_id": "t", "name": "T", "departments": [
    {"id": "eng", "name": "Eng", "head_role_id": "cto", "roles": [{"id": "cto", "name": "CTO"}]}]}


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


def recomposition(node_id):
    return json.dumps({"strategy": "RETRY", "description": "again",
                       "actions": [{"type": "retry_node", "node_id": node_id}]})


def monitor_for(replies, **kw):
    client = q.LlmClient.mock(responses=replies)
    return client, q.OrchPlanMonitor(client, **kw)


def hooks(audit=None):
    lifecycle = q.OrchAgentLifecycleManager()
    return q.OrchGovernanceHooks(lifecycle, q.OrchAccountabilityTracker(), q.OrchClearanceEnforcer(),
                                 q.OrchCascadeManager(lifecycle), q.OrchBypassManager(), q.OrchVacancyManager(),
                                 q.OrchDerelictionDetector(), q.OrchGovernanceBudgetTracker(10.0),
                                 audit or q.OrchAuditTrail(), q.OrchMessageTransport())


def events(result):
    return json.loads(result.events_json())


@pytest.mark.parametrize("returned, output", [
    ('{"a": 1}', {"a": 1}),
    ("not json", {"result": "not json"}),
    (None, {}),
    (42, {}),
    ("[1, 2]", [1, 2]),
    ('"text"', "text"),
])
def test_node_outputs(returned, output):
    _, m = monitor_for([decomposition(["only"]), COMPOSITION])
    r = m.run("Do it", ["ctx"], lambda node, spec: returned)
    assert r.success and r.error is None and r.recovery_cycles == 0
    [done] = [e for e in events(r) if e["type"] == "plan_completed"]
    assert done["results"] == {"node-0": output}


def test_run_events_and_calls():
    calls = []
    _, m = monitor_for([decomposition(["Fetch", "Summarise"]), COMPOSITION])
    r = m.run("Write a report", ["topic"], lambda node, spec: calls.append((node, spec)) or '{"ok": true}')
    kinds = [e["type"] for e in events(r)]
    assert kinds == ["decomposition_started", "subtasks_produced", "specs_designed", "plan_composed",
                     "node_started", "node_completed", "node_started", "node_completed", "plan_completed"]
    assert events(r)[0] == {"type": "decomposition_started", "objective": "Write a report"}
    assert events(r)[2] == {"type": "specs_designed", "spawn_count": 0, "inline_count": 2}
    assert len(calls) == 2 and all(isinstance(n, str) and spec is None for n, spec in calls)
    assert r.event_count == 9
    assert repr(r) == "OrchMonitorResult(success=true, events=9, recovery_cycles=0)"
    assert r.events_json() == r.events_json()


def test_raising_executor_fails_the_node_and_recovers():
    def execute(node, spec):
        if node == "Fetch":
            raise ValueError("boom")
        return "{}"
    _, m = monitor_for([decomposition(["Fetch", "Summarise"]), COMPOSITION, DIAGNOSIS, recomposition("node-0")])
    r = m.run("Report", [], execute)
    ev = events(r)
    failed = [e for e in ev if e["type"] == "node_failed"]
    assert failed == [{"type": "node_failed", "node_id": "node-0", "error": "Python callback failed: ValueError: boom"}]
    kinds = [e["type"] for e in ev]
    assert kinds.index("node_failed") < kinds.index("recovery_started") < kinds.index("recovery_completed")
    assert {"type": "recovery_started", "cycle": 1, "node_id": "node-0"} in ev
    assert r.success and r.recovery_cycles == 1


def test_exhausted_recovery_is_a_result_not_an_exception():
    def execute(node, spec):
        raise RuntimeError("down")
    replies = [decomposition(["a", "b"]), COMPOSITION, DIAGNOSIS, recomposition("node-0")]
    _, m = monitor_for(replies, config=q.OrchMonitorConfig(max_recovery_cycles=1))
    r = m.run("x", [], execute)
    assert not r.success and r.recovery_cycles == 1
    assert r.error == "max recovery cycles (1) exceeded for node 'node-1'"
    assert events(r)[-1] == {"type": "plan_failed", "reason": r.error}


def test_engine_error_raises_orchestration_failed():
    _, m = monitor_for([])
    with pytest.raises(RuntimeError, match="^orchestration failed: objective cannot be empty|^orchestration failed: "):
        m.run("  ", [], lambda n, s: "{}")


def test_with_governance_records_through_the_callers_hooks():
    first_audit, second_audit = q.OrchAuditTrail(), q.OrchAuditTrail()
    first, second = hooks(first_audit), hooks(second_audit)
    _, m = monitor_for([decomposition(["a"]), COMPOSITION])
    assert m.with_governance(first) is None
    m.with_governance(second)
    r = m.run("x", ["k"], lambda n, s: "{}")
    assert r.success
    assert any(e["type"] == "governance_context_injected" for e in events(r))
    assert len(second_audit.records()) > 0 and len(first_audit.records()) == 0
    with pytest.raises(TypeError):
        m.with_governance(q.OrchAuditTrail())


def test_with_governance_from_inside_the_executor_is_already_borrowed():
    _, m = monitor_for([decomposition(["a"]), COMPOSITION, DIAGNOSIS, recomposition("node-0")])
    seen = []

    def execute(node, spec):
        try:
            m.with_governance(hooks())
        except RuntimeError as e:
            seen.append(str(e))
            raise
        return "{}"
    r = m.run("x", [], execute)
    assert seen == ["Already borrowed"]
    [failed] = [e for e in events(r) if e["type"] == "node_failed"]
    assert failed["error"] == "Python callback failed: RuntimeError: Already borrowed"


def test_concurrent_runs_share_one_monitor():
    # One answer both planning readers take: the decomposer reads its
    # "subtasks", the composer its "name" and "edges".
    both = json.loads(decomposition(["a", "b"]))
    both.update(name="plan", edges=[])
    client = q.LlmClient.mock(responses=[])
    client.set_default_response(json.dumps(both))
    m = q.OrchPlanMonitor(client)
    results, lock = [], threading.Lock()

    def one(i):
        r = m.run(f"objective {i}", [], lambda n, s: json.dumps({"run": i}))
        with lock:
            results.append((i, r))
    threads = [threading.Thread(target=one, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(i for i, _ in results) == [0, 1, 2, 3]
    for i, r in results:
        done = events(r)[-1]
        assert r.success and done["results"] == {"node-0": {"run": i}, "node-1": {"run": i}}


@pytest.mark.parametrize("kwargs, exc, text", [
    ({"governance": None, "role_address": "D1-R1"}, ValueError,
     "governance and role_address must be provided together (or both omitted)"),
    ({"config": "fast"}, TypeError, "OrchMonitorConfig"),
    ({"ungoverned": 1}, TypeError, ""),
])
def test_constructor_refusals(kwargs, exc, text):
    with pytest.raises(exc) as info:
        q.OrchPlanMonitor(q.LlmClient.mock(), **kwargs)
    assert text in str(info.value)
    with pytest.raises(TypeError):
        q.OrchPlanMonitor("client")


def test_governance_posture_gate(monkeypatch):
    # A client that would reach a real provider; nothing is sent here.
    monkeypatch.setenv("OPENAI_API_KEY", "sk-test-not-a-key")
    real = q.LlmClient(ungoverned=True)
    q.set_governance_required(True)
    with pytest.raises(ValueError) as info:
        q.OrchPlanMonitor(real)
    assert "OrchPlanMonitor(...)" in str(info.value) and "ungoverned=True" in str(info.value)
    q.OrchPlanMonitor(real, ungoverned=True)
    q.OrchPlanMonitor(q.LlmClient.mock())


def test_denying_engine_blocks_the_models_calls():
    client = q.LlmClient.mock(responses=[decomposition(["a"]), COMPOSITION])
    engine = q.VirnGovernanceEngine(json.dumps(DENY_ALL_ORG))
    m = q.OrchPlanMonitor(client, governance=engine, role_address="D1-R1")
    with pytest.raises(RuntimeError, match="^orchestration failed: ") as info:
        m.run("x", [], lambda n, s: "{}")
    assert "blocked by governance" in str(info.value)
    assert client.call_count == 0


def test_monitor_config():
    c = q.OrchMonitorConfig()
    assert (c.max_recovery_cycles, c.budget_reserve_pct) == (3, 0.05)
    assert repr(q.OrchMonitorConfig(5, 1.0)) == "OrchMonitorConfig(max_recovery_cycles=5, budget_reserve_pct=1)"
    with pytest.raises(OverflowError):
        q.OrchMonitorConfig(4294967296)
    with pytest.raises(TypeError):
        q.OrchMonitorConfig(None)
    with pytest.raises(TypeError):
        q.OrchMonitorResult()


def test_every_run_over_the_same_hooks_is_governed():
    lifecycle, audit = q.OrchAgentLifecycleManager(), q.OrchAuditTrail()
    h = q.OrchGovernanceHooks(lifecycle, q.OrchAccountabilityTracker(), q.OrchClearanceEnforcer(),
                              q.OrchCascadeManager(lifecycle), q.OrchBypassManager(), q.OrchVacancyManager(),
                              q.OrchDerelictionDetector(), q.OrchGovernanceBudgetTracker(10.0), audit,
                              q.OrchMessageTransport())
    client = q.LlmClient.mock(responses=[decomposition(["a"]), COMPOSITION, decomposition(["b"]), COMPOSITION])
    m = q.OrchPlanMonitor(client)
    m.with_governance(h)
    for _ in range(2):
        assert m.run("x", [], lambda n, s: "{}").success
    # node-0 of both plans got an agent of its own, spawned and audited.
    assert lifecycle.count_total() == 2
    spawned = [r for r in audit.records() if r.action.startswith("spawned for node: node-0")]
    assert len(spawned) == 2 and spawned[0].agent_id != spawned[1].agent_id
