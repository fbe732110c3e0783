"""RbacEvaluator: its registry, the checks and their contexts, explanations,
the hierarchy check, the combined decision, deep chains and threads."""
import sys
import threading

import pytest

from quorvel import _quorvel as q


def role(name, *perms, inherits=()):
    r = q.Role(name)
    for resource, action in perms:
        r = r.with_permission(q.Permission(resource, action))
    for parent in inherits:
        r = r.inherits(parent)
    return r


def app_setup():
    ev = q.RbacEvaluator([q.app_admin_role("my-app")])
    return ev, q.User("u").with_role("app_admin:my-app")


def test_a_fresh_evaluator():
    for ev in (q.RbacEvaluator(), q.RbacEvaluator(None), q.RbacEvaluator(roles=[])):
        assert repr(ev) == "RbacEvaluator(roles=0)" and ev.role_count() == 0
        assert ev.validate_hierarchy() is None
        assert ev.check(q.User("u").with_role("x"), "r", "a") is False
        assert ev.explain(q.User("u"), "r", "a") == {"allowed": False}


def test_a_later_role_of_a_name_replaces_the_earlier():
    ev = q.RbacEvaluator([role("viewer", ("a", "read")), role("viewer", ("b", "read"))])
    assert ev.role_count() == 1
    u = q.User("u").with_role("viewer")
    assert ev.check(u, "b", "read") and not ev.check(u, "a", "read")
    assert ev.add_role(role("viewer", ("c", "read"))) is None
    assert ev.role_count() == 1 and ev.check(u, "c", "read") and not ev.check(u, "b", "read")


def test_unknown_roles_are_skipped_and_admin_explains_its_wildcard():
    ev = q.RbacEvaluator([role("admin", ("*", "*"))])
    assert ev.check(q.User("u").with_role("ghost"), "r", "a") is False
    admin = q.User("u").with_role("ghost").with_role("admin")
    assert ev.check(admin, "any", "thing")
    assert ev.explain(admin, "any", "thing") == {"allowed": True, "matching_permission": "*:*", "role_source": "admin"}


def test_application_checks_and_the_context_winning():
    ev, u = app_setup()
    assert ev.check(u, "app:my-app:agents", "invoke") is False
    assert ev.check_app_permission(u, "my-app", "app:my-app:agents", "invoke") is True
    assert ev.check_app_permission(u, "other-app", "app:my-app:agents", "invoke") is False
    own = u.with_attribute("application_id", "my-app")
    assert ev.check(own, "app:my-app:agents", "invoke") is True
    assert ev.check_with_context(own, "app:my-app:agents", "invoke", {"application_id": "other-app"}) is False
    assert ev.check_with_context(u, "app:my-app:agents", "invoke", {"application_id": "my-app"}) is True
    assert ev.explain(u, "app:my-app:agents", "invoke") == {
        "allowed": False,
        "condition_failures": ["role 'app_admin:my-app' permission app:my-app:*.* matched but conditions failed"],
    }


@pytest.mark.parametrize("context, exc, message, notes", [
    ({1: "x"}, TypeError, "dict keys must be strings", None),
    (["x"], TypeError, "'list' object is not an instance of 'dict'", ["while processing 'context'"]),
    ({"k": object()}, TypeError, "cannot convert Python type 'object' to Quorvel Value", None),
])
def test_context_refusals(context, exc, message, notes):
    ev, u = app_setup()
    with pytest.raises(exc) as e:
        ev.check_with_context(u, "r", "a", context)
    assert str(e.value) == message
    assert getattr(e.value, "__notes__", None) == notes


def test_hierarchy_cycles_diamonds_and_missing_parents():
    ring = q.RbacEvaluator([role("a", ("x", "read"), inherits=["b"]), role("b", ("y", "read"), inherits=["a"])])
    with pytest.raises(RuntimeError) as e:
        ring.validate_hierarchy()
    assert str(e.value) in {
        f"hierarchy validation failed: Circular role inheritance: cycle detected involving role '{n}'" for n in "ab"}
    u = q.User("u").with_role("a")
    assert ring.check(u, "y", "read") and ring.check(u, "x", "read") and not ring.check(u, "z", "read")
    assert ring.explain(u, "z", "read") == {"allowed": False}

    with pytest.raises(RuntimeError, match="involving role 'self'"):
        q.RbacEvaluator([role("self", inherits=["self"])]).validate_hierarchy()
    diamond = q.RbacEvaluator([role("a", inherits=["b", "c"]), role("b", inherits=["d"]), role("c", inherits=["d"]),
                               role("d", ("x", "read"))])
    assert diamond.validate_hierarchy() is None and diamond.check(q.User("u").with_role("a"), "x", "read")
    assert q.RbacEvaluator([role("a", inherits=["missing"])]).validate_hierarchy() is None


