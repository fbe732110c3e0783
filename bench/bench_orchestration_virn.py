"""The governed task engine, the MCP tool gate and the protocol messages
from Python beside the same work in Python.

  mcp       OrchVirnMcpBridge.evaluate_tool_call on a registered "pay" tool
            whose arguments carry an amount, beside a Python function
            applying the same ordered rules to the arguments as a dict.
            Goal: ours at least 5x faster.
  messages  OrchDelegationMessage.from_json + to_json of a delegation with
            five context keys, beside python3-pydantic's parse_raw + json of
            the same model. Goal: ours at least 3x faster.
  task      OrchVirnEngine.run_task with a delegate that does nothing,
            beside VirnGovernanceEngine.verify_action, json.dumps of the
            inputs and the same delegate called from Python, with the cost
            booked in a dict. Goal: ours at least 1.5x faster.

Rounds alternate ours and the peer; each round is many calls in a row.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_orchestration_virn.py [mcp messages task]
"""
import json
import math
import os
import sys
import threading
from typing import List, Optional

import pydantic

import bench_support as bs

from quorvel import _quorvel as q

ROUNDS = bs.rounds(7)
CALLS = 20_000
TASKS = 2_000

NEVER = {"ksp_create", "bridge_create", "posture_upgrade", "envelope_modify", "clearance_change",
         "emergency_bypass", "agent_decommission", "rag_ingest_confirm"}
MONEY = ("amount", "cost", "price", "total", "value", "fee", "charge", "transaction_amount")
LEVELS = {"public": 0, "restricted": 1, "confidential": 2, "secret": 3, "top_secret": 4}
ARGS = {"amount": 42.5, "currency": "USD", "to": "acct-17", "memo": "invoice 2231"}


def peer_evaluate(policies, tool, args, clearance, spending):
    """The bridge's rules over a dict, first match wins."""
    if tool in NEVER:
        return 2, f"action '{tool}' is never-delegated and requires human review"
    policy = policies.get(tool)
    if policy is None:
        return 3, "tool is not registered (default-deny)"
    level, limit = policy
    if clearance < level:
        return 3, "tool requires more clearance"
    if limit is None:
        return 0, None
    if not math.isfinite(limit):
        return 3, "tool policy has non-finite financial limit (NaN or Infinity)"
    if not math.isfinite(spending):
        return 3, "agent daily spending is non-finite (NaN or Infinity)"
    if not isinstance(args, dict):
        return 0, None
    amount = None
    for key in MONEY:
        if key in args:
            v = args[key]
            if isinstance(v, bool) or not isinstance(v, (int, float)):
                return 3, "tool argument carries a financial field that is not a number"
            amount = float(v) if amount is None else max(amount, float(v))
    if amount is None:
        return 0, None
    projected = spending + amount
    if amount > limit:
        return 2, f"transaction amount ${amount:.2f} exceeds financial limit ${limit:.2f}"
    if projected > limit:
        return 2, f"projected daily spending ${projected:.2f} exceeds limit ${limit:.2f}"
    if amount >= 0.8 * limit:
        return 1, f"transaction amount ${amount:.2f} is at {amount / limit * 100}% of financial limit ${limit:.2f}"
    if projected >= 0.8 * limit:
        return 1, f"projected daily spending ${projected:.2f} is at {projected / limit * 100}% of limit ${limit:.2f}"
    return 0, None


def mcp_rounds():
    bridge = q.OrchVirnMcpBridge()
    bridge.register_tool_policy("pay", "confidential", 100.0)
    ctx = q.OrchAgentContext("secret", 10.0)
    text = json.dumps(ARGS)
    policies = {"pay": (2, 100.0)}
    assert bridge.evaluate_tool_call("pay", text, ctx).severity == peer_evaluate(policies, "pay", ARGS, 3, 10.0)[0]
    evaluate = bridge.evaluate_tool_call

    def ours():
        for _ in range(CALLS):
            evaluate("pay", text, ctx)

    def peer():
        for _ in range(CALLS):
            peer_evaluate(policies, "pay", ARGS, 3, 10.0)

    def peer_parsing():
        for _ in range(CALLS):
            peer_evaluate(policies, "pay", json.loads(text), 3, 10.0)

    a, p, pp = bs.alternate_all([ours, peer, peer_parsing], ROUNDS)
    bs.report_pair("evaluate_tool_call with an amount beside the same rules over a dict (goal >= 5x)",
                   a, p, CALLS, "call", 5)
    bs.report_pair("  the same, the peer also reading the arguments with json.loads", a, pp, CALLS, "call", None)


