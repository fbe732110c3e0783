"""PolicyEngine: policies in and out as dicts, decisions, versions, and the
rule that a failed call leaves the engine as it was."""
import datetime
import json
import threading

import pytest

from quorvel import _quorvel as q

ADMIN = {"id": "admin-access", "name": "Admin Access", "combine": "all_must_pass",
         "rules": [{"type": "rbac", "role": "admin", "resource": "users", "action": "write"}]}


def ctx(roles=("admin",), resource="users", action="write", attributes=None, environment=None):
    user = {"user_id": "u1", "roles": list(roles)}
    if attributes is not None:
        user["attributes"] = attributes
    c = {"user": user, "resource": resource, "action": action}
    if environment is not None:
        c["environment"] = environment
    return c


def rbac(role, resource="*", action="*"):
    return {"type": "rbac", "role": role, "resource": resource, "action": action}


def engine_with(*policies):
    e = q.PolicyEngine()
    for p in policies:
        e.add_policy(p)
    return e


@pytest.mark.parametrize("obj, signature, doc_start", [
    (q.PolicyEngine, "()", "Unified policy engine combining RBAC, ABAC, and custom expression rules."),
    (q.PolicyEngine.add_policy, "($self, policy)", "Adds a policy from a Python dict."),
    (q.PolicyEngine.evaluate, "($self, policy_id, context)", "Evaluates a single policy against an access context."),
    (q.PolicyEngine.load_from_json, "($self, json)", "Loads a policy from a JSON string and adds it."),
    (q.PolicyEngine.reload_policy, "($self, id, policy)", "Replaces an existing policy with a new version"),
    (q.PolicyEngine.rollback_policy, "($self, id, version)", "Rolls back a policy to a previous version."),
    (q.PolicyEngine.policy_versions, "($self, id)", "Returns the version history for a policy"),
])
def test_signatures_and_docs(obj, signature, doc_start):
    assert obj.__text_signature__ == signature
    assert obj.__doc__.startswith(doc_start)


def test_the_example_policy_allows_and_reads_back_with_defaults():
    e = engine_with(ADMIN)
    assert e.evaluate("admin-access", ctx()) == "allow"
    assert repr(e) == "PolicyEngine(policies=1)" and e.list_policies() == ["admin-access"]
    p = e.get_policy("admin-access")
    assert list(p) == ["id", "version", "name", "combine", "rules", "created_at", "updated_at"]
    assert (p["version"], p["combine"], p["rules"]) == ("1.0", "all_must_pass", ADMIN["rules"])
    assert p["created_at"].endswith("+00:00") and "Z" not in p["created_at"]
    assert e.get_policy("nope") is None


def test_get_policy_writes_every_rule_kind_and_is_accepted_back():
    p = {"id": "p", "name": "P", "version": "7", "description": "d", "combine": "any_must_pass",
         "rules": [rbac("r", "docs", "read"), {"type": "abac", "attribute": "level", "value": [1, 2.5, None],
                                                "resource": "*"},
                   {"type": "custom", "expression": "user.level >= 3"}]}
    e = engine_with(p)
    got = e.get_policy("p")
    assert list(got) == ["id", "version", "name", "description", "combine", "rules", "created_at", "updated_at"]
    assert [list(r) for r in got["rules"]] == [["type", "role", "resource", "action"],
                                               ["type", "attribute", "value", "resource"], ["type", "expression"]]
    assert {k: got[k] for k in p} == p
    other = q.PolicyEngine()
    other.add_policy(got)
    assert other.get_policy("p")["rules"] == p["rules"]


@pytest.mark.parametrize("combine, passing, decision", [
    ("majority_pass", 2, {"deny": "policy 'p' denied: 2/4 rules passed (majority_pass requires >50%)"}),
    ("majority_pass", 3, "allow"),
    ("any_must_pass", 0, {"deny": "policy 'p' denied: no rules passed (any_must_pass)"}),
    ("any_must_pass", 1, "allow"),
    ("all_must_pass", 3, {"deny": "policy 'p' denied: rule 3 failed (all_must_pass)"}),
    ("all_must_pass", 4, "allow"),
])
def test_combinations(combine, passing, decision):
    rules = [rbac("yes")] * passing + [rbac("no")] * (4 - passing)
    e = engine_with({"id": "p", "name": "P", "combine": combine, "rules": rules})
    assert e.evaluate("p", ctx(roles=["yes"])) == decision


