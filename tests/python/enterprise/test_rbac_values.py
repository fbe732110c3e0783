"""Permission, Role and User as values, the application roles, RbacPolicy and
its single-use builders."""
import pytest

from quorvel import _quorvel as q


def test_reprs_quote_their_texts():
    assert repr(q.Permission.global_wildcard()) == 'Permission("*", "*")'
    assert repr(q.Permission("a\"b\\", "x\ny")) == r'Permission("a\"b\\", "x\ny")'
    assert repr(q.Role("r")) == 'Role("r", permissions=0, inherits=0)'
    assert repr(q.User("u")) == 'User("u", roles=0)'
    assert repr(q.User("tab\there\u00a0")) == r'User("tab\there\u{a0}", roles=0)'
    assert repr(q.Role("")) == 'Role("", permissions=0, inherits=0)'
    assert q.Role("r").name == "r" and q.User("u").user_id == "u"
    assert q.Permission(resource="r", action="a").matches(resource="r", action="a")


@pytest.mark.parametrize("pattern, resource, action, matches", [
    ("app:x:*", "app:x:agents", "read", True),
    ("app:x:*", "app:x:a:b", "read", True),
    ("app:x:*", "app:x:*", "read", True),
    ("app:x:*", "app:x", "read", False),
    ("app:x:*", "app:x:", "read", False),
    ("docs", "Docs", "read", False),
    ("docs*", "docs1", "read", False),
    ("docs*", "docs*", "read", True),
    ("*", "anything", "read", True),
    (":*", ":a", "read", True),
    ("", "", "read", True),
    ("", "x", "read", False),
])
def test_resource_patterns(pattern, resource, action, matches):
    assert q.Permission(pattern, "read").matches(resource, action) is matches


def test_wildcard_covers_every_action_of_its_resource_only():
    p = q.Permission.wildcard("docs")
    assert repr(p) == 'Permission("docs", "*")'
    assert p.matches("docs", "delete") and not p.matches("docs2", "read")
    assert not q.Permission("docs", "read").matches("docs", "write")


def test_role_and_user_methods_return_new_objects():
    base = q.Role("r")
    described = base.with_description("d")
    twice = base.inherits("p").inherits("p")
    perm = q.Permission("docs", "read")
    one = base.with_permission(perm).with_permission(q.Permission("docs", "read"))
    assert repr(base) == 'Role("r", permissions=0, inherits=0)'
    assert described is not base
    assert repr(twice) == 'Role("r", permissions=0, inherits=2)'
    assert repr(one) == 'Role("r", permissions=1, inherits=0)'
    assert repr(one.with_permission(q.Permission("docs", "write"))) == 'Role("r", permissions=2, inherits=0)'

    u = q.User("u")
    assert repr(u.with_role("a").with_role("a")) == 'User("u", roles=2)' and repr(u) == 'User("u", roles=0)'
    assert repr(u.with_direct_permission(perm).with_direct_permission(perm)) == 'User("u", roles=0)'


def test_a_later_attribute_replaces_the_earlier_and_conditions_see_it():
    ev = q.RbacEvaluator([q.app_admin_role("a")])
    u = q.User("u").with_role("app_admin:a")
    assert not ev.check(u.with_attribute("application_id", "b"), "app:a:x", "read")
    assert ev.check(u.with_attribute("application_id", "b").with_attribute("application_id", "a"), "app:a:x", "r")
    with pytest.raises(TypeError, match="^cannot convert Python type 'object' to Quorvel Value$"):
        u.with_attribute("k", object())
    with pytest.raises(OverflowError):
        u.with_attribute("k", 2 ** 64)
    with pytest.raises(TypeError) as e:
        u.with_attribute(1, "v")
    assert e.value.__notes__ == ["while processing 'key'"]


def test_a_role_keeps_the_first_permission_of_a_pair():
    # The application role's pair carries its condition; the same pair
    # added again without one does not replace it.
    role = q.app_admin_role("x").with_permission(q.Permission("app:x:*", "*"))
    assert repr(role) == 'Role("app_admin:x", permissions=1, inherits=0)'
    ev = q.RbacEvaluator([role])
    u = q.User("u").with_role("app_admin:x")
    assert not ev.check(u, "app:x:a", "read")
    assert ev.check_app_permission(u, "x", "app:x:a", "read")
    direct = q.User("u").with_direct_permission(q.Permission("docs", "read"))
    assert ev.explain(direct, "docs", "read") == {"allowed": True, "matching_permission": "docs:read"}


