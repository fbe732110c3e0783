"""The MCP wire codec beside Python's json module.

There is no Python binding of MCP yet, so our side is the C++ program
bench_mcp (Google Benchmark, time per operation) and the peer is timed here
in Python; rounds alternate between the two sides.

  request  reading and writing a 1 KB JSON-RPC tools/call request
           (json_rpc_request_from_json + to_json) beside
           json.dumps(json.loads(text), separators=(",", ":")) on Debian's
           python3. Goal: ours at least 5x faster. The request has ASCII
           text, no floats and key-ordered params, where both sides write the
           same bytes; the written texts are compared.
  governance  McpGovernanceEnforcer::check_tool_call with every layer
           configured (caller allow-list, tenant grants, denied and allowed
           arguments, clearance, max_cost, a rate limit, auditing) beside the
           same layers written in plain Python below (PyEnforcer: the same
           ladder, decision, policy snapshot, rate window and audit ring).
           Goals: ours at least 1,000,000 decisions a second on one thread,
           and at least 20x the Python. Both sides decide the same call a
           millisecond apart on the context's clock; the levels are compared.
  dispatch the server's whole answer to the request (read, dispatch through
           the permission and governance gates to a tool echoing its
           arguments, wrap, write the response) beside a plain Python
           JSON-RPC handler: json, a dict of method functions, the same scope
           check and PyEnforcer (caller allow-list, one policy, auditing).
           Goal: ours at least 10x faster. The responses are compared.

Prints the median and spread of each side and the ratio of the medians.

Run after a build: /usr/bin/python3 bench/bench_mcp.py
"""
import collections
import json
import math
import os
import tempfile
import time

import bench_support as bs

ROUNDS = bs.rounds(7)


def make_request():
    """About 1 KB: a tools/call request with nested arguments."""
    arguments = {"path": "/srv/data/reports/2026/q4/summary.csv", "encoding": "utf-8", "limit": 500,
                 "filters": [{"column": f"col_{i}", "op": "eq", "value": f"v{i}", "negate": i % 2 == 0}
                             for i in range(6)],
                 "options": {"header": True, "delimiter": ",", "quote": "\"", "skip": 0, "tags": ["a", "b", "c"]}}
    request = {"jsonrpc": "2.0", "method": "tools/call",
               "params": {"_meta": {"progressToken": "tok-42"}, "arguments": arguments, "name": "read_table"},
               "id": 17}
    text = json.dumps(request, separators=(",", ":"))
    while len(text) < 1024:
        arguments["filters"].append({"column": "pad", "op": "ne", "value": "x" * 20, "negate": False})
        text = json.dumps(request, separators=(",", ":"))
    # Our writer puts a free value's keys in order; so does this text.
    request["params"] = json.loads(json.dumps(request["params"], sort_keys=True))
    return json.dumps(request, separators=(",", ":"))


def peer(text):
    return json.dumps(json.loads(text), separators=(",", ":"))


CLEARANCE = {"public": 0, "restricted": 1, "confidential": 2, "secret": 3, "top_secret": 4}


