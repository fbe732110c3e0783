"""Access decisions beside plain Python.

1. ABACPermissionEvaluatorNode through Runtime.execute, 100 policies of five
   conditions each per request (every policy's first four conditions hold
   and its fifth fails, except the last policy's, so all 500 conditions are
   tested), beside a pure-Python evaluator of the same policies over the
   same dicts (the same operators, early exit per policy, first
   applicable). Goal: ours at least 10x faster. The same inputs through
   NoOpNode are timed beside, for what the hand-over costs alone.
2. A nested-quantifier pattern: regex_match of "(a+)+$" against 50,000 "a"
   and "!" through the node (RE2, linear time). Goal: under 1 s a request.
3. RbacEvaluator::check on a 50-role hierarchy (bench_enterprise_access.cpp)
   beside a plain-Python breadth-first walk of the same roles with the same
   pattern and condition rules. Goal: ours at least 5x faster.

Each part runs several rounds, ours and the peer alternating; it prints the
median and the spread (lowest to highest round) of each and the ratio of
the medians (peer time / our time: above 1 means ours is faster).

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_enterprise_access.py
"""
import math
import re
from collections import deque

import bench_support as bs

ROUNDS = bs.rounds(7)
NODE_CALLS = 300
CHECK_CALLS = 20_000

OPS = ["equals", "in_list", "greater_than_or_equal", "starts_with", "between"]


def make_policies():
    policies = []
    for i in range(100):
        last = i == 99
        conditions = [
            {"attribute": "department", "operator": "equals", "value": "eng"},
            {"attribute": "groups", "operator": "in_list", "value": ["a", "b", "staff", "x"]},
            {"attribute": "level", "operator": "greater_than_or_equal", "value": 3},
            {"attribute": "email", "operator": "starts_with", "value": "ann@"},
            {"attribute": "age", "operator": "between", "value": [18, 65] if last else [70, 80]},
        ]
        policies.append({"id": f"p{i}", "effect": "allow", "action": "read", "subject_conditions": conditions})
    return policies


SUBJECT = {"department": "eng", "groups": "staff", "level": 5, "email": "ann@example.com", "age": 40}


# ---------------------------------------------------------------- the peer

