"""The governance evaluation core beside the same rules in plain Python.

Our side is the C++ program bench_governance (Google Benchmark); the peer is
timed here: the evaluation rules a Python developer would write over dicts
(action text checks, never-delegated list, posture ceiling, thresholds,
the five dimensions with the declared-name normal form and the data-source
decision, the confidence floor and the reason). Rounds alternate between
the two sides.

  evaluate  one evaluation against a five-dimension envelope with gradient
            thresholds and a confidence threshold, a four-value context and
            a declared data source. Goal: ours at most 2 us and at least
            50x faster than the peer. The reasons must agree.
  address   Address::parse of a ten-segment address. Goal: at most 0.3 us.

Prints the median and spread of each side and the ratio of the medians.

Run after a build: /usr/bin/python3 bench/bench_governance.py
"""
import math
import statistics
import time

import bench_support as bs

ROUNDS = bs.rounds(7)
CALLS = 20_000
NEVER_DELEGATED = {"ksp_create", "bridge_create", "posture_upgrade", "envelope_modify", "clearance_change",
                   "emergency_bypass", "agent_decommission", "rag_ingest_confirm"}
ENVELOPE = {
    "financial": {"spending_allowed": True, "max_transaction_cents": 100000, "max_cumulative_cents": 500000,
                  "transaction_value": {"max_cents": 100000, "approval_threshold_cents": 50000}},
    "operational": {"allowed_operations": ["read", "deploy", "write"], "denied_operations": ["Delete/"],
                    "require_approval_for": ["publish"]},
    "temporal": {"blackout_periods": [{"start_time": "00:00", "end_time": "01:00"}]},
    "data_access": {"allowed_data_sources": ["reports", "metrics"], "denied_data_sources": ["secret/"]},
    "communication": {},
    "gradient_thresholds": {"auto_approve": 0.2, "flag": 0.8, "hold": 0.95, "confidence_threshold": 0.5},
    "posture_ceiling": None,
}
CONTEXT = {"transaction_amount": 900.0, "daily_total": 1200.0, "transaction_value": 100.0, "confidence": 0.9}
ZONES = ["auto_approved", "flagged", "held", "blocked"]


def num(v):
    return repr(v)[:-2] if v == int(v) and abs(v) < 1e16 else repr(v)