def test_application_roles():
    admin = q.app_admin_role("my-app")
    assert repr(admin) == 'Role("app_admin:my-app", permissions=1, inherits=0)'
    op = q.app_operator_role(app_id="a_1")
    assert repr(op) == 'Role("app_operator:a_1", permissions=2, inherits=0)'
    ev = q.RbacEvaluator([op])
    u = q.User("u").with_role("app_operator:a_1")
    for action, allowed in (("invoke", True), ("list", True), ("delete", False)):
        assert ev.check_app_permission(u, "a_1", "app:a_1:agents", action) is allowed
    assert q.app_admin_role("A-9").name == "app_admin:A-9"


@pytest.mark.parametrize("app_id, message", [
    ("", "invalid app_id: app_id must not be empty"),
    ("my app", 'invalid app_id: app_id "my app" contains invalid characters; only alphanumeric, dashes, and '
               "underscores are allowed"),
    ('a"\n', 'invalid app_id: app_id "a\\"\\n" contains invalid characters; only alphanumeric, dashes, and '
             "underscores are allowed"),
])
def test_application_role_ids_are_checked(app_id, message):
    for make in (q.app_admin_role, q.app_operator_role):
        with pytest.raises(ValueError) as e:
            make(app_id)
        assert str(e.value) == message


def test_presets():
    rw = q.RbacPolicy.read_write_readonly()
    assert repr(rw) == "RbacPolicy(roles=3)" and repr(q.RbacPolicy.admin_all()) == "RbacPolicy(roles=1)"
    ev = rw.evaluator()
    u = q.User("u").with_role("user")
    assert ev.check(u, "docs", "read") and ev.check(u, "docs", "write") and not ev.check(u, "docs", "delete")
    assert ev.explain(u, "docs", "read") == {"allowed": True, "matching_permission": "*:read", "role_source": "viewer"}
    admin = q.RbacPolicy.admin_all().evaluator()
    assert admin.check(q.User("a").with_role("admin"), "anything", "anything")


def test_each_evaluator_of_a_policy_is_its_own():
    policy = q.RbacPolicy.read_write_readonly()
    first, second = policy.evaluator(), policy.evaluator()
    first.add_role(q.Role("extra"))
    assert first.role_count() == 4 and second.role_count() == 3 and repr(policy) == "RbacPolicy(roles=3)"


def test_builders_are_single_use_and_the_chain_builds():
    b = q.RbacPolicy.builder()
    assert repr(b) == "RbacPolicyBuilder(active)"
    rb = b.role("x")
    assert repr(b) == "RbacPolicyBuilder(consumed)" and repr(rb) == "RoleBuilder(active)"
    for call in (b.build, lambda: b.role("y"), lambda: b.add_role(q.Role("z"))):
        with pytest.raises(RuntimeError, match="^RbacPolicyBuilder already consumed$"):
            call()
    nxt = rb.global_wildcard()
    assert repr(rb) == "RoleBuilder(consumed)"
    with pytest.raises(RuntimeError, match="^RoleBuilder already consumed$"):
        rb.done()
    policy = nxt.done().build()
    assert repr(policy) == "RbacPolicy(roles=1)"
    assert policy.evaluator().check(q.User("u").with_role("x"), "any", "thing")

    chained = (q.RbacPolicy.builder()
               .role("viewer").description("v").permission("docs", "read").permission("docs", "read").done()
               .role("editor").wildcard_permission("docs").inherits("viewer").inherits("viewer").done()
               .build())
    ev = chained.evaluator()
    assert ev.role_count() == 2
    assert ev.check(q.User("u").with_role("editor"), "docs", "delete")
    assert not ev.check(q.User("u").with_role("viewer"), "docs", "write")


def test_a_wrong_argument_leaves_a_builder_open():
    b = q.RbacPolicy.builder()
    with pytest.raises(TypeError) as e:
        b.role(1)
    assert e.value.__notes__ == ["while processing 'name'"]
    assert b.add_role(q.Role("pre")) is None and repr(b) == "RbacPolicyBuilder(active)"
    rb = b.role("x")
    with pytest.raises(TypeError):
        rb.permission("docs", None)
    assert repr(rb) == "RoleBuilder(active)"
    policy = rb.permission("docs", "read").done().build()
    assert repr(policy) == "RbacPolicy(roles=2)"


def test_repeated_names_and_unknown_parents_are_accepted_by_the_builder():
    role_a = q.Role("a").with_permission(q.Permission("x", "read"))
    role_b = q.Role("a").with_permission(q.Permission("y", "read")).inherits("nowhere")
    b = q.RbacPolicy.builder()
    b.add_role(role_a)
    b.add_role(role_b)
    policy = b.build()
    assert repr(policy) == "RbacPolicy(roles=1)"
    ev = policy.evaluator()
    u = q.User("u").with_role("a")
    assert ev.check(u, "y", "read") and not ev.check(u, "x", "read")
