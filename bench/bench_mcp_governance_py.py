"""The MCP governance middleware and the elicitation system from Python,
each beside what a Python program would do instead:

  - McpGovernanceMiddleware.invoke of an allowed call with a 10-key argument
    dict, beside a Python reference of the same ladder: the policy lookup,
    the argument-name sets, the cost check, a collections.deque audit and
    the json round trips (the arguments copied for the handler, its result
    copied back); goal: at least 2x as fast;
  - ElicitationSystem.request_input answered inside its send callback,
    beside an asyncio.Future resolved from a callback that gets the JSON-RPC
    request text (uuid4 id, json.dumps, json.loads, asyncio.wait_for);
    goal: at least as fast.

The cyclic collector is off while timing, as timeit does. Ours and the
peer alternate round by round; per side the median and the
spread over the rounds, then the ratio.

    PYTHONPATH=python /usr/bin/python3 bench/bench_mcp_governance_py.py [invoke] [elicitation]
"""
import asyncio
import collections
import datetime
import gc
import json
import math
import time
import uuid

import bench_support as bs
from quorvel._quorvel import (ElicitationSystem, McpGovernanceConfig, McpGovernanceEnforcer,
                              McpGovernanceMiddleware, McpToolPolicy)

ROUNDS = bs.rounds(7)
INVOKES = 5_000
REQUESTS = 5_000

ARGS = {f"arg{i}": (i if i % 2 else f"value-{i}") for i in range(10)}
RESULT = {"ok": True, "rows": [1, 2, 3], "note": "done"}


def handler(name, args):
    return RESULT


class PythonGovernance:
    """The enforcer's ladder for a registered tool, as a Python program would
    write it."""

    def __init__(self, policies, max_audit_entries=10_000):
        self.policies = {p["tool_name"]: p for p in policies}
        self.audit = collections.deque(maxlen=max_audit_entries)

    def invoke(self, tool_name, args, handler, agent_id="", cost_estimate=None, metadata=None):
        args_copy = json.loads(json.dumps(args)) if args is not None else None
        meta = json.loads(json.dumps(metadata)) if metadata is not None else None
        now = datetime.datetime.now(datetime.timezone.utc)
        policy = self.policies.get(tool_name)
        snapshot = None
        if policy is None:
            level, reason = "blocked", "tool is not registered \u2014 default-deny policy (Layer 1.5)"
        else:
            snapshot = {"allowed_args": sorted(policy["allowed_args"]), "clearance_required": None,
                        "denied_args": sorted(policy["denied_args"]), "description": "",
                        "max_cost": policy["max_cost"], "rate_limit": None, "tool_name": tool_name}
            names = set(args_copy) if isinstance(args_copy, dict) else set()
            if cost_estimate is not None and not math.isfinite(cost_estimate):
                level, reason = "blocked", "cost_estimate is not finite \u2014 fail-closed (Layer 3)"
            elif cost_estimate is not None and cost_estimate < 0:
                level, reason = "blocked", "cost_estimate is negative \u2014 fail-closed (Layer 3)"
            elif names & policy["denied_args"]:
                level, reason = "blocked", f"arguments {sorted(names & policy['denied_args'])} are denied by tool policy"
            elif policy["allowed_args"] and names - policy["allowed_args"]:
                level, reason = "blocked", f"arguments {sorted(names - policy['allowed_args'])} are not in the allowed-args set"
            elif cost_estimate is not None and cost_estimate > policy["max_cost"]:
                level, reason = "blocked", f"cost_estimate ${cost_estimate:.2f} exceeds max_cost ${policy['max_cost']:.2f}"
            elif cost_estimate is not None and cost_estimate > 0.8 * policy["max_cost"]:
                level, reason = "flagged", "within 20%"
            else:
                level, reason = "auto_approved", "tool call within all governance constraints"
        stamp = now.isoformat()
        audit_meta = dict(meta) if isinstance(meta, dict) else {}
        audit_meta["args_keys"] = sorted(args_copy) if isinstance(args_copy, dict) else []
        self.audit.append({"agent_id": agent_id, "cost_estimate": cost_estimate, "decision": level,
                           "metadata": audit_meta, "reason": reason, "timestamp": stamp.replace("+00:00", "Z"),
                           "tool_name": tool_name})
        allowed = level in ("auto_approved", "flagged")
        decision = {"agent_id": agent_id, "allowed": allowed, "level": level, "metadata": None,
                    "policy_snapshot": snapshot, "reason": reason, "timestamp": stamp, "tool_name": tool_name}
        executed, tool_error, tool_result = False, None, None
        if allowed:
            try:
                out = handler(tool_name, args_copy)
            except Exception:
                tool_error = "handler_raised"
            else:
                executed, tool_result = True, json.loads(json.dumps(out))
        return {"decision": decision, "executed": executed, "tool_error": tool_error, "tool_result": tool_result}


