"""TenantStatus, TenantInfo, EnterpriseTenantContext and TenantRegistry: the
records are values copied in and out of the registry, and the registry's
waits give up the interpreter lock on the shared enterprise runtime."""
import asyncio
import os
import threading

import pytest

from quorvel import _quorvel as q


@pytest.mark.parametrize("obj, signature, doc_start", [
    (q.TenantInfo, "(tenant_id, name)", "Tenant metadata."),
    (q.EnterpriseTenantContext, "(tenant_id, name=None, bypass=False, bypass_reason=None)",
     "Enterprise tenant context for multi-tenancy."),
    (q.TenantRegistry, "()", "In-memory tenant registry."),
    (q.TenantStatus.pending_deletion, "()", "Creates a pending deletion tenant status."),
    (q.TenantInfo.with_metadata, "($self, key, value)", "Add metadata to the tenant."),
    (q.TenantRegistry.register, "($self, tenant_info)",
     "Register a new tenant.\n\nRaises RuntimeError if a tenant with the same ID already exists."),
    (q.TenantRegistry.deactivate, "($self, tenant_id)",
     "Deactivate (remove) a tenant. Returns True if removed, raises on error."),
    (q.EnterpriseTenantContext.is_bypass, "($self)", "Whether tenant isolation is bypassed."),
])
def test_signatures_and_docs(obj, signature, doc_start):
    assert obj.__text_signature__ == signature
    assert obj.__doc__.startswith(doc_start)


def test_status_values_compare_by_variant_only():
    a, b = q.TenantStatus.active(), q.TenantStatus.active()
    assert a is not b and a == b and not (a != b)
    assert q.TenantStatus.suspended() != q.TenantStatus.pending_deletion()
    assert (a == "active") is False and (a != "active") is True
    with pytest.raises(TypeError):
        a < b
    with pytest.raises(TypeError):
        hash(a)
    assert [repr(s) for s in (a, q.TenantStatus.suspended(), q.TenantStatus.pending_deletion())] == [
        "TenantStatus.active", "TenantStatus.suspended", "TenantStatus.pending_deletion"]
    assert str(q.TenantStatus.pending_deletion()) == "pending_deletion"


def test_tenant_info_builders_return_new_records():
    info = q.TenantInfo("t1", "Acme")
    assert repr(info) == 'TenantInfo("t1", "Acme", status=active)'
    assert (info.tenant_id, info.name, info.plan, info.metadata) == ("t1", "Acme", None, {})
    assert info.status == q.TenantStatus.active() and info.status is not info.status
    pro = info.with_plan("enterprise")
    assert pro is not info and pro.plan == "enterprise" and info.plan is None
    one = info.with_metadata("k", 1)
    two = one.with_metadata("k", 2).with_metadata("b", [1, "x"]).with_metadata("a", None)
    assert info.metadata == {} and one.metadata == {"k": 1}
    assert list(two.metadata.items()) == [("a", None), ("b", [1, "x"]), ("k", 2)]
    s = two.with_plan("p").with_status(q.TenantStatus.suspended())
    assert (s.tenant_id, s.name, s.plan, s.metadata) == ("t1", "Acme", "p", two.metadata)
    assert repr(s) == 'TenantInfo("t1", "Acme", status=suspended)'
    assert repr(q.TenantInfo('a"b', "\n")) == r'TenantInfo("a\"b", "\n", status=active)'


@pytest.mark.parametrize("call, exc, message, note", [
    (lambda i: i.with_metadata("k", {1}), TypeError, "cannot convert Python type 'set' to Quorvel Value", None),
    (lambda i: i.with_metadata("k", (1,)), TypeError, "cannot convert Python type 'tuple' to Quorvel Value", None),
    (lambda i: i.with_metadata("k", 2 ** 64), OverflowError, None, None),
    (lambda i: i.with_metadata(1, "v"), TypeError, None, "key"),
    (lambda i: i.with_status("active"), TypeError, "'str' object is not an instance of 'TenantStatus'", "status"),
    (lambda i: i.with_plan(None), TypeError, None, "plan"),
    (lambda i: q.TenantRegistry().register("t1"), TypeError, None, "tenant_info"),
    (lambda i: q.TenantRegistry().get(1), TypeError, None, "tenant_id"),
    (lambda i: q.EnterpriseTenantContext("t", bypass=1), TypeError, None, "bypass"),
    (lambda i: q.EnterpriseTenantContext(None), TypeError, None, "tenant_id"),
])
def test_argument_errors(call, exc, message, note):
    info = q.TenantInfo("t1", "Acme")
    with pytest.raises(exc) as e:
        call(info)
    if message is not None:
        assert str(e.value) == message
    assert getattr(e.value, "__notes__", None) == ([f"while processing '{note}'"] if note else None)
    assert info.metadata == {} and info.plan is None