def test_second_rule_failing_names_rule_one():
    e = engine_with({"id": "p", "name": "P", "rules": [rbac("a"), rbac("b")]})
    assert e.evaluate("p", ctx(roles=["a"])) == {"deny": "policy 'p' denied: rule 1 failed (all_must_pass)"}


def test_abac_and_custom_rules_read_the_context():
    e = engine_with({"id": "p", "name": "P", "rules": [
        {"type": "abac", "attribute": "clearance", "value": 3, "resource": "docs"},
        {"type": "custom", "expression": 'user.level >= 3 AND env.region == "eu"'}]})
    good = ctx(resource="docs", attributes={"clearance": 3, "level": 4}, environment={"region": "eu"})
    assert e.evaluate("p", good) == "allow"
    # 3.0 is not 3 for the rule's equality.
    assert e.evaluate("p", {**good, "user": {**good["user"], "attributes": {"clearance": 3.0, "level": 4}}}) != "allow"
    assert e.evaluate("p", {**good, "environment": {"region": "us"}}) != "allow"


def test_no_decision_forms():
    e = q.PolicyEngine()
    assert e.evaluate_all(ctx()) == {"deny": "no policies configured", "no_decision": "no_policies_configured"}
    assert e.evaluate("nope", ctx()) == {"deny": "policy not found: nope", "no_decision": "policy_not_found"}
    e.add_policy({"id": "empty", "name": "E", "rules": []})
    nothing = {"deny": "policy has no rules, so it evaluated nothing: empty", "no_decision": "policy_has_no_rules"}
    assert e.evaluate("empty", ctx()) == nothing
    e.add_policy(ADMIN)
    assert e.evaluate_all(ctx()) == nothing


def test_evaluate_all_visits_ids_in_ascending_order():
    # Both deny; the first id in byte order answers, whatever the adding order.
    a = {"id": "a", "name": "A", "rules": [rbac("x")]}
    b = {"id": "b", "name": "B", "rules": [rbac("y")]}
    for order in ([a, b], [b, a]):
        e = engine_with(*order)
        assert e.evaluate_all(ctx()) == {"deny": "policy 'a' denied: rule 0 failed (all_must_pass)"}
        assert e.list_policies() == ["a", "b"]
    assert engine_with(ADMIN, {"id": "b", "name": "B", "rules": [rbac("admin")]}).evaluate_all(ctx()) == "allow"


def test_versions_reload_and_rollback():
    e = engine_with({"id": "p", "name": "P", "rules": [rbac("admin")]})
    e.reload_policy("p", {"id": "p", "name": "P2", "version": "2.0", "rules": [rbac("admin")]})
    e.reload_policy("p", {"id": "p", "name": "P3", "version": "3.0", "rules": [rbac("other")]})
    assert e.policy_versions("p") == ["1.0", "2.0"] and e.get_policy("p")["version"] == "3.0"
    with pytest.raises(ValueError) as err:
        e.rollback_policy("p", "3.0")
    assert str(err.value) == "Policy version not found: policy=p, version=3.0"
    e.rollback_policy("p", "1.0")
    assert e.get_policy("p")["version"] == "1.0" and e.policy_versions("p") == ["2.0", "3.0"]
    assert e.evaluate("p", ctx()) == "allow"
    e.remove_policy("p")
    assert e.policy_versions("p") == [] and e.get_policy("p") is None and e.policy_versions("never") == []


def test_reload_refuses_a_policy_of_another_id():
    e = engine_with({"id": "p", "name": "P", "rules": [rbac("admin")]})
    with pytest.raises(ValueError) as err:
        e.reload_policy("p", {"id": "q", "name": "Q", "version": "2.0", "rules": []})
    assert str(err.value) == "reload_policy id 'p' does not match the policy's id 'q'"
    assert e.get_policy("p")["id"] == "p" and e.get_policy("p")["version"] == "1.0"
    assert e.policy_versions("p") == [] and e.list_policies() == ["p"]