def bench_invoke():
    names = sorted(ARGS)
    ours = McpGovernanceMiddleware(
        McpGovernanceEnforcer(McpGovernanceConfig(
            tool_policies=[McpToolPolicy("search", allowed_args=names, max_cost=100.0)])), handler)
    peer = PythonGovernance([{"tool_name": "search", "allowed_args": set(names), "denied_args": set(),
                              "max_cost": 100.0}])
    a = ours.invoke("search", ARGS, agent_id="agent", cost_estimate=1.0)
    b = peer.invoke("search", ARGS, handler, agent_id="agent", cost_estimate=1.0)
    same = {k: a[k] for k in ("executed", "tool_error", "tool_result")} == \
        {k: b[k] for k in ("executed", "tool_error", "tool_result")} and \
        a["decision"]["level"] == b["decision"]["level"] == "auto_approved" and \
        a["decision"]["policy_snapshot"] == b["decision"]["policy_snapshot"]
    bs.require_equal(same, "invoke outcome and policy snapshot")
    print(f"invoke of an allowed call, {len(ARGS)}-key arguments (per call)")
    def ours_round():
        for _ in range(INVOKES):
            ours.invoke("search", ARGS, agent_id="agent", cost_estimate=1.0)

    def peer_round():
        for _ in range(INVOKES):
            peer.invoke("search", ARGS, handler, agent_id="agent", cost_estimate=1.0)

    # Each result is dropped at once, as a server answering calls would.
    mine, theirs = bs.alternate(ours_round, peer_round, ROUNDS)
    bs.compare_peers("McpGovernanceMiddleware.invoke", [t / INVOKES for t in mine],
                     {"Python ladder + deque audit": ([t / INVOKES for t in theirs], 2.0, "rate")})


def bench_elicitation():
    answer = {"name": "Ada"}
    es = ElicitationSystem()
    es.bind_transport(lambda text: es.provide_input(json.loads(text)["id"], answer))
    loop = asyncio.new_event_loop()

    async def peer_request(prompt):
        future = loop.create_future()
        pending = {}

        def send(text):
            request = json.loads(text)
            pending.pop(request["id"]).set_result(answer)

        rid = str(uuid.uuid4())
        pending[rid] = future
        send(json.dumps({"jsonrpc": "2.0", "method": "elicitation/create",
                         "params": {"prompt": prompt, "requestId": rid}, "id": rid}, separators=(",", ":")))
        return await asyncio.wait_for(future, 30.0)

    async def peer_batch():
        for _ in range(REQUESTS):
            await peer_request("q")

    def ours_round():
        for _ in range(REQUESTS):
            es.request_input("q")

    bs.require_equal(es.request_input("q") == loop.run_until_complete(peer_request("q")) == answer, "answer")
    print("request_input answered inside its callback (per request)")
    mine, theirs = bs.alternate(ours_round, lambda: loop.run_until_complete(peer_batch()), ROUNDS)
    bs.compare_peers("ElicitationSystem.request_input", [t / REQUESTS for t in mine],
                     {"asyncio.Future from a callback": ([t / REQUESTS for t in theirs], 1.0, "rate")})
    loop.close()


if __name__ == "__main__":
    # As timeit does: the collector off while timing, so that neither side
    # pays for scanning the other's objects (the peer's audit deque is
    # 10,000 dicts of Python objects; ours lives in native memory).
    gc.disable()
    start = time.perf_counter()
    if bs.section_wanted("invoke"):
        bench_invoke()
    if bs.section_wanted("elicitation"):
        bench_elicitation()
    print(f"({time.perf_counter() - start:.1f} s)")
