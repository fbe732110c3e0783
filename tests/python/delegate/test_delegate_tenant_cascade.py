"""The tenant-scoped cascade: tenant scopes, the three edge checks in their
fixed order with their exact texts, and the approval of an accepted edge."""

import pytest

from quorvel import _quorvel as q

import delegate_spine_data as spine

T = q.DelegateTenantScope
ACME = T.tenant("acme")


def scope(domain="finance", operations=("pay", "refund"), cap=None):
    return q.DelegateDelegationScope.from_dict(
        {"domain": domain, "operations": list(operations), "max_financial_cents": cap})


def env(cents):
    return q.DelegateVirnConstraintEnvelope.from_dict(spine.envelope(cents))


PARENT = scope(cap=100)
CHILD = scope(operations=["pay"], cap=100)


def cascade_for(tenant=ACME):
    return q.DelegateTenantScopedCascade(tenant)


def test_tenant_scopes():
    cases = [
        (T.tenant("acme"), False, "acme", 'DelegateTenantScope(tenant="acme")'),
        (T.tenant(""), False, "", 'DelegateTenantScope(tenant="")'),
        (T.tenant(" Acme "), False, " Acme ", 'DelegateTenantScope(tenant=" Acme ")'),
        (T.tenant('a"b\\c\n'), False, 'a"b\\c\n', 'DelegateTenantScope(tenant="a\\"b\\\\c\\n")'),
        (T.global_(), True, None, "DelegateTenantScope(global)"),
    ]
    for made, is_global, tenant_id, shown in cases:
        assert made.is_global() is is_global
        assert made.tenant_id() == tenant_id
        assert repr(made) == shown
        assert repr(q.DelegateTenantScopedCascade(made)) == shown.replace("DelegateTenantScope(",
                                                                          "DelegateTenantScopedCascade(")
    assert T.tenant(tenant_id="x").tenant_id() == "x"


def test_tenant_isolation_is_decided_before_scopes_and_envelopes():
    widening = scope(domain="x")
    cases = [
        (ACME, T.tenant("beta"), 'tenant isolation violated: parent tenant Some("acme") != child tenant Some("beta")'),
        (ACME, T.global_(), 'tenant isolation violated: parent tenant Some("acme") != child tenant None'),
        (ACME, T.tenant("Acme"), 'tenant isolation violated: parent tenant Some("acme") != child tenant Some("Acme")'),
        (ACME, T.tenant(""), 'tenant isolation violated: parent tenant Some("acme") != child tenant Some("")'),
        (T.global_(), T.tenant("a"), 'tenant isolation violated: parent tenant None != child tenant Some("a")'),
        (T.tenant(""), T.global_(), 'tenant isolation violated: parent tenant Some("") != child tenant None'),
    ]
    for bound, child_tenant, message in cases:
        # The scope and the envelope would each fail too.
        for child, child_env in ((CHILD, env(100)), (widening, env(900))):
            with pytest.raises(q.DelegateTenantIsolationError) as caught:
                cascade_for(bound).cascade_child(PARENT, child, env(100), child_env, child_tenant)
            assert str(caught.value) == message
            assert isinstance(caught.value, q.DelegateCascadeError)


@pytest.mark.parametrize("parent,child,accepted", [
    (scope(cap=100), scope(cap=100), True),
    (scope(cap=100), scope(cap=99), True),
    (scope(cap=None), scope(cap=100), True),
    (scope(cap=None), scope(cap=None), True),
    (scope(cap=100), scope(cap=101), False),
    (scope(cap=100), scope(cap=None), False),
    (scope(operations=["pay"]), scope(operations=["pay", "refund"]), False),
    (scope(operations=[]), scope(operations=["pay"]), False),
    (scope(operations=["pay"]), scope(operations=[]), True),
    (scope(), scope(domain="x"), False),
    (scope(), scope(domain="Finance"), False),
])
def test_the_child_scope_must_lie_within_the_parent(parent, child, accepted):
    cascade = cascade_for()
    if accepted:
        assert cascade.cascade_child(parent, child, env(100), env(100), ACME)
        return
    with pytest.raises(q.DelegateCascadeWideningError) as caught:
        # The envelope would fail too: the scope is decided first.
        cascade.cascade_child(parent, child, env(100), env(900), ACME)
    domain = child.to_dict()["domain"]
    assert str(caught.value) == f"cascade widening: child scope is not a subset of parent (domain={domain})"


def test_the_child_envelope_must_not_widen_the_parent():
    with pytest.raises(q.DelegateTighteningError) as caught:
        cascade_for().cascade_child(PARENT, CHILD, env(100), env(101), ACME)
    assert str(caught.value) == "monotonic tightening violated: max_transaction_cents: child 101 > parent 100"
    assert isinstance(caught.value, q.DelegateCascadeError)
    assert cascade_for().cascade_child(PARENT, CHILD, env(100), env(99), ACME)


