"""The enterprise access classes from Python, beside plain Python.

1. RbacEvaluator.check on a 50-role hierarchy (each role three permissions
   on "res<i>:*", inheriting roles 2i+1 and 2i+2; the last one also
   inherits an application role whose permission needs application_id ==
   "eng"), asking for what only that role grants, so the whole hierarchy is
   walked, beside the plain-Python breadth-first walk over dicts of
   bench_enterprise_access.py on the same roles. Goal: ours at least 5x.
2. AbacEvaluator.evaluate with 100 policies of five conditions (every
   policy's first four hold and its fifth fails, except the last policy's),
   the subject handed over as a dict per call, beside the plain-Python
   evaluator of bench_enterprise_access.py over the same policies as dicts.
   Goal: ours at least 10x.
3. PolicyEngine.evaluate of one policy of ten rules (four rbac, three abac,
   three custom expressions), the context handed over as a dict per call,
   beside a plain-Python evaluator of the same rules over dicts whose
   custom rules use bench_enterprise_policy.py's recursive-descent
   evaluator, parsing each expression on every evaluation as the engine
   does. Goal: ours at least 5x.

Each part runs several rounds, ours and the peer alternating; it prints the
median and the spread (lowest to highest round) of each and the ratio of
the medians (peer time / our time: above 1 means ours is faster).

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_enterprise_bindings_py.py
"""
import bench_enterprise_access as peer
import bench_enterprise_policy as expression_peer
import bench_support as bs

from quorvel import _quorvel as q

ROUNDS = bs.rounds(7)
CHECK_CALLS = 20_000
EVALUATE_CALLS = 2_000

# The bench's operator names as the condition methods spell them.
SPELLING = {"equals": "==", "in_list": "in", "greater_than_or_equal": ">=", "starts_with": "starts_with",
            "between": "between"}


def our_roles(peer_roles):
    roles = []
    for name, role in peer_roles.items():
        if name.startswith("app_admin:"):
            continue
        r = q.Role(name)
        for resource, action in role["permissions"]:
            r = r.with_permission(q.Permission(resource, action))
        for parent in role["inherits"]:
            r = r.inherits(parent)
        roles.append(r)
    return roles


def bench_rbac():
    # Python reaches a conditioned permission only through the application
    # roles, so the bench's condition moves there on both sides: the last
    # role's own permissions lose theirs and it inherits "app_admin:eng",
    # whose every permission needs application_id == "eng".
    roles = peer.peer_roles()
    roles["r49"]["permissions"] = {pair: None for pair in roles["r49"]["permissions"]}
    roles["r49"]["inherits"].append("app_admin:eng")
    roles["app_admin:eng"] = {"permissions": {("app:eng:*", "*"): [("application_id", "equals", "eng")]},
                              "inherits": []}
    ev = q.RbacEvaluator(our_roles(roles) + [q.app_admin_role("eng")])
    user = q.User("u").with_role("r0").with_attribute("application_id", "eng")
    peer_user = {"roles": ["r0"], "direct": {}, "attributes": {"application_id": "eng"}}
    for resource, action, expected in (("app:eng:doc", "read", True), ("app:eng:doc", "admin", True),
                                       ("res49:doc", "read", True), ("nowhere", "read", False)):
        got = (ev.check(user, resource, action), peer.peer_check(roles, peer_user, resource, action))
        bs.require_equal(got == (expected, expected), f"both sides decide {resource} {action}")
    ours, theirs = [], []
    for _ in range(ROUNDS):
        ours.append(bs.per_call(lambda: ev.check(user, "app:eng:doc", "read"), CHECK_CALLS))
        theirs.append(bs.per_call(lambda: peer.peer_check(roles, peer_user, "app:eng:doc", "read"), CHECK_CALLS))
    bs.report_pair("RbacEvaluator.check, 50-role hierarchy (goal >= 5x)", ours, theirs, 1, "check", 5)


def our_policy(p):
    policy = q.AbacPolicy(p["id"], p["effect"]).with_action(p["action"])
    for c in p["subject_conditions"]:
        policy = policy.with_subject_condition(c["attribute"], SPELLING[c["operator"]], c["value"])
    return policy