@pytest.mark.parametrize("call, exc, message", [
    (lambda e: e.add_policy({"id": "p", "name": "again"}), ValueError, "Policy already exists: p"),
    (lambda e: e.remove_policy("x"), KeyError, "Policy not found: x"),
    (lambda e: e.reload_policy("x", {"id": "x", "name": "X"}), ValueError, "Policy not found: x"),
    (lambda e: e.rollback_policy("x", "1.0"), ValueError, "Policy not found: x"),
    (lambda e: e.load_from_json("{"), ValueError, None),
    (lambda e: e.add_policy({"id": "c", "name": "C", "rules": [{"type": "custom", "expression": "user.x >="}]}),
     ValueError, None),
    (lambda e: e.add_policy({"id": "c", "name": "C", "combine": "ALL_MUST_PASS"}), ValueError,
     'combine must be \'all_must_pass\', \'any_must_pass\', or \'majority_pass\', got "ALL_MUST_PASS"'),
    (lambda e: e.add_policy({"id": "c", "name": "C", "rules": (rbac("a"),)}), TypeError, "rules must be a list"),
    (lambda e: e.add_policy({"id": "c", "name": "C", "rules": [rbac("a"), {"role": "b"}]}), KeyError,
     "rule dict missing 'type'"),
    (lambda e: e.add_policy({"id": "c", "name": "C", "rules": [{"type": "RBAC"}]}), ValueError,
     'rule type must be \'rbac\', \'abac\', or \'custom\', got "RBAC"'),
    (lambda e: e.add_policy({"id": "c", "name": "C", "rules": ["x"]}), TypeError, "each rule must be a dict"),
    (lambda e: e.add_policy({"id": "c", "name": "C", "rules": [{"type": "rbac", "role": "r", "resource": "*"}]}),
     KeyError, "rbac rule missing 'action'"),
    (lambda e: e.add_policy({"id": "c", "name": "C", "rules": [{"type": "abac", "attribute": "a",
                                                                "resource": "*"}]}),
     KeyError, "abac rule missing 'value'"),
    (lambda e: e.add_policy({"id": "c", "name": "C", "rules": [{"type": "abac", "attribute": "a", "value": {1},
                                                                "resource": "*"}]}),
     TypeError, "cannot convert Python type 'set' to Quorvel Value"),
    (lambda e: e.add_policy({"id": "c", "name": "C", "rules": [{"type": "custom"}]}), KeyError,
     "custom rule missing 'expression'"),
    (lambda e: e.add_policy({"id": "c", "name": "C", "version": None}), TypeError, None),
    (lambda e: e.add_policy({"name": "C"}), KeyError, "policy dict missing 'id'"),
    (lambda e: e.add_policy({"id": "c"}), KeyError, "policy dict missing 'name'"),
    (lambda e: e.add_policy([("id", "c")]), TypeError, "policy must be a dict"),
])
def test_failed_calls_leave_the_engine_as_it_was(call, exc, message):
    e = engine_with({"id": "p", "name": "P", "rules": [rbac("admin")]})
    e.reload_policy("p", {"id": "p", "name": "P", "version": "2.0", "rules": [rbac("admin")]})
    before = (e.list_policies(), e.get_policy("p"), e.policy_versions("p"))
    with pytest.raises(exc) as err:
        call(e)
    if message is not None:
        assert err.value.args == (message,)
    assert (e.list_policies(), e.get_policy("p"), e.policy_versions("p")) == before


def test_load_from_json_reads_the_serialised_form():
    e = q.PolicyEngine()
    e.load_from_json(json.dumps({
        "id": "j", "version": "4", "name": "J", "description": None, "combination": "any_must_pass",
        "rules": [rbac("admin")], "created_at": "2026-01-01T12:00:00+02:00", "updated_at": "2026-01-01T10:00:00Z"}))
    p = e.get_policy("j")
    assert (p["version"], p["combine"], p["created_at"]) == ("4", "any_must_pass", "2026-01-01T10:00:00+00:00")
    assert "description" not in p
    with pytest.raises(ValueError) as err:
        e.load_from_json(json.dumps({"id": "k"}))
    assert str(err.value).startswith("Policy definition error: invalid JSON: ")
    assert e.list_policies() == ["j"]