def test_a_hundred_thousand_deep_chain_answers():
    depth = 100_000
    roles = [role(f"r{i}", inherits=[f"r{i + 1}"]) for i in range(depth - 1)]
    roles.append(role(f"r{depth - 1}", ("x", "read")))
    ev = q.RbacEvaluator(roles)
    u = q.User("u").with_role("r0")
    assert ev.check(u, "x", "read") and not ev.check(u, "x", "write")
    assert ev.explain(u, "x", "read")["role_source"] == f"r{depth - 1}"
    assert ev.validate_hierarchy() is None
    ev.add_role(role(f"r{depth - 1}", ("x", "read"), inherits=["r0"]))
    with pytest.raises(RuntimeError, match="^hierarchy validation failed: Circular role inheritance"):
        ev.validate_hierarchy()
    assert ev.check(u, "x", "read") and not ev.check(u, "x", "write")


def allow_read_policy():
    return q.AbacEvaluator([q.AbacPolicy("p1", "allow").with_action("read")])


def test_combined_rbac_allows_without_reading_the_context():
    ev = q.RbacEvaluator([role("viewer", ("docs", "read"))])
    u = q.User("u").with_role("viewer")
    d = ev.evaluate_combined(u, "docs", "read", q.AbacEvaluator([]), {1: object()})
    assert (d.allowed, d.reason, d.matched_rule, bool(d)) == (True, "RBAC: allowed", "rbac", True)
    assert repr(d) == 'AccessDecision(allowed=true, reason="RBAC: allowed")'
    assert isinstance(d.evaluation_time_us, int) and d.evaluation_time_us >= 0
    with pytest.raises(TypeError) as e:
        ev.evaluate_combined(u, "docs", "read", q.AbacEvaluator([]), [])
    assert e.value.__notes__ == ["while processing 'context'"]
    with pytest.raises(TypeError) as e:
        ev.evaluate_combined(u, "docs", "read", [], {})
    assert str(e.value) == "'list' object is not an instance of 'AbacEvaluator'"


def test_combined_abac_overrides_a_denial_or_both_deny():
    ev = q.RbacEvaluator()
    u = q.User("u")
    d = ev.evaluate_combined(u, "docs", "read", allow_read_policy(), {})
    assert d.allowed and d.reason == "ABAC override: policy 'p1' matched with effect Allow"
    assert d.matched_rule == "abac:p1"
    d = ev.evaluate_combined(u, "docs", "write", allow_read_policy(), {})
    assert not d and d.matched_rule is None
    assert d.reason == "denied by both RBAC and ABAC: no applicable ABAC policy found, denied by default"
    assert repr(d) == ('AccessDecision(allowed=false, reason="denied by both RBAC and ABAC: no applicable ABAC '
                       'policy found, denied by default")')
    deny = q.AbacEvaluator([q.AbacPolicy("p2", "deny").with_action("read")])
    d = ev.evaluate_combined(u, "docs", "read", deny, {})
    assert not d.allowed and d.matched_rule == "abac:p2" and d.evaluation_time_us >= 0
    with pytest.raises(TypeError, match="^dict keys must be strings$"):
        ev.evaluate_combined(u, "docs", "read", allow_read_policy(), {1: "x"})


def test_combined_abac_sees_the_resource_as_type_and_the_context_over_the_user():
    ev = q.RbacEvaluator()
    policy = (q.AbacPolicy("typed", "allow").with_action("read").with_resource_condition("type", "==", "docs")
              .with_subject_condition("level", ">=", 3))
    abac = q.AbacEvaluator([policy])
    low = q.User("u").with_attribute("level", 1)
    assert not ev.evaluate_combined(low, "docs", "read", abac, {}).allowed
    assert ev.evaluate_combined(low, "docs", "read", abac, {"level": 5}).allowed
    assert not ev.evaluate_combined(low.with_attribute("level", 5), "docs", "read", abac, {"level": 1}).allowed
    assert not ev.evaluate_combined(low, "other", "read", abac, {"level": 5}).allowed


def test_threads_read_while_one_adds_roles():
    ev = q.RbacPolicy.read_write_readonly().evaluator()
    u = q.User("u").with_role("user")
    bad = []
    stop = threading.Event()

    def reader():
        while not stop.is_set():
            for call, expected in ((lambda: ev.check(u, "docs", "read"), True),
                                   (lambda: ev.check(u, "docs", "delete"), False),
                                   (lambda: ev.explain(u, "docs", "write")["role_source"], "user")):
                try:
                    got = call()
                except RuntimeError as e:
                    if str(e) != "Already mutably borrowed":
                        bad.append(repr(e))
                    continue
                if got != expected:
                    bad.append(got)

    def writer():
        for i in range(3000):
            try:
                ev.add_role(role(f"extra{i}", ("x", "read"), inherits=["viewer"]))
            except RuntimeError as e:
                if str(e) != "Already borrowed":
                    bad.append(repr(e))
        stop.set()

    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=reader) for _ in range(8)] + [threading.Thread(target=writer)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
    finally:
        sys.setswitchinterval(old)
        stop.set()
    assert not any(t.is_alive() for t in threads)
    assert bad == []
    assert 3 < ev.role_count() <= 3003