def bench_abac():
    policies = peer.make_policies()
    ev = q.AbacEvaluator([our_policy(p) for p in policies])
    ours_out = ev.evaluate(peer.SUBJECT, {}, "read", {})
    peer_out = peer.peer_evaluate(policies, peer.SUBJECT, {}, "read", {})
    bs.require_equal(ours_out["matched_policy_id"] == peer_out["matched_policy"] == "p99" and
                     ours_out["reason"] == peer_out["reason"], "evaluator and peer decisions")
    ours, theirs = [], []
    for _ in range(ROUNDS):
        ours.append(bs.per_call(lambda: ev.evaluate(peer.SUBJECT, {}, "read", {}), EVALUATE_CALLS))
        theirs.append(bs.per_call(lambda: peer.peer_evaluate(policies, peer.SUBJECT, {}, "read", {}),
                                  EVALUATE_CALLS))
    bs.report_pair("AbacEvaluator.evaluate, 100 policies x 5 conditions (goal >= 10x)", ours, theirs, 1, "request",
                   10)


POLICY_CALLS = 5_000
POLICY_RULES = [
    {"type": "rbac", "role": "viewer", "resource": "*", "action": "read"},
    {"type": "rbac", "role": "editor", "resource": "docs", "action": "*"},
    {"type": "rbac", "role": "eng", "resource": "docs", "action": "read"},
    {"type": "rbac", "role": "staff", "resource": "*", "action": "*"},
    {"type": "abac", "attribute": "department", "value": "eng", "resource": "docs"},
    {"type": "abac", "attribute": "level", "value": 5, "resource": "*"},
    {"type": "abac", "attribute": "team", "value": "data", "resource": "docs"},
] + [{"type": "custom", "expression": text} for text in expression_peer.RULES[:3]]
POLICY_CONTEXT = {**expression_peer.CONTEXT,
                  "user": {**expression_peer.CONTEXT["user"], "roles": ["staff", "viewer", "editor", "eng"]}}


def same_value(a, b):
    # The engine's value equality: 3 is not 3.0, True is not 1.
    return type(a) is type(b) and a == b


def peer_policy_evaluate(rules, ctx):
    user = ctx["user"]
    first_failed = None
    for i, rule in enumerate(rules):
        kind = rule["type"]
        if kind == "rbac":
            ok = (rule["role"] in user["roles"] and rule["resource"] in ("*", ctx["resource"]) and
                  rule["action"] in ("*", ctx["action"]))
        elif kind == "abac":
            attributes = user["attributes"]
            ok = (rule["resource"] in ("*", ctx["resource"]) and rule["attribute"] in attributes and
                  same_value(attributes[rule["attribute"]], rule["value"]))
        else:
            try:
                ok = expression_peer.evaluate(
                    expression_peer.Parser(expression_peer.tokenize(rule["expression"])).parse(), ctx) is True
            except ValueError:
                ok = False
        if not ok and first_failed is None:
            first_failed = i
    if first_failed is None:
        return "allow"
    return {"deny": f"policy 'p' denied: rule {first_failed} failed (all_must_pass)"}


def bench_policy():
    engine = q.PolicyEngine()
    engine.add_policy({"id": "p", "name": "P", "rules": POLICY_RULES})
    denied = {**POLICY_CONTEXT, "action": "write"}
    for ctx in (POLICY_CONTEXT, denied):
        got = (engine.evaluate("p", ctx), peer_policy_evaluate(POLICY_RULES, ctx))
        bs.require_equal(got[0] == got[1], f"both sides decide {ctx['action']}: {got}")
    ours, theirs = [], []
    for _ in range(ROUNDS):
        ours.append(bs.per_call(lambda: engine.evaluate("p", POLICY_CONTEXT), POLICY_CALLS))
        theirs.append(bs.per_call(lambda: peer_policy_evaluate(POLICY_RULES, POLICY_CONTEXT), POLICY_CALLS))
    bs.report_pair("PolicyEngine.evaluate, 10 rules: rbac, abac, custom (goal >= 5x)", ours, theirs, 1,
                   "evaluation", 5)


def main():
    if bs.section_wanted("rbac"):
        bench_rbac()
    if bs.section_wanted("abac"):
        bench_abac()
    if bs.section_wanted("policy"):
        bench_policy()


if __name__ == "__main__":
    main()
