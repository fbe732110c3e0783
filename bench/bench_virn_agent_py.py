"""The governed agent's gate and the RBAC matrix's CSV, each beside what a
Python program would write instead:

  - VirnGovernedAgent.check_tool of a registered tool on an agent with an
    in-memory recorder (the engine's verification, an audit event and an
    evidence record per call), beside the same gate in plain Python: a
    registry dict, the action checked against the allowed and denied sets,
    a verdict dict, and an audit row and an evidence dict appended to
    lists; goal: at least 3x as fast;
  - RbacMatrix.to_csv of 100 roles x 50 actions, beside csv.writer over the
    same rows into a StringIO; goal: at least 3x as fast.

Ours and the peer alternate round by round; per side the median and the
spread over the rounds, then the ratio.

    PYTHONPATH=python /usr/bin/python3 bench/bench_virn_agent_py.py [gate] [csv]
"""
import csv
import io
import json
import time
import uuid
from datetime import datetime, timezone

import bench_support as bs
from quorvel import _quorvel as q

ROUNDS = bs.rounds(7)

ORG = {"org_id": "acme", "name": "Acme", "departments": [
    {"id": "eng", "name": "Eng", "head_role_id": "cto", "roles": [{"id": "cto", "name": "CTO"}]}]}
ENVELOPE = {"envelope_id": "00000000-0000-0000-0000-000000000001", "version": "1.0",
            "issued_at": "2025-01-01T00:00:00Z", "issuer": "D1-R1",
            "subject": {"subject_type": "Agent", "id": "agent-1"},
            "dimensions": {"operational": {"allowed_operations": ["read", "write"], "denied_operations": ["drop"],
                                           "resource_limits": {}, "require_approval_for": []}}}
SEGMENTS = {"segments": [{"node_type": "Department", "sequence": 1}, {"node_type": "Role", "sequence": 1}]}


class PythonGate:
    """The gate a Python program writes: default-deny registry, the
    envelope's operation sets, a verdict, an audit row and an evidence
    record kept in lists."""

    def __init__(self, role, posture):
        self.role, self.posture = role, posture
        self.tools = {}
        self.allowed, self.denied = {"read", "write"}, {"drop"}
        self.audit, self.evidence = [], []

    def register_tool(self, action, cost=None):
        self.tools[action] = {"action": action, "estimated_cost": cost}

    def check_tool(self, action):
        tool = self.tools.get(action)
        if tool is None:
            verdict = {"zone": "blocked", "reason": f"action '{action}' is not registered (default-deny)"}
        elif action in self.denied:
            verdict = {"zone": "blocked", "reason": f"action '{action}' is denied"}
        elif action in self.allowed:
            verdict = {"zone": "auto_approved", "reason": f"action '{action}' is allowed"}
        else:
            verdict = {"zone": "blocked", "reason": f"action '{action}' is not in the allowed operations"}
        verdict.update(action=action, role_address=self.role, details={})
        now = datetime.now(timezone.utc).isoformat()
        self.audit.append({"event_id": str(uuid.uuid4()), "timestamp": now, "role_address": self.role,
                           "posture": self.posture, "action": action, "zone": verdict["zone"],
                           "reason": verdict["reason"], "sequence": 0, "prev_hash": "0" * 64})
        self.evidence.append({"schema": "virn.governance.verdict.v1", "subject": self.role, "timestamp": now,
                              "zone": verdict["zone"], "action": action,
                              "payload": {"details": {}, "reason": verdict["reason"], "role_address": self.role}})
        return verdict


def gate_section():
    calls = 5_000
    print(f"check_tool of a registered tool with an in-memory recorder (per call, {calls:,} calls a round)")
    engine = q.VirnGovernanceEngine(json.dumps(ORG))
    engine.set_role_envelope(json.dumps({"role_address": SEGMENTS, "envelope": ENVELOPE, "set_by": SEGMENTS,
                                         "version": 1, "created_at": "2025-01-01T00:00:00Z",
                                         "modified_at": "2025-01-01T00:00:00Z"}))
    recorder = q.VirnRecorder.in_memory(engine)
    agent = q.VirnGovernedAgent.with_recorder(recorder, "D1-R1", "supervised")
    agent.register_tool("read")
    gate = PythonGate("D1-R1", "supervised")
    gate.register_tool("read")
    bs.require_equal(agent.check_tool("read").zone == gate.check_tool("read")["zone"] == "auto_approved",
                     "both allow")

    def ours():
        check = agent.check_tool
        for _ in range(calls):
            check("read")

    def peer():
        check = gate.check_tool
        for _ in range(calls):
            check("read")

    o, p = bs.alternate(ours, peer, ROUNDS)
    o = [t / calls for t in o]
    p = [t / calls for t in p]
    m = bs.show("check_tool", o, 24, bs.fmt_us_ms)
    pm = bs.show("Python gate", p, 24, bs.fmt_us_ms)
    print(f"    speed ours / Python gate: {pm / m:5.2f}x (goal >= 3x: {bs.verdict(pm / m >= 3, missed='MISSED')})")


def csv_section():
    roles, actions = [f"D1-R1-T{i}-R1" for i in range(1, 101)], [f"action_{j}" for j in range(50)]
    zones = ["auto_approved", "flagged", "held", "blocked"]
    cells = [[q.RbacCell((i + j) % 3 != 0, zones[(i + j) % 4]) for j in range(50)] for i in range(100)]
    matrix = q.RbacMatrix(roles, actions, cells, "acme")
    rows = [[(f"allowed({c.zone})" if c.allowed else "denied") for c in row] for row in cells]
    print("to_csv of 100 roles x 50 actions (per call)")

    def peer():
        out = io.StringIO()
        w = csv.writer(out, lineterminator="\n")
        w.writerow(["Role", *actions])
        for role, row in zip(roles, rows):
            w.writerow([role, *row])
        return out.getvalue()

    bs.require_equal(matrix.to_csv() == peer(), "same CSV")
    calls = 200
    o, p = bs.alternate(lambda: [matrix.to_csv() for _ in range(calls)], lambda: [peer() for _ in range(calls)],
                        ROUNDS)
    o = [t / calls for t in o]
    p = [t / calls for t in p]
    m = bs.show("to_csv", o, 24, bs.fmt_us_ms)
    pm = bs.show("csv.writer", p, 24, bs.fmt_us_ms)
    print(f"    speed ours / csv.writer: {pm / m:5.2f}x (goal >= 3x: {bs.verdict(pm / m >= 3, missed='MISSED')})")


if __name__ == "__main__":
    start = time.perf_counter()
    if bs.section_wanted("gate"):
        gate_section()
    if bs.section_wanted("csv"):
        csv_section()
    print(f"({time.perf_counter() - start:.1f} s)")