class DelegationMessage(pydantic.BaseModel):
    task_description: str
    context_keys: List[str]
    priority: str
    deadline: Optional[str] = None


def messages_rounds():
    text = json.dumps({"task_description": "summarise the quarterly report for the board",
                       "context_keys": ["report", "board", "q3", "finance", "style"],
                       "priority": "high", "deadline": "2026-01-05"})
    from_json = q.OrchDelegationMessage.from_json
    assert json.loads(from_json(text).to_json()) == json.loads(DelegationMessage.parse_raw(text).json())

    def ours():
        for _ in range(CALLS):
            from_json(text).to_json()

    def peer():
        for _ in range(CALLS):
            DelegationMessage.parse_raw(text).json()

    a, p = bs.alternate(ours, peer, ROUNDS)
    bs.report_pair(f"OrchDelegationMessage.from_json + to_json beside pydantic {pydantic.VERSION} parse_raw + json "
                   "(goal >= 3x)", a, p, CALLS, "message", 3)


ORG = {"org_id": "acme", "name": "Acme",
       "departments": [{"id": "eng", "name": "Eng", "head_role_id": "cto", "roles": [{"id": "cto", "name": "CTO"}]}]}
RESULT = '{"outputs": {"ok": true}, "cost_usd": 0.0, "success": true}'
INPUTS = {"query": "status", "limit": 10, "tags": ["a", "b"]}


def noop(task_id, inputs_json):
    return RESULT


ENVELOPE = {"envelope_id": "00000000-0000-0000-0000-000000000000", "version": "1.0",
            "issued_at": "2025-01-01T00:00:00Z", "issuer": "D1-R1", "subject": {"subject_type": "Agent", "id": "a"},
            "dimensions": {"operational": {"allowed_operations": [], "denied_operations": ["wire"],
                                           "resource_limits": {}, "require_approval_for": []}}}
D1_R1 = {"segments": [{"node_type": "Department", "sequence": 1}, {"node_type": "Role", "sequence": 1}]}


def task_rounds():
    doc = json.dumps({"org": ORG, "envelopes": [{"role_address": "D1-R1", "set_by": "D1-R1", "envelope": ENVELOPE}]})
    engine = q.OrchVirnEngine.simple(doc, q.OrchVirnEngineConfig(budget_usd=1e6))
    governance = q.VirnGovernanceEngine(json.dumps(ORG))
    governance.set_role_envelope(json.dumps({"role_address": D1_R1, "envelope": ENVELOPE, "set_by": D1_R1,
                                             "version": 1, "created_at": "2025-01-01T00:00:00Z",
                                             "modified_at": "2025-01-01T00:00:00Z"}))
    verdict = governance.verify_action("D1-R1", "t1")
    lock = threading.Lock()
    booked = {"consumed": 0.0}

    def peer_task(task_id, inputs):
        v = governance.verify_action("D1-R1", task_id)
        if not v.allowed:
            raise RuntimeError(v.zone)
        result = json.loads(noop(task_id, json.dumps(inputs)))
        if result["cost_usd"] > 0:
            with lock:
                booked["consumed"] += result["cost_usd"]
        return result

    try:
        engine.run_task("D1-R1", "t1", INPUTS, noop)
        ours_ok = True
    except RuntimeError:
        ours_ok = False
    assert ours_ok == verdict.allowed, (ours_ok, verdict.zone)
    run_task = engine.run_task

    def ours():
        for _ in range(TASKS):
            try:
                run_task("D1-R1", "t1", INPUTS, noop)
            except RuntimeError:
                pass

    def peer():
        for _ in range(TASKS):
            try:
                peer_task("t1", INPUTS)
            except RuntimeError:
                pass

    a, p = bs.alternate(ours, peer, ROUNDS)
    bs.report_pair(f"run_task with a no-op delegate beside verify_action + json.dumps + the call "
                   f"(both {'admitted' if ours_ok else 'refused'}; goal >= 1.5x)", a, p, TASKS, "task", 1.5)


def main():
    picks = sys.argv[1:] or ["mcp", "messages", "task"]
    print(f"governed tasks, tool gate and messages from Python, {ROUNDS} rounds, load {os.getloadavg()[0]:.1f}")
    for name in picks:
        {"mcp": mcp_rounds, "messages": messages_rounds, "task": task_rounds}[name]()


if __name__ == "__main__":
    main()