class PyEnforcer:
    """The enforcer's layers as a Python developer would write them."""

    def __init__(self, callers, tenants, policy, max_audit=10000):
        self.callers, self.tenants, self.policies = callers, tenants, {policy["tool_name"]: policy}
        self.snapshots = {name: {k: (sorted(v) if isinstance(v, set) else v) for k, v in sorted(p.items())
                                 if k != "requires_approval"} for name, p in self.policies.items()}
        self.rates = {}
        self.audit = collections.deque(maxlen=max_audit)

    def decision(self, ctx, level, reason, snapshot):
        return {"level": level, "tool_name": ctx["tool_name"], "agent_id": ctx["agent_id"], "reason": reason,
                "metadata": None, "policy_snapshot": snapshot, "timestamp": ctx["timestamp"]}

    def evaluate(self, ctx):
        tool, agent, meta = ctx["tool_name"], ctx["agent_id"], ctx["metadata"]
        if self.callers:
            if agent not in self.callers:
                return self.decision(ctx, "blocked", "caller is not registered in caller_allow_list", None)
            if tool not in self.callers[agent]:
                return self.decision(ctx, "blocked", "caller has no grant for this tool", None)
        tenant = meta.get("tenant_id") if isinstance(meta, dict) else None
        tenant = tenant.strip() if isinstance(tenant, str) and tenant.strip() else None
        if self.tenants:
            if tenant is None:
                return self.decision(ctx, "blocked", "tenant context absent", None)
            if tenant not in self.tenants:
                return self.decision(ctx, "blocked", "caller tenant is not recognized", None)
            if tool not in self.tenants[tenant]:
                return self.decision(ctx, "blocked", "caller tenant is not authorized for this resource", None)
        policy = self.policies.get(tool)
        if policy is None:
            return self.decision(ctx, "blocked", "tool is not registered", None)
        snap = self.snapshots[tool]
        cost = ctx.get("cost_estimate")
        if cost is not None and (not math.isfinite(cost) or cost < 0):
            return self.decision(ctx, "blocked", "cost_estimate is not finite or negative", snap)
        names = sorted(ctx["args"]) if isinstance(ctx["args"], dict) else []
        denied = [n for n in names if n in policy["denied_args"]]
        if denied:
            return self.decision(ctx, "blocked", f"arguments {denied} are denied by tool policy", snap)
        if policy["allowed_args"]:
            unknown = [n for n in names if n not in policy["allowed_args"]]
            if unknown:
                return self.decision(ctx, "blocked", f"arguments {unknown} are not in the allowed-args set", snap)
        required = policy["clearance_required"]
        if required is not None:
            caller = meta.get("caller_clearance") if isinstance(meta, dict) else None
            if required not in CLEARANCE or not isinstance(caller, str) or caller not in CLEARANCE:
                return self.decision(ctx, "blocked", "clearance not supplied or not recognized", snap)
            if CLEARANCE[caller] < CLEARANCE[required]:
                return self.decision(ctx, "blocked", f"caller clearance '{caller}' is below required '{required}'", snap)
        level, reason = "auto_approved", "tool call within all governance constraints"
        m = policy["max_cost"]
        if cost is not None and m is not None:
            if cost > m:
                return self.decision(ctx, "blocked", f"cost_estimate ${cost:.2f} exceeds max_cost ${m:.2f}", snap)
            if m > 0 and cost > 0.8 * m:
                level, reason = "flagged", f"cost_estimate ${cost:.2f} is within 20% of max_cost ${m:.2f}"
        d = self.decision(ctx, level, reason, snap)
        if policy["rate_limit"] is not None:
            now, limit = ctx["timestamp"], policy["rate_limit"]
            window = self.rates.setdefault((tenant or "", agent, tool), collections.deque())
            while window and window[0] <= now - 60.0:
                window.popleft()
            if len(window) >= limit:
                return self.decision(ctx, "blocked", f"rate limit exceeded: {limit} invocations", snap)
            window.append(now)
        if policy["requires_approval"]:
            d["level"], d["reason"] = "held", f"tool '{tool}' requires human approval (prior {level})"
        return d

    def check_tool_call(self, ctx):
        d = self.evaluate(ctx)
        meta = dict(ctx["metadata"]) if isinstance(ctx["metadata"], dict) else {}
        meta["args_keys"] = sorted(ctx["args"]) if isinstance(ctx["args"], dict) else []
        self.audit.append({"cost_estimate": ctx.get("cost_estimate"), "tool_name": d["tool_name"],
                           "agent_id": d["agent_id"], "decision": d["level"], "reason": d["reason"],
                           "metadata": meta, "timestamp": d["timestamp"]})
        return d


def py_governance_round(calls):
    """Seconds per decision over `calls` decisions, and the last level."""
    policy = {"tool_name": "search", "allowed_args": {"limit", "query", "sort"}, "denied_args": {"drop_table", "shell"},
              "max_cost": 10.0, "clearance_required": "confidential", "rate_limit": 4_000_000_000,
              "description": "full-text search", "requires_approval": False}
    enforcer = PyEnforcer({"agent-1": {"search", "other"}}, {"acme": {"search"}}, policy)
    ctx = {"tool_name": "search", "agent_id": "agent-1", "args": {"limit": 10, "query": "quarterly report"},
           "cost_estimate": 5.0, "metadata": {"caller_clearance": "secret", "tenant_id": "acme"},
           "timestamp": 1_750_000_000.0}
    level = None
    start = time.perf_counter()
    for i in range(calls):
        ctx["timestamp"] += 0.001
        level = enforcer.check_tool_call(ctx)["level"]
    return (time.perf_counter() - start) / calls, level