def test_an_accepted_edge_is_a_truthy_approval():
    approval = cascade_for().cascade_child(PARENT, CHILD, env(100), env(100), ACME)
    assert bool(approval) is True
    assert (approval.tenant, approval.child_domain) == ("acme", "finance")
    assert repr(approval) == 'DelegateCascadeApproval(tenant=Some("acme"), child_domain="finance")'

    unscoped = cascade_for(T.global_()).cascade_child(
        parent=PARENT, child=CHILD, parent_env=env(100), child_env=env(100), child_tenant=T.global_())
    assert bool(unscoped) is True
    assert unscoped.tenant is None
    assert repr(unscoped) == 'DelegateCascadeApproval(tenant=None, child_domain="finance")'

    empty = cascade_for(T.tenant("")).cascade_child(PARENT, CHILD, env(100), env(100), T.tenant(""))
    assert empty.tenant == ""
    quoted = q.DelegateTenantScopedCascade(T.tenant('t"1')).cascade_child(
        scope(domain="d\\x"), scope(domain="d\\x"), env(1), env(1), T.tenant('t"1'))
    assert repr(quoted) == 'DelegateCascadeApproval(tenant=Some("t\\"1"), child_domain="d\\\\x")'
    for name in ("tenant", "child_domain"):
        with pytest.raises(AttributeError):
            setattr(approval, name, "x")


def test_the_cascade_copies_its_tenant():
    bound = T.tenant("acme")
    cascade = q.DelegateTenantScopedCascade(tenant=bound)
    got = cascade.tenant()
    assert got is not bound and got is not cascade.tenant()
    assert (got.is_global(), got.tenant_id()) == (False, "acme")
    assert cascade_for(T.global_()).tenant().is_global()


def test_argument_errors_name_the_first_wrong_argument():
    def notes(caught):
        return getattr(caught.value, "__notes__", [])

    with pytest.raises(TypeError) as caught:
        q.DelegateTenantScopedCascade("acme")
    assert "while processing 'tenant'" in notes(caught)
    assert "DelegateTenantScope" in str(caught.value)
    with pytest.raises(TypeError):
        q.DelegateTenantScopedCascade()
    with pytest.raises(TypeError) as caught:
        T.tenant(1)
    assert "while processing 'tenant_id'" in notes(caught)
    with pytest.raises(TypeError):
        T.global_("x")

    good = [PARENT, CHILD, env(100), env(100), ACME]
    names = ["parent", "child", "parent_env", "child_env", "child_tenant"]
    for at in range(5):
        args = list(good)
        # The wrong value here, and a wrong one after it that is not named.
        args[at] = "not it"
        if at < 4:
            args[4] = "also wrong"
        with pytest.raises(TypeError) as caught:
            cascade_for().cascade_child(*args)
        assert f"while processing '{names[at]}'" in notes(caught)
    # A scope where an envelope belongs is the wrong class too.
    with pytest.raises(TypeError) as caught:
        cascade_for().cascade_child(PARENT, CHILD, PARENT, env(100), ACME)
    assert "while processing 'parent_env'" in notes(caught)
    with pytest.raises(TypeError):
        cascade_for().cascade_child(PARENT, CHILD, env(100), env(100))


def test_class_shapes():
    assert T.__doc__.startswith("The cascade's tenant scope key (Option A; the M-1 typed-enum guard).")
    assert T.global_.__doc__.startswith("The explicit unscoped / global scope \u2014 NO tenant boundary.")
    assert "never an implicit default" in T.global_.__doc__
    assert T.global_.__text_signature__ == "()"
    assert T.tenant.__text_signature__ == "(tenant_id)"
    assert 'tenant("") is a concrete tenant' in T.tenant.__doc__
    assert T.tenant_id.__text_signature__ == "($self)"
    cascade = q.DelegateTenantScopedCascade
    assert cascade.__text_signature__ == "(tenant)"
    assert cascade.__doc__.startswith("A delegation cascade scoped to a single tenant (OPAQUE authority anchor).")
    assert cascade.tenant.__text_signature__ == "($self)"
    assert cascade.cascade_child.__text_signature__ == (
        "($self, parent, child, parent_env, child_env, child_tenant)")
    assert q.DelegateCascadeApproval.__doc__.startswith("Proof that a cascade edge was accepted")
    assert q.DelegateCascadeApproval.tenant.__doc__ == (
        "The tenant boundary this edge was validated under (`None` = global).")
    assert q.DelegateCascadeApproval.child_domain.__doc__ == "The child delegation-scope domain that was accepted."
    for cls in (T, q.DelegateCascadeApproval):
        with pytest.raises(TypeError):
            cls()
    for cls in (T, cascade, q.DelegateCascadeApproval):
        assert cls.__module__ == "builtins"
        assert not hasattr(cls, "from_dict") and not hasattr(cls, "from_json")
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