@pytest.mark.parametrize("kwargs, reason, bypass", [
    ({}, None, False),
    ({"bypass": True}, "bypass enabled", True),
    ({"bypass": True, "bypass_reason": "migration"}, "migration", True),
    ({"bypass_reason": "ignored"}, None, False),
    ({"bypass": False, "bypass_reason": "ignored"}, None, False),
])
def test_tenant_context_keeps_a_reason_only_in_bypass(kwargs, reason, bypass):
    ctx = q.EnterpriseTenantContext("acme-001", **kwargs)
    assert (ctx.tenant_id, ctx.name, ctx.bypass_reason, ctx.is_bypass()) == ("acme-001", None, reason, bypass)
    assert repr(ctx) == f'EnterpriseTenantContext("acme-001", bypass={str(bypass).lower()})'


def test_tenant_context_with_metadata_keeps_the_rest():
    ctx = q.EnterpriseTenantContext("t", "Acme", True, "migration")
    more = ctx.with_metadata("region", "eu")
    assert more is not ctx and more.is_bypass()
    assert (more.tenant_id, more.name, more.bypass_reason) == ("t", "Acme", "migration")
    with pytest.raises(TypeError, match="'set'"):
        ctx.with_metadata("k", {1})


def test_new_registry_is_empty():
    r = q.TenantRegistry()
    assert (r.count(), r.list_all(), r.get("x"), r.is_active("x")) == (0, [], None, False)
    assert repr(r) == "TenantRegistry()"
    with pytest.raises(RuntimeError) as e:
        r.deactivate("x")
    assert str(e.value) == "tenant deactivation failed: Tenant not found: x"


def test_registry_keeps_the_first_record_and_copies_in_and_out():
    r = q.TenantRegistry()
    info = q.TenantInfo("t1", "Acme").with_metadata("k", 1)
    assert r.register(info) is None
    with pytest.raises(RuntimeError) as e:
        r.register(q.TenantInfo("t1", "Other"))
    assert str(e.value) == "tenant registration failed: RBAC policy error: tenant 't1' already exists"
    assert r.count() == 1 and r.get("t1").name == "Acme"
    # Ids compare byte for byte.
    assert r.get("T1") is None
    a, b = r.get("t1"), r.get("t1")
    assert a is not b and repr(a) == repr(b) and a.metadata == {"k": 1}
    a.with_plan("x")
    info.with_status(q.TenantStatus.suspended())
    assert r.get("t1").plan is None and r.is_active("t1")


def test_status_is_read_at_registration_and_deactivate_removes():
    r = q.TenantRegistry()
    r.register(q.TenantInfo("s", "S").with_status(q.TenantStatus.suspended()))
    r.register(q.TenantInfo("p", "P").with_status(q.TenantStatus.pending_deletion()))
    r.register(q.TenantInfo("t1", "Acme"))
    assert [r.is_active(t) for t in ("s", "p", "t1")] == [False, False, True]
    assert r.get("s").status == q.TenantStatus.suspended()
    assert sorted(t.tenant_id for t in r.list_all()) == ["p", "s", "t1"]
    assert r.deactivate("t1") is True
    assert r.get("t1") is None and r.count() == 2
    r.register(q.TenantInfo("t1", "Again"))
    assert r.get("t1").name == "Again"


def test_one_of_many_threads_registers_an_id():
    r = q.TenantRegistry()
    outcomes = []
    start = threading.Barrier(32)

    def register(i):
        start.wait()
        try:
            r.register(q.TenantInfo("t1", f"n{i}"))
            outcomes.append("ok")
        except RuntimeError as e:
            outcomes.append(str(e))

    threads = [threading.Thread(target=register, args=(i,)) for i in range(32)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert outcomes.count("ok") == 1 and len(outcomes) == 32
    assert set(outcomes) - {"ok"} == {"tenant registration failed: RBAC policy error: tenant 't1' already exists"}
    assert r.count() == 1


def test_a_thread_running_an_event_loop_gets_its_answer():
    r = q.TenantRegistry()
    r.register(q.TenantInfo("t1", "Acme"))

    async def lookups():
        await asyncio.sleep(0)
        return r.get("t1").name, r.count(), r.is_active("t1")

    got = []
    t = threading.Thread(target=lambda: got.append(asyncio.run(lookups())))
    t.start()
    t.join(60)
    assert not t.is_alive() and got == [("Acme", 1, True)]


def test_other_threads_run_while_calls_wait():
    # Each call gives up the lock: a Python thread counting meanwhile advances.
    r = q.TenantRegistry()
    stop = threading.Event()
    ticks = []

    def count():
        while not stop.is_set():
            ticks.append(1)

    t = threading.Thread(target=count)
    t.start()
    try:
        for i in range(300):
            r.register(q.TenantInfo(f"t{i}", "n"))
    finally:
        stop.set()
        t.join()
    assert r.count() == 300 and len(r.list_all()) == 300 and ticks


def test_registries_leave_no_threads_behind():
    q.TenantRegistry().count()  # the shared runtime exists from here on

    def threads():
        return len(os.listdir("/proc/self/task"))

    before = threads()
    for i in range(1000):
        r = q.TenantRegistry()
        r.register(q.TenantInfo(f"t{i}", "n"))
        del r
    assert threads() <= before
