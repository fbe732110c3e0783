"""A plan whose nodes each run in a child process, one child killed with
SIGKILL: the run recovers once and finishes, no other node runs twice, and
the governance components hold the run's records; through the plan monitor
and through the governed supervisor."""
import json
import os
import signal
import subprocess
import sys
import time

import pytest

from quorvel import _quorvel as q

NODES = 20
VICTIM = "step 7"
CHILD = "import sys, time; open(sys.argv[1], 'a').write(sys.argv[2] + '\\n'); time.sleep(float(sys.argv[3]))"


@pytest.fixture(autouse=True)
def posture_off(monkeypatch):
    monkeypatch.delenv("QUORVEL_GOVERNANCE_REQUIRED", raising=False)
    q.clear_governance_required_override()


def replies():
    subtasks = [{"description": f"step {i}", "capabilities": [], "complexity": 0.2, "dependencies": [],
                 "required_context_keys": []} for i in range(NODES)]
    return [json.dumps({"subtasks": subtasks}), json.dumps({"name": "plan", "edges": [], "optional_nodes": []}),
            json.dumps({"category": "TRANSIENT", "root_cause": "worker killed", "suggested_strategy": "RETRY",
                        "retryable": True, "context": {}}),
            json.dumps({"strategy": "RETRY", "description": "run it again",
                        "actions": [{"type": "retry_node", "node_id": "node-7"}]})]


def child_executor(journal):
    """Each node in its own process; the victim's child is killed mid-run."""
    def execute_node(node, spec_json):
        victim = node == VICTIM
        child = subprocess.Popen([sys.executable, "-c", CHILD, journal, node, "30" if victim else "0"])
        if victim:
            # The child writes its journal line first; kill it once it has.
            while not open(journal).read().endswith(node + "\n"):
                time.sleep(0.001)
            os.kill(child.pid, signal.SIGKILL)
        code = child.wait(timeout=60)
        if code != 0:
            raise RuntimeError(f"node child exited with {code}")
        return json.dumps({"node": node})
    return execute_node


def check_run(events, journal):
    kinds = [(e["type"], e.get("node_id")) for e in events]
    failed_at = kinds.index(("node_failed", "node-7"))
    assert kinds[failed_at + 2] == ("recovery_started", "node-7")
    [failed] = [e for e in events if e["type"] == "node_failed"]
    assert failed["error"] == "Python callback failed: RuntimeError: node child exited with -9"
    completed = [n for t, n in kinds if t == "node_completed"]
    assert len(completed) == len(set(completed)) == NODES - 1 and "node-7" not in completed
    started = open(journal).read().split("\n")[:-1]
    assert sorted(started) == sorted(f"step {i}" for i in range(NODES))


def governance():
    parts = dict(lifecycle=q.OrchAgentLifecycleManager(), audit=q.OrchAuditTrail(),
                 budget=q.OrchGovernanceBudgetTracker(5.0))
    hooks = q.OrchGovernanceHooks(parts["lifecycle"], q.OrchAccountabilityTracker(), q.OrchClearanceEnforcer(),
                                  q.OrchCascadeManager(parts["lifecycle"]), q.OrchBypassManager(),
                                  q.OrchVacancyManager(), q.OrchDerelictionDetector(), parts["budget"],
                                  parts["audit"], q.OrchMessageTransport())
    return hooks, parts


def test_killed_child_through_the_plan_monitor(tmp_path):
    journal = str(tmp_path / "journal")
    open(journal, "w").close()
    hooks, parts = governance()
    monitor = q.OrchPlanMonitor(q.LlmClient.mock(responses=replies()))
    monitor.with_governance(hooks)
    result = monitor.run("Process twenty items", ["items"], child_executor(journal))
    assert result.success and result.recovery_cycles == 1
    events = json.loads(result.events_json())
    check_run(events, journal)
    assert parts["lifecycle"].count_total() == NODES
    actions = [r.action for r in parts["audit"].records()]
    assert sum(a.startswith("spawned for node: ") for a in actions) == NODES
    assert "action held pending recovery" in actions and "plan completed successfully" in actions
    assert parts["budget"].total_allocated() > 0 and len(parts["budget"].events()) > 0


def test_killed_child_through_the_governed_supervisor(tmp_path):
    journal = str(tmp_path / "journal")
    open(journal, "w").close()
    supervisor = q.OrchGovernedSupervisor("gpt-4o", 5.0)
    result = supervisor.run(q.LlmClient.mock(responses=replies()), "Process twenty items", ["items"],
                            child_executor(journal))
    output = json.loads(result.output)
    assert set(output) == {f"node-{i}" for i in range(NODES)} - {"node-7"}
    assert result.agents_spawned == NODES and result.audit_record_count > NODES
    started = open(journal).read().split("\n")[:-1]
    assert sorted(started) == sorted(f"step {i}" for i in range(NODES))
    snap = json.loads(supervisor.governance_snapshot().to_json())
    assert snap["held_actions_count"] == 1 and snap["budget_consumed_microdollars"] > 0