@pytest.mark.parametrize("context, exc, message", [
    ([], TypeError, "context must be a dict"),
    ({}, KeyError, "context missing 'user'"),
    ({"user": "u"}, TypeError, "context['user'] must be a dict"),
    ({"user": {}}, KeyError, "user dict missing 'user_id'"),
    ({"user": {"user_id": "u", "attributes": []}}, TypeError, "user['attributes'] must be a dict"),
    ({"user": {"user_id": "u"}}, KeyError, "context missing 'resource'"),
    ({"user": {"user_id": "u"}, "resource": "r"}, KeyError, "context missing 'action'"),
    ({"user": {"user_id": "u"}, "resource": "r", "action": "a", "environment": 1}, TypeError,
     "context['environment'] must be a dict"),
    ({"user": {"user_id": "u", "roles": "admin"}, "resource": "r", "action": "a"}, TypeError, None),
    ({"user": {"user_id": "u", "attributes": {1: 2}}, "resource": "r", "action": "a"}, TypeError, None),
])
def test_context_reader_errors(context, exc, message):
    with pytest.raises(exc) as err:
        engine_with(ADMIN).evaluate("admin-access", context)
    if message is not None:
        assert err.value.args == (message,)


def test_roles_may_be_any_sequence_of_str():
    e = engine_with(ADMIN)
    assert e.evaluate("admin-access", ctx(roles=("admin", "admin"))) == "allow"


def test_a_change_while_the_engine_is_read_is_refused():
    e = engine_with(ADMIN)
    seen = []

    class Stamp(datetime.date):
        # Converted while evaluate holds its read of `e`.
        def isoformat(self):
            try:
                e.remove_policy("admin-access")
            except RuntimeError as err:
                seen.append(str(err))
            return "2026-01-01"

    assert e.evaluate("admin-access", ctx(environment={"when": Stamp(2026, 1, 1)})) == "allow"
    assert seen == ["Already borrowed"] and e.list_policies() == ["admin-access"]


def test_threads_evaluating_one_engine_agree_with_one_thread():
    e = engine_with(ADMIN, {"id": "m", "name": "M", "combine": "majority_pass",
                            "rules": [rbac("admin"), rbac("x"), rbac("y")]},
                    {"id": "c", "name": "C", "rules": [{"type": "custom", "expression": "user.level >= 3"}]})
    contexts = [ctx(roles=r, attributes={"level": lvl}) for r in (["admin"], ["x", "y"], ["z"]) for lvl in (1, 5)]
    ids = ["admin-access", "m", "c", "nope"]

    def answers():
        return [e.evaluate(i, c) for i in ids for c in contexts] + [e.evaluate_all(c) for c in contexts]

    expected = answers()
    results = [None] * 8

    def run(k):
        for _ in range(50):
            got = answers()
            if got != expected:
                results[k] = got
                return
        results[k] = expected

    threads = [threading.Thread(target=run, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [expected] * 8


def test_dicts_changed_while_they_are_read_are_read_as_they_were():
    # A value's conversion runs Python code, which here drops the entries
    # being read; the reader holds what it reads, so nothing is freed under it.
    policy = {"id": "c", "name": "C"}
    context = ctx(attributes={})

    class DropsRules(datetime.date):
        def isoformat(self):
            policy.pop("rules", None)
            return "2026-01-01"

    class DropsUser(datetime.date):
        def isoformat(self):
            context["user"].pop("attributes", None)
            context.pop("user", None)
            return "2026-01-01"

    policy["rules"] = [{"type": "abac", "attribute": "when", "value": DropsRules(2026, 1, 1), "resource": "*"},
                       rbac("admin")] + [rbac(f"r{i}") for i in range(50)]
    e = engine_with(policy)
    assert len(e.get_policy("c")["rules"]) == 52
    context["user"]["attributes"] = {"when": DropsUser(2026, 1, 1), **{f"k{i}": [i] * 10 for i in range(50)}}
    # The attribute was read: rule 0 (its date equals the rule's) and rule 1 pass.
    assert e.evaluate("c", context) == {"deny": "policy 'c' denied: rule 2 failed (all_must_pass)"}