class PyServer:
    """A JSON-RPC handler as a Python developer would write it."""

    def __init__(self):
        policy = {"tool_name": "read_table", "allowed_args": set(), "denied_args": set(), "max_cost": None,
                  "clearance_required": None, "rate_limit": None, "description": "", "requires_approval": False}
        self.enforcer = PyEnforcer({"agent-1": {"read_table"}}, {}, policy)
        self.tool_scopes = {"read_table": {"tools:read"}}
        self.tools = {"read_table": lambda args: args}
        self.methods = {"ping": lambda params, caller: {}, "tools/call": self.call_tool}

    def call_tool(self, params, caller):
        if not isinstance(params, dict) or not isinstance(params.get("name"), str):
            raise ValueError("tools/call missing name")
        name, args = params["name"], params.get("arguments")
        if not self.tool_scopes.get(name, set()) & set(caller["scopes"]):
            raise PermissionError("permission denied")
        meta = params.get("metadata") if isinstance(params.get("metadata"), dict) else {}
        ctx = {"tool_name": name, "agent_id": caller["subject"], "args": args, "cost_estimate": None,
               "metadata": meta, "timestamp": time.time()}
        decision = self.enforcer.check_tool_call(ctx)
        if decision["level"] not in ("auto_approved", "flagged"):
            raise PermissionError(decision["reason"])
        result = self.tools[name](args)
        if isinstance(result, dict) and "content" in result:
            return result
        text = result if isinstance(result, str) else json.dumps(result, separators=(",", ":"), sort_keys=True)
        return {"content": [{"text": text, "type": "text"}], "isError": False}

    def handle(self, text, caller):
        request = json.loads(text)
        method = self.methods.get(request["method"])
        if method is None:
            reply = {"code": -32601, "message": "Method not found: " + request["method"]}
            return json.dumps({"jsonrpc": "2.0", "id": request.get("id"), "error": reply}, separators=(",", ":"))
        result = method(request.get("params"), caller)
        return json.dumps({"jsonrpc": "2.0", "id": request.get("id"), "result": result}, separators=(",", ":"))


def main():
    text = make_request()
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        f.write(text)
        path = f.name
    ours, peers, ours_gov, peers_gov, ours_dispatch, peers_dispatch = [], [], [], [], [], []
    server = PyServer()
    caller = {"subject": "agent-1", "scopes": ["tools:read"], "issuer": "bench-issuer"}
    try:
        for i in range(ROUNDS):
            records = bs.gbench("bench_mcp", 1, env={"QUORVEL_BENCH_MCP_REQUEST": path})
            runs = bs.by_run(records, base=True)
            if i == 0:
                labels = {r["run_name"].split("/")[0]: r["label"] for r in records}
                size, written = labels["BM_RequestReadWrite"].split(" ", 1)
                bs.require_equal(written == peer(text) and int(size) == len(written), "written request text")
            ours += runs["BM_RequestReadWrite"]
            ours_gov += runs["BM_CheckToolCall"]
            ours_dispatch += runs["BM_DispatchToolCall"]
            if i == 0:
                size, written = labels["BM_DispatchToolCall"].split(" ", 1)
                bs.require_equal(written == server.handle(text, caller) and int(size) == len(written),
                                 "written tools/call response")
            peers_dispatch.append(bs.per_call(lambda: server.handle(text, caller), 20000))
            peers.append(bs.per_call(lambda: peer(text), 20000))
            seconds, level = py_governance_round(100_000)
            if i == 0:
                bs.require_equal(level == labels["BM_CheckToolCall"], "decision level")
            peers_gov.append(seconds)
    finally:
        os.unlink(path)
    print(f"MCP, {ROUNDS} rounds (request {len(text)} bytes)")
    bs.report_pair("read + write a JSON-RPC request beside json.loads + json.dumps (goal >= 5x)",
                   ours, peers, 1, "request", 5)
    bs.report_pair("check_tool_call, every layer, beside the same layers in Python (goal >= 20x)",
                   ours_gov, peers_gov, 1, "decision", 20)
    bs.report_pair("tools/call dispatch through both gates beside a plain Python handler (goal >= 10x)",
                   ours_dispatch, peers_dispatch, 1, "request", 10)
    rate = 1 / sorted(ours_gov)[len(ours_gov) // 2]
    print(f"  decisions a second (ours, one thread): {rate:,.0f}  goal >= 1,000,000  "
          f"{bs.verdict(rate >= 1_000_000, missed='MISSED')}")


if __name__ == "__main__":
    main()
