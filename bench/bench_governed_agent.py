"""The governed agent and the MCP bridge beside plain Python.

bench_governed_agent (Google Benchmark, one repetition per round) measures
check_tool of a registered tool with an in-memory recorder, on a role five
nested departments deep with an envelope at each level (goal at most
15 us): the registry lookup, the engine's verify_action, the audit event
(UUID, time, tier) through the router and the evidence record through the
sink. The peer does the same in plain Python: a dict registry, the
decision of bench_governance_decision.py, an event dict (uuid4, isoformat)
appended to a locked list, an evidence dict appended to another.

BM_McpDecision measures evaluate_tool_call of {"amount": 85, ...} against
a $100 limit (flagged, reason built; goal at most 3 us) beside the same
order of checks in plain Python over a dict of policies. Goal for both:
ours at least 20x.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_governed_agent.py
"""
import datetime
import math
import os
import threading
import timeit
import uuid

import bench_support as bs
from bench_governance_decision import verify_action
from bench_governance_engine import setup

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(5)
NEVER = {"ksp_create", "bridge_create", "posture_upgrade", "envelope_modify", "clearance_change",
         "emergency_bypass", "agent_decommission", "rag_ingest_confirm"}
MONEY = ("amount", "cost", "price", "total", "value", "fee", "charge", "transaction_amount")
LEVELS = {"public": 0, "restricted": 1, "confidential": 2, "secret": 3, "top_secret": 4}


class Agent:
    def __init__(self, address):
        self.nodes, self.envelopes, _, _ = setup()
        self.address = address
        self.tools = {}
        self.lock = threading.Lock()
        self.events, self.evidence = [], []

    def check_tool(self, action):
        reg = self.tools.get(action)
        if reg is None:
            verdict = ("blocked", f"action '{action}' is not registered (default-deny)")
        else:
            context = {"transaction_amount": reg["cost"]} if reg["cost"] is not None else {}
            verdict = verify_action(self.nodes, self.envelopes, self.address, action, context)
        now = datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="microseconds")
        event = {"event_id": str(uuid.uuid4()), "timestamp": now, "role_address": self.address,
                 "posture": "supervised", "action": action, "zone": verdict[0], "reason": verdict[1],
                 "tier": "zone2_guardian", "tenant_id": None, "signature": None}
        with self.lock:
            self.events.append(event)
        record = {"schema": "virn.governance.verdict.v1", "source": self.address, "timestamp": now,
                  "gradient": verdict[0], "action": action,
                  "payload": {"details": {}, "reason": verdict[1], "role_address": self.address}}
        with self.lock:
            self.evidence.append(record)
        return verdict


def evaluate(policies, tool, args, clearance, spent):
    if tool in NEVER:
        return ("held", f"action '{tool}' is never-delegated and requires human review")
    policy = policies.get(tool)
    if policy is None:
        return ("blocked", "tool is not registered (default-deny)")
    if LEVELS[clearance] < LEVELS[policy["clearance"]]:
        return ("blocked", f"tool requires {policy['clearance']} clearance but agent has {clearance}")
    limit = policy["limit"]
    if limit is None:
        return ("allowed", None)
    if not math.isfinite(limit) or not math.isfinite(spent):
        return ("blocked", "non-finite")
    if not isinstance(args, dict):
        return ("allowed", None)
    amount = None
    for key in MONEY:
        if key in args:
            v = args[key]
            if isinstance(v, bool) or not isinstance(v, (int, float)):
                return ("blocked", "not a number")
            v = float(v)
            if amount is None or v > amount:
                amount = v
    if amount is None:
        return ("allowed", None)
    p = spent + amount
    if amount > limit:
        return ("held", f"transaction amount ${amount:.2f} exceeds financial limit ${limit:.2f}")
    if p > limit:
        return ("held", f"projected daily spending ${p:.2f} (current ${spent:.2f} + ${amount:.2f}) exceeds limit ${limit:.2f}")
    if amount >= 0.8 * limit:
        return ("flagged", f"transaction amount ${amount:.2f} is at {amount / limit * 100:.0f}% of financial limit ${limit:.2f}")
    if p >= 0.8 * limit:
        return ("flagged", f"projected daily spending ${p:.2f} is at {p / limit * 100:.0f}% of limit ${limit:.2f}")
    return ("allowed", None)


def main():
    records = bs.gbench("bench_governed_agent", ROUNDS, build=BUILD_DIR)
    runs = bs.by_run(records)
    _, _, _, address = setup()
    agent = Agent(address)
    agent.tools["send"] = {"cost": 2.5, "resource": None}
    bs.require_equal(agent.check_tool("send")[0] == "auto_approved", "the peer's verdict")
    peer = []
    for _ in range(ROUNDS):
        agent.events.clear()
        agent.evidence.clear()
        peer.append(timeit.timeit(lambda: agent.check_tool("send"), number=5000) / 5000)
    ours = bs.compare_peers("check_tool, in-memory recording", runs["BM_CheckToolRecorded"],
                            {"plain Python": (peer, 20, "rate")})
    print(f"    <= 15 us: {bs.verdict(ours <= 15e-6, missed='MISSED')}")

    policies = {"pay": {"clearance": "confidential", "limit": 100.0}, "other": {"clearance": "public", "limit": 10.0}}
    args = {"amount": 85, "memo": "invoice 7"}
    got = evaluate(policies, "pay", args, "secret", 0.0)
    bs.require_equal(got == ("flagged", "transaction amount $85.00 is at 85% of financial limit $100.00"),
                     "the peer's outcome and reason")
    peer = [timeit.timeit(lambda: evaluate(policies, "pay", args, "secret", 0.0), number=20000) / 20000
            for _ in range(ROUNDS)]
    ours = bs.compare_peers("MCP bridge decision", runs["BM_McpDecision"], {"plain Python": (peer, 20, "rate")})
    print(f"    <= 3 us: {bs.verdict(ours <= 3e-6, missed='MISSED')}")


if __name__ == "__main__":
    main()
