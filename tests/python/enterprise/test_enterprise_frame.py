"""What every enterprise class shares: the order of the area's names, final
types of base object without __dict__ or weak references, text signatures,
argument errors with their notes, and borrow conflicts."""
import datetime
import weakref

import pytest

from quorvel import _quorvel as q

# The area's names in their registration order; the ones built so far are
# checked to appear as one run in this order.
AREA = [
    "Permission", "Role", "User", "RbacEvaluator", "AbacPolicy", "AbacEvaluator", "AuditLogger", "AuditFilter",
    "AccessDecision", "TenantStatus", "TenantInfo", "EnterpriseTenantContext", "TenantRegistry", "RbacPolicy",
    "RbacPolicyBuilder", "RoleBuilder", "SecurityClassification", "EnterpriseContext", "PolicyEngine",
    "ComplianceManager", "TokenManager", "SSOProvider", "AuditEvent", "AuditOutcome", "AuditActor",
    "AuditResource", "app_admin_role", "app_operator_role",
]
BUILT = ["Permission", "Role", "User", "RbacEvaluator", "AbacPolicy", "AbacEvaluator", "AccessDecision",
         "TenantStatus", "TenantInfo", "EnterpriseTenantContext", "TenantRegistry", "RbacPolicy",
         "RbacPolicyBuilder", "RoleBuilder", "SecurityClassification", "EnterpriseContext", "PolicyEngine",
         "ComplianceManager", "app_admin_role", "app_operator_role"]
NOT_CONSTRUCTIBLE = ["RbacPolicy", "RbacPolicyBuilder", "RoleBuilder", "AccessDecision", "TenantStatus",
                     "SecurityClassification"]
# Values compared by ==, and therefore not hashable.
UNHASHABLE = (q.TenantStatus, q.SecurityClassification)


def instances():
    u = q.User("u")
    ev = q.RbacEvaluator()
    return [
        q.Permission("r", "a"), q.Role("r"), u, ev, q.AbacPolicy("p", "allow"), q.AbacEvaluator([]),
        ev.evaluate_combined(u, "r", "a", q.AbacEvaluator([]), {}), q.RbacPolicy.admin_all(),
        q.RbacPolicy.builder(), q.RbacPolicy.builder().role("x"), q.TenantStatus.active(),
        q.TenantInfo("t", "T"), q.EnterpriseTenantContext("t"), q.TenantRegistry(),
        q.SecurityClassification.public(), q.EnterpriseContext(), q.PolicyEngine(), q.ComplianceManager(),
    ]


def test_names_run_in_registration_order():
    present = [n for n in AREA if n in q.__all__]
    assert present == BUILT
    at = [q.__all__.index(n) for n in present]
    assert at == list(range(at[0], at[0] + len(at)))


def test_classes_are_final_builtins_without_dict_or_weakrefs():
    for obj in instances():
        cls = type(obj)
        assert cls.__module__ == "builtins" and cls.__base__ is object
        with pytest.raises(TypeError, match="is not an acceptable base type"):
            type("Sub", (cls,), {})
        with pytest.raises(AttributeError):
            obj.extra = 1
        with pytest.raises(TypeError):
            weakref.ref(obj)
        if isinstance(obj, UNHASHABLE):
            with pytest.raises(TypeError, match="unhashable"):
                hash(obj)
        else:
            assert hash(obj) == object.__hash__(obj)
    for name in NOT_CONSTRUCTIBLE:
        with pytest.raises(TypeError):
            getattr(q, name)()