def normalize(name):
    t = name.strip().translate(str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ\\", "abcdefghijklmnopqrstuvwxyz/"))
    while True:
        before = len(t)
        while "//" in t:
            t = t.replace("//", "/", 1)
        while len(t) > 2 and t.startswith("./"):
            t = t[2:]
        while "/./" in t:
            t = t.replace("/./", "/", 1)
        while t.endswith("/."):
            if t == "/.":
                t = "/"
                break
            t = t[:-2]
        while len(t) > 1 and t.endswith("/"):
            t = t[:-1]
        if len(t) == before:
            return t


def resource_problem(r):
    if not r:
        return "empty"
    if len(r) > 512:
        return "exceeds maximum length"
    if any(not (0x20 <= ord(c) <= 0x7E) for c in r):
        return "contains a non-printable or non-ASCII character"
    if "%" in r:
        return "contains a percent-escape"
    if r != r.strip():
        return "has leading or trailing whitespace"
    if ".." in r.replace("\\", "/").split("/"):
        return "contains a '..' path segment"
    if "//" in r or "\\\\" in r:
        return "contains a doubled path separator"
    return None


def evaluate(action, role, env, ctx, resource):
    details = {}
    if not action or len(action.encode()) > 640 or any(ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F or c in "\u2028\u2029"
                                                        for c in action):
        return "blocked", "action refused before evaluation"
    if action in NEVER_DELEGATED:
        return "held", f"action '{action}' requires human review (never-delegated)"
    gt = env.get("gradient_thresholds")
    flag = 0.8
    if gt:
        bands = [gt["auto_approve"], gt["flag"], gt["hold"]]
        if any(not math.isfinite(b) or b < 0 or b > 1 for b in bands) or bands[0] > bands[1] or bands[1] > bands[2]:
            return "held", f"action '{action}' is undetermined"
        flag = gt["flag"]
    fin = op_zone = da_zone = 0
    f = env.get("financial")
    if f is None:
        details["financial"] = "unconstrained (null dimension)"
    elif ctx:
        amount = ctx.get("transaction_amount", ctx.get("cost"))
        if amount is not None:
            limit = f["max_transaction_cents"] / 100.0
            if not math.isfinite(amount) or amount < 0:
                fin = 3
            elif limit > 0:
                r = amount / limit
                if r > 1:
                    fin = 3
                    details["financial"] = f"blocked (transaction {num(amount)} exceeds limit {num(limit)})"
                elif r >= flag:
                    fin = 1
                    details["financial"] = (f"flagged (transaction {num(amount)} is {round(r * 100)}% of limit "
                                            f"{num(limit)})")
                else:
                    details["financial"] = "within_limits"
        t = ctx.get("daily_total")
        if fin < 3 and t is not None:
            d = f["max_cumulative_cents"] / 100.0
            if not math.isfinite(t) or t < 0:
                fin = 3
            elif d > 0:
                r = t / d
                if r > 1:
                    fin = 3
                elif r >= flag:
                    fin = max(fin, 1)
                    details["financial_daily"] = f"flagged (daily {num(t)} is {round(r * 100)}% of limit {num(d)})"
        tv, v = f.get("transaction_value"), ctx.get("transaction_value")
        if fin < 3 and tv and v is not None:
            c, p = tv["max_cents"] / 100.0, tv["approval_threshold_cents"] / 100.0
            if not math.isfinite(v) or v < 0 or (c > 0 and v > c) or (c == 0 and v > 0):
                fin = 3
            elif tv["approval_threshold_cents"] and v >= p:
                fin = max(fin, 2)
            else:
                details["financial_transaction_value"] = "within_doa_limits"
    op = env.get("operational")
    if op is None:
        details["operational"] = "unconstrained (null dimension)"
    else:
        n = normalize(action)
        if any(normalize(e) == n for e in op["denied_operations"]):
            op_zone, details["operational"] = 3, f"blocked (action '{action}' in denied_operations)"
        elif any(normalize(e) == n for e in op["require_approval_for"]):
            op_zone, details["operational"] = 2, f"held (action '{action}' requires approval)"
        elif not op["allowed_operations"] or action in op["allowed_operations"]:
            details["operational"] = "within_limits"
        else:
            op_zone = 2
    tmp = env.get("temporal")
    details["temporal"] = ("unconstrained (null dimension)" if tmp is None else
                           f"{len(tmp['blackout_periods'])} blackout period(s) defined" if tmp["blackout_periods"]
                           else "within_limits")
    da = env.get("data_access")
    if da is not None:
        allowed, denied = da["allowed_data_sources"], da["denied_data_sources"]
        if resource is None:
            da_zone = 3 if allowed else 0
        elif resource_problem(resource):
            da_zone = 3
        else:
            details["data_access_resource"] = resource
            n = normalize(resource)
            if any(normalize(e) == n for e in denied) or (allowed and resource not in allowed):
                da_zone = 3
            else:
                details["data_access"] = f"within_limits (data source '{resource}')"
    details["communication"] = "within_limits" if env.get("communication") is not None else "unconstrained"
    zone = max(fin, op_zone, da_zone)
    if gt and gt.get("confidence_threshold") is not None and ctx and "confidence" in ctx:
        c = ctx["confidence"]
        if not math.isfinite(c) or c < gt["confidence_threshold"]:
            zone = zone if zone == 3 else 2
    names = ["financial", "operational", "temporal", "data_access", "communication"]
    zones = [fin, op_zone, 0, da_zone, 0]
    if zone == 0:
        reason = f"action '{action}' is within all limits"
    else:
        items = [f"{n}: {details[n]}" if n in details else n for n, z in zip(names, zones) if z == zone]
        head = {1: "is near a boundary", 2: "requires human review", 3: "blocked"}[zone]
        reason = f"action '{action}' {head}: " + "; ".join(items)
    s = details.get("data_access_resource")
    if s is not None and s not in reason:
        reason += f" (data source '{s}')"
    return ZONES[zone], reason


def peer_round():
    start = time.perf_counter()
    for _ in range(CALLS):
        evaluate("deploy", "D1-R1-T1-R2", ENVELOPE, CONTEXT, "reports")
    return (time.perf_counter() - start) / CALLS


def main():
    peer_reason = evaluate("deploy", "D1-R1-T1-R2", ENVELOPE, CONTEXT, "reports")[1]
    ours, peer, parse = [], [], []
    for r in range(ROUNDS):
        records = bs.gbench("bench_governance", 1)
        runs = bs.by_run(records)
        if r == 0:
            labels = {b["run_name"]: b.get("label", "") for b in records}
            bs.require_equal(labels["BM_EvaluateFiveDimensions"] == peer_reason, "the reasons")
            bs.require_equal(labels["BM_ParseAddress10"] == "D1-R1-T2-R3-R4-D5-R6-T7-R8-R9", "the parsed address")
        ours += runs["BM_EvaluateFiveDimensions"]
        parse += runs["BM_ParseAddress10"]
        peer.append(peer_round())
    print(f"governance evaluation, {ROUNDS} rounds")
    bs.report_pair("evaluate_against_envelope, five dimensions, beside plain Python over dicts (goal >= 50x)",
                   ours, peer, 1, "call", 50)
    mo = statistics.median(ours)
    print(f"  ours per call {mo * 1e6:.3f} us (goal <= 2 us: {bs.verdict(mo <= 2e-6, missed='MISSED')})")
    mp = statistics.median(parse)
    print(f"Address::parse of 10 segments: median {mp * 1e6:.3f} us spread {min(parse) * 1e6:.3f}..{max(parse) * 1e6:.3f}"
          f" (goal <= 0.3 us: {bs.verdict(mp <= 0.3e-6, missed='MISSED')})")


if __name__ == "__main__":
    main()
