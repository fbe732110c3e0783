"""Clearances granted and revoked, and role and task envelopes set and
deleted, through the engine."""
import json

import pytest

from quorvel import _quorvel as q
from virn_envelopes import envelope, operational, role_envelope, task_envelope


def test_grant_by_address_any_case_and_context(acme):
    acme.grant_clearance("D1-R1", "SECRET")
    assert acme.get_context("D1-R1", "pseudo").has_clearance_for("restricted") is False
    assert acme.get_context("D1-R1", "delegated").has_clearance_for("secret") is True
    assert acme.get_context("D1-R1", "delegated").has_clearance_for("top_secret") is False
    acme.grant_clearance("cto", "TopSecret")
    assert acme.get_context("D1-R1", "delegated").has_clearance_for("top_secret") is True
    acme.revoke_clearance("D1-R1")
    assert acme.get_context("D1-R1", "delegated").has_clearance_for("restricted") is False
    acme.revoke_clearance("cto")  # nothing left to revoke


def test_compartments(acme):
    acme.grant_clearance("D1-R1-R2", "confidential", compartments=["b", "a", "b"])
    ctx = acme.get_context("D1-R1-R2", "delegated")
    assert ctx.has_compartment("a") and ctx.has_compartment("b") and not ctx.has_compartment("c")
    acme.grant_clearance("dev1", "confidential", [])
    assert not acme.get_context("D1-R1-R2", "delegated").has_compartment("a")


@pytest.mark.parametrize("args,kwargs,error,message", [
    (("D1-R1", "SECRET"), {"compartments": "ab"}, TypeError, "Can't extract `str` to `Vec`"),
    (("D1-R1", "bogus"), {"compartments": "ab"}, TypeError, "Can't extract `str` to `Vec`"),
    (("D1-R1", " secret"), {}, ValueError, "unknown classification level: ' secret'"),
    (("nobody", "secret"), {"compartments": ["x"]}, RuntimeError, "role not found: 'nobody'"),
    (("nobody", "secret"), {}, RuntimeError, "role not found: 'nobody'"),
    (("D1-R1", "secret"), {"compartments": [1]}, TypeError, None),
])
def test_grant_refusals(acme, args, kwargs, error, message):
    with pytest.raises(error) as e:
        acme.grant_clearance(*args, **kwargs)
    if message is not None:
        assert str(e.value) == message


def test_revoke_unknown_role(acme):
    with pytest.raises(RuntimeError) as e:
        acme.revoke_clearance("nobody")
    assert str(e.value) == "role not found: 'nobody'"


def test_set_role_envelope_checks(acme):
    for text in ["{", role_envelope() + " {}"]:
        with pytest.raises(ValueError) as e:
            acme.set_role_envelope(text)
        assert str(e.value).startswith("invalid role envelope JSON: ")
    acme.set_role_envelope(role_envelope(envelope(operational=operational(["read"]))))
    # A child may not widen its ancestor; the earlier envelope stays.
    acme.set_role_envelope(role_envelope(envelope(operational=operational(["read"])), address="D1-R1-R2"))
    with pytest.raises(RuntimeError) as e:
        acme.set_role_envelope(role_envelope(envelope(operational=operational(["read", "write"])),
                                             address="D1-R1-R2", version=2))
    assert "widens ancestor D1-R1" in str(e.value)
    assert acme.get_role_envelope("D1-R1-R2").version == 1
    with pytest.raises(RuntimeError) as e:
        acme.set_role_envelope(role_envelope(address="D9-R9"))
    assert "role not found" in str(e.value)


def test_task_envelopes(acme):
    acme.set_role_envelope(role_envelope(envelope(operational=operational(["read", "write"]))))
    acme.set_task_envelope(task_envelope("t1", envelope(operational=operational(["read"]))))
    narrowed = json.loads(acme.compute_envelope("D1-R1", "t1").to_json())["envelope"]
    assert narrowed["dimensions"]["operational"]["allowed_operations"] == ["read"]
    acme.delete_task_envelope("t1")
    acme.delete_task_envelope("never-set")
    assert json.loads(acme.compute_envelope("D1-R1", "t1").to_json())["envelope"]["dimensions"]["operational"][
        "allowed_operations"] == ["read", "write"]
    with pytest.raises(ValueError) as e:
        acme.set_task_envelope("[1]")
    assert str(e.value).startswith("invalid task envelope JSON: ")
    with pytest.raises(RuntimeError) as e:
        acme.set_task_envelope(task_envelope("t2", envelope(operational=operational(["read", "write", "drop"]))))
    assert "task t2 widens role D1-R1" in str(e.value)


def test_full_task_store_refuses_a_new_key(acme):
    # The store holds 10,000 keys; a new one is refused, never made room for.
    for i in range(10000):
        acme.set_task_envelope(task_envelope(f"t{i}"))
    with pytest.raises(RuntimeError) as e:
        acme.set_task_envelope(task_envelope("one-more"))
    assert str(e.value) == "store capacity exceeded: 10001 items (max 10000)"
    acme.set_task_envelope(task_envelope("t0"))  # re-saving a stored key still works


def test_full_clearance_store_refuses_a_new_role():
    # 21 departments of 480 roles (a parent holds at most 500): 10,080 roles.
    departments = [{"id": f"d{d}", "name": f"D{d}", "head_role_id": f"r{d}-0",
                    "roles": [{"id": f"r{d}-{i}", "name": f"R{d}-{i}"} for i in range(480)]} for d in range(21)]
    engine = q.VirnGovernanceEngine(json.dumps({"org_id": "big", "name": "Big", "departments": departments}))
    ids = [f"r{d}-{i}" for d in range(21) for i in range(480)]
    for role_id in ids[:10000]:
        engine.grant_clearance(role_id, "secret")
    with pytest.raises(RuntimeError) as e:
        engine.grant_clearance(ids[10000], "secret", compartments=["x"])
    assert str(e.value) == "store capacity exceeded: 10001 items (max 10000)"
    with pytest.raises(RuntimeError):
        engine.grant_clearance(ids[10001], "secret")
    # The clearances already granted are all still there, and can be replaced.
    engine.grant_clearance(ids[0], "top_secret")
    first = engine.get_node_by_role_id(ids[0]).address
    assert engine.get_context(first, "delegated").has_clearance_for("top_secret")