def num(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def values_equal(a, b):
    if a is None or isinstance(a, bool) or isinstance(b, bool):
        return type(a) is type(b) and a == b
    if num(a) and num(b):
        if isinstance(a, int) and isinstance(b, int):
            return a == b
        return abs(float(a) - float(b)) < 1e-10
    if isinstance(a, str):
        return isinstance(b, str) and a == b
    return False


def ordered(a, b, accept):
    if not (num(a) and num(b)):
        return False
    if (isinstance(a, float) and math.isnan(a)) or (isinstance(b, float) and math.isnan(b)):
        return False
    return accept(a, b)


_PATTERNS = {}


def condition(op, actual, expected):
    if op == "equals":
        return values_equal(actual, expected)
    if op == "not_equals":
        return not values_equal(actual, expected)
    if op == "contains":
        if isinstance(actual, list):
            return any(values_equal(e, expected) for e in actual)
        return isinstance(actual, str) and isinstance(expected, str) and expected in actual
    if op == "starts_with":
        return isinstance(actual, str) and isinstance(expected, str) and actual.startswith(expected)
    if op == "greater_than_or_equal":
        return ordered(actual, expected, lambda x, y: x >= y)
    if op == "in_list":
        return isinstance(expected, list) and any(values_equal(actual, e) for e in expected)
    if op == "between":
        return (isinstance(expected, list) and len(expected) == 2 and num(expected[0]) and num(expected[1])
                and num(actual) and expected[0] <= actual <= expected[1])
    if op == "regex_match":
        if not (isinstance(actual, str) and isinstance(expected, str)):
            return False
        compiled = _PATTERNS.get(expected)
        if compiled is None:
            compiled = _PATTERNS[expected] = re.compile(expected)
        return compiled.search(actual) is not None
    if op == "is_null":
        return actual is None
    raise ValueError(op)


def holds(conditions, attributes):
    for c in conditions:
        if c["attribute"] not in attributes:
            if c["operator"] != "is_null":
                return False
            continue
        if not condition(c["operator"], attributes[c["attribute"]], c.get("value")):
            return False
    return True


def peer_evaluate(policies, subject, resource, action, environment):
    for p in policies:
        if not isinstance(p, dict) or not isinstance(p.get("id"), str):
            return {"allowed": False, "effect": "Deny", "reason": "malformed"}
    for p in policies:
        act = p.get("action")
        if act is not None and act != "*" and act != action:
            continue
        if (holds(p.get("subject_conditions", []), subject) and holds(p.get("resource_conditions", []), resource)
                and holds(p.get("environment_conditions", []), environment)):
            allow = p.get("effect") in ("allow", "Allow")
            return {"allowed": allow, "effect": "Allow" if allow else "Deny", "matched_policy": p["id"],
                    "reason": f"policy '{p['id']}' matched with effect {'Allow' if allow else 'Deny'}"}
    return {"allowed": False, "effect": "Deny", "reason": "no applicable ABAC policy found, denied by default"}


# ---------------------------------------------------------------- parts

def bench_node():
    runtime, workflow = bs.one_node("ABACPermissionEvaluatorNode")
    policies = make_policies()
    inputs = {"subject": SUBJECT, "resource": {}, "action": "read", "policies": policies}
    ours_out = runtime.execute(workflow, inputs)["results"]["n"]
    peer_out = peer_evaluate(policies, SUBJECT, {}, "read", {})
    bs.require_equal(ours_out == peer_out and ours_out["matched_policy"] == "p99", "node and peer decisions")
    # The same inputs into a node that does nothing: what handing the
    # policies over and running a workflow costs by itself.
    noop_runtime, noop_workflow = bs.one_node("NoOpNode")
    ours, peer, noop = [], [], []
    for _ in range(ROUNDS):
        ours.append(bs.per_call(lambda: runtime.execute(workflow, inputs), NODE_CALLS))
        peer.append(bs.per_call(lambda: peer_evaluate(policies, SUBJECT, {}, "read", {}), NODE_CALLS))
        noop.append(bs.per_call(lambda: noop_runtime.execute(noop_workflow, inputs), NODE_CALLS))
    bs.report_pair("ABAC node, 100 policies x 5 conditions (goal >= 10x)", ours, peer, 1, "request", 10)
    med, lo, hi = bs.summary(noop)
    print(f"  the same inputs through NoOpNode: median {med * 1e6:.2f} us/request  spread {lo * 1e6:.2f}..{hi * 1e6:.2f}")


def bench_regex():
    runtime, workflow = bs.one_node("ABACPermissionEvaluatorNode")
    policy = {"id": "r", "effect": "allow", "subject_conditions": [
        {"attribute": "name", "operator": "regex_match", "value": "(a+)+$"}]}
    inputs = {"subject": {"name": "a" * 50_000 + "!"}, "resource": {}, "action": "read", "policies": [policy]}
    times = []
    for _ in range(ROUNDS):
        times.append(bs.timed(lambda: runtime.execute(workflow, inputs)))
    assert runtime.execute(workflow, inputs)["results"]["n"]["allowed"] is False
    med, lo, hi = bs.summary(times)
    print("regex_match (a+)+$ over 50,000 'a' + '!' through the node (goal < 1 s)")
    print(f"  ours : median {med * 1e3:.3f} ms  spread {lo * 1e3:.3f}..{hi * 1e3:.3f}  "
          f"{bs.verdict(med < 1.0, missed='MISSED')}")


def resource_matches(pattern, resource):
    if pattern == "*":
        return True
    if len(pattern) >= 2 and pattern.endswith(":*"):
        if resource == pattern:
            return True
        base = pattern[:-1]
        return len(resource) > len(base) and resource.startswith(base)
    return pattern == resource


def peer_roles():
    roles = {}
    for i in range(50):
        perms = {}
        for action in ("read", "write", "delete"):
            conds = [("department", "equals", "eng")] if i == 49 else None
            perms[(f"res{i}:*", action)] = conds
        roles[f"r{i}"] = {"permissions": dict(sorted(perms.items())),
                          "inherits": [f"r{c}" for c in (2 * i + 1, 2 * i + 2) if c < 50]}
    return roles


def peer_conditions_hold(conds, attributes):
    if not conds:
        return True
    for attr, op, value in conds:
        if attr not in attributes:
            return False
        actual = attributes[attr]
        if op == "equals" and not (type(actual) is type(value) and actual == value):
            return False
    return True


def peer_check(roles, user, resource, action):
    for (res, act), conds in user["direct"].items():
        if resource_matches(res, resource) and (act == "*" or act == action) and \
                peer_conditions_hold(conds, user["attributes"]):
            return True
    seen = set()
    queue = deque()
    for name in user["roles"]:
        if name not in seen:
            seen.add(name)
            queue.append(name)
    decided = set()
    while queue:
        role = roles.get(queue.popleft())
        if role is None:
            continue
        for (res, act), conds in role["permissions"].items():
            if not (resource_matches(res, resource) and (act == "*" or act == action)):
                continue
            if (res, act) in decided:
                continue
            decided.add((res, act))
            if peer_conditions_hold(conds, user["attributes"]):
                return True
        for parent in role["inherits"]:
            if parent not in seen:
                seen.add(parent)
                queue.append(parent)
    return False


def bench_rbac():
    roles = peer_roles()
    user = {"roles": ["r0"], "direct": {}, "attributes": {"department": "eng"}}
    bs.require_equal(peer_check(roles, user, "res49:doc", "read") and not peer_check(roles, user, "res49:doc", "admin"),
                     "peer decides as the C++ side checks itself")
    ours, peer = [], []
    for _ in range(ROUNDS):
        ours += bs.by_run(bs.gbench("bench_enterprise_access", 1))["BM_RbacCheck50"]
        peer.append(bs.per_call(lambda: peer_check(roles, user, "res49:doc", "read"), CHECK_CALLS))
    bs.report_pair("RbacEvaluator::check, 50-role hierarchy (goal >= 5x)", ours, peer, 1, "check", 5)


def main():
    if bs.section_wanted("node"):
        bench_node()
    if bs.section_wanted("regex"):
        bench_regex()
    if bs.section_wanted("rbac"):
        bench_rbac()


if __name__ == "__main__":
    main()