@pytest.mark.parametrize("obj, signature, doc_start", [
    (q.Permission, "(resource, action)", "A resource/action permission"),
    (q.RbacEvaluator, "(roles=None)", "RBAC (Role-Based Access Control) permission evaluator."),
    (q.AbacEvaluator, '(policies, strategy="first_applicable")', "ABAC policy evaluator."),
    (q.Permission.wildcard, "(resource)", "Creates a wildcard permission (all actions) for a resource."),
    (q.Permission.matches, "($self, resource, action)", "Check if this permission matches"),
    (q.RbacPolicy.builder, "()", "Creates a new RbacPolicyBuilder."),
    (q.RoleBuilder.global_wildcard, "($self)", "Add a global wildcard permission."),
    (q.RbacEvaluator.evaluate_combined, "($self, user, resource, action, abac_evaluator, context)",
     "Evaluate a combined RBAC+ABAC access decision."),
    (q.AbacPolicy.with_subject_condition, "($self, attribute, operator, value)", "Add a subject attribute"),
    (q.app_admin_role, "(app_id)", "Create an application admin role with full access"),
])
def test_signatures_and_docs(obj, signature, doc_start):
    assert obj.__text_signature__ == signature
    assert obj.__doc__.startswith(doc_start)


def test_classes_without_constructor_document_prose_alone():
    assert q.RbacPolicy.__doc__.startswith("RBAC policy bundle wrapping an evaluator.")
    assert q.RoleBuilder.__doc__.startswith("Nested role builder within a RbacPolicyBuilder.")
    assert q.AccessDecision.__text_signature__ is None
    assert q.AccessDecision.allowed.__doc__ is None


@pytest.mark.parametrize("call, message, note", [
    (lambda: q.Role("r").with_permission("docs"), "'str' object is not an instance of 'Permission'", "permission"),
    (lambda: q.Role("r").with_permission(None), "'None' is not an instance of 'Permission'", "permission"),
    (lambda: q.Permission(1, "a"), "'int' object is not an instance of 'str'", "resource"),
    (lambda: q.User(None), "'None' is not an instance of 'str'", "user_id"),
    (lambda: q.RbacEvaluator().check(q.Role("u"), "r", "a"), "'Role' object is not an instance of 'User'", "user"),
    (lambda: q.AbacEvaluator([q.Permission("r", "a")]), "'Permission' object is not an instance of 'AbacPolicy'",
     "policies"),
    (lambda: q.RbacEvaluator(["x"]), "'str' object is not an instance of 'Role'", "roles"),
])
def test_argument_errors_name_the_parameter(call, message, note):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == message
    assert e.value.__notes__ == [f"while processing '{note}'"]


@pytest.mark.parametrize("call, note", [
    (lambda: q.RbacEvaluator("ab"), "roles"),
    (lambda: q.AbacEvaluator("ab"), "policies"),
    (lambda: q.RbacEvaluator(5), "roles"),
    (lambda: q.AbacEvaluator({q.AbacPolicy("p", "allow")}), "policies"),
])
def test_a_str_or_non_sequence_is_refused_for_a_sequence(call, note):
    with pytest.raises(TypeError) as e:
        call()
    assert e.value.__notes__ == [f"while processing '{note}'"]


def test_a_sequence_other_than_a_list_is_read():
    assert q.RbacEvaluator((q.Role("a"), q.Role("b"))).role_count() == 2
    assert q.AbacEvaluator((q.AbacPolicy("p", "allow"),)).policy_count() == 1


def test_a_write_while_the_object_is_read_is_refused_and_leaves_it_as_it_was():
    ev = q.RbacEvaluator([q.Role("viewer")])
    seen = []

    class Stamp(datetime.date):
        # Runs while evaluate_combined holds its read of `ev`.
        def isoformat(self):
            try:
                ev.add_role(q.Role("sneaked"))
            except RuntimeError as e:
                seen.append(str(e))
            return "2026-01-01"

    d = ev.evaluate_combined(q.User("u"), "r", "a", q.AbacEvaluator([]), {"when": Stamp(2026, 1, 1)})
    assert seen == ["Already borrowed"] and not d.allowed
    assert ev.role_count() == 1
    # The borrow is let go once the call returns.
    ev.add_role(q.Role("later"))
    assert ev.role_count() == 2
