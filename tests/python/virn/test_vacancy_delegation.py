"""Vacancy designations through the engine and as values, the vacancy
status, and governance delegation records."""
import datetime as dt
import inspect
import json

import pytest

from quorvel import _quorvel as q

EMPTY = '{"org_id":"e","name":"E","departments":[]}'


def instant(text):
    return dt.datetime.fromisoformat(text)


def test_signatures():
    e = q.VirnGovernanceEngine
    assert e.set_vacancy_designation.__text_signature__ == (
        "($self, role_address, acting_occupant, designated_by, expiry_hours=24)")
    assert e.get_vacancy_designation.__text_signature__ == "($self, role_address)"
    assert e.remove_vacancy_designation.__text_signature__ == "($self, role_address)"
    assert e.get_vacancy_status.__text_signature__ == "($self)"
    assert str(inspect.signature(q.VirnVacancyDesignation)) == (
        "(role_address, acting_occupant, designated_by, expiry_hours=24)")
    assert str(inspect.signature(q.VirnDelegationRecord)) == (
        "(delegation_id, delegator, delegate, dimension_scope=None)")


def test_designation_covers_a_vacant_role(acme):
    assert acme.is_role_vacant("D1-R1-R3") is True
    assert acme.set_vacancy_designation("d1-r1-r3", "dev1", "cto") is None
    assert acme.is_role_vacant("D1-R1-R3") is False
    d = acme.get_vacancy_designation("D1-R1-R3")
    assert d.is_active() and (d.role_address, d.acting_occupant, d.designated_by) == ("D1-R1-R3", "dev1", "cto")
    span = instant(d.expires_at) - instant(d.designated_at)
    assert dt.timedelta(hours=24) - dt.timedelta(seconds=5) < span <= dt.timedelta(hours=24)
    assert d.expires_at.endswith("+00:00")
    assert repr(d) == str(d) == "VirnVacancyDesignation(role='D1-R1-R3', acting='dev1', active=true)"
    # Looked up and removed by the text as passed.
    assert acme.get_vacancy_designation("d1-r1-r3") is None
    assert acme.remove_vacancy_designation("d1-r1-r3") is None
    assert acme.get_vacancy_designation("D1-R1-R3") is not None
    acme.remove_vacancy_designation("D1-R1-R3")
    acme.remove_vacancy_designation("D1-R1-R3")
    assert acme.get_vacancy_designation("D1-R1-R3") is None
    assert acme.is_role_vacant("D1-R1-R3") is True


def test_expired_designations_are_kept_but_inactive(acme):
    acme.set_vacancy_designation("D1-R1-R3", "dev1", "cto", expiry_hours=0)
    d = acme.get_vacancy_designation("D1-R1-R3")
    assert d is not None and not d.is_active()
    assert acme.is_role_vacant("D1-R1-R3") is True
    acme.set_vacancy_designation("D1-R1-R3", "m1", "cto", -5)
    assert acme.get_vacancy_designation("D1-R1-R3").acting_occupant == "m1"


@pytest.mark.parametrize(
    "args, error, message",
    [
        (("D1-R1", "dev1", "cto"), RuntimeError,
         "governance: cannot set vacancy designation: role at 'D1-R1' is neither vacant nor suspended"),
        (("D1-R1-R3", "D1-R1-R2", "cto"), RuntimeError,
         "governance: cannot set vacancy designation: acting occupant 'D1-R1-R2' is not a known role"),
        (("D9-R9", "dev1", "cto"), RuntimeError,
         "governance: cannot set vacancy designation: no role found at address 'D9-R9'"),
        (("D1", "dev1", "cto"), ValueError, "Department (D)"),
        (("D1-R1-R3", "dev1", "cto", 2_562_047_788_016), ValueError, "expiry_hours out of range: 2562047788016"),
        (("D1-R1-R3", "dev1", "cto", -2_562_047_788_016), ValueError,
         "expiry_hours out of range: -2562047788016"),
        # Within the span but past the last representable year.
        (("D1-R1-R3", "dev1", "cto", 2_400_000_000), ValueError, "expiry_hours out of range: 2400000000"),
        (("D1-R1-R3", "dev1", "cto", 2 ** 63), OverflowError, ""),
        (("D1-R1-R3", "dev1", "cto", 1.5), TypeError, ""),
        (("D1-R1-R3", "dev1", "cto", None), TypeError, ""),
    ],
)
def test_set_designation_refusals_store_nothing(acme, args, error, message):
    with pytest.raises(error) as e:
        acme.set_vacancy_designation(*args)
    assert str(e.value).startswith(message)
    assert acme.get_vacancy_designation("D1-R1-R3") is None
    assert acme.get_vacancy_designation("D1-R1") is None


def test_far_but_representable_expiry(acme):
    acme.set_vacancy_designation("D1-R1-R3", "dev1", "cto", 2_000_000_000)
    assert acme.get_vacancy_designation("D1-R1-R3").is_active()
    acme.set_vacancy_designation("D1-R1-R3", "dev1", "cto", True)  # a bool is an integer index: one hour
    d = acme.get_vacancy_designation("D1-R1-R3")
    assert instant(d.expires_at) - instant(d.designated_at) <= dt.timedelta(hours=1)


def test_vacancy_status(acme):
    s = acme.get_vacancy_status()
    assert repr(s) == str(s) == "VirnVacancyStatus(total=7, vacant=1, rate=14.3%)"
    assert (s.total_roles, s.vacant_roles, s.vacant_role_ids) == (7, 1, ["dev2"])
    assert s.vacancy_rate == pytest.approx(1 / 7)
    acme.set_vacancy_designation("D1-R1-R3", "dev1", "cto")
    assert acme.get_vacancy_status().vacant_roles == 1  # designations do not change it
    empty = q.VirnGovernanceEngine(EMPTY).get_vacancy_status()
    assert repr(empty) == "VirnVacancyStatus(total=0, vacant=0, rate=0.0%)" and empty.vacant_role_ids == []


def test_vacant_ids_in_address_order():
    roles = [{"id": f"r{i}", "name": f"R{i}", "is_vacant": i in (2, 10)} for i in range(1, 11)]
    org = {"org_id": "o", "name": "O", "departments": [{"id": "d", "name": "D", "head_role_id": "r1",
                                                          "roles": roles}]}
    s = q.VirnGovernanceEngine(json.dumps(org)).get_vacancy_status()
    # D1-R1-R2 before D1-R1-R10, whatever the text order.
    assert s.vacant_role_ids == ["r2", "r10"]
    assert repr(s) == "VirnVacancyStatus(total=10, vacant=2, rate=20.0%)"


def test_designation_value():
    d = q.VirnVacancyDesignation("D1-R1", "head1", "admin")
    assert d.is_active() and repr(d).endswith("active=true)")
    span = instant(d.expires_at) - instant(d.designated_at)
    assert dt.timedelta(hours=24) - dt.timedelta(seconds=5) < span <= dt.timedelta(hours=24)
    gone = q.VirnVacancyDesignation("d1-r1", "head1", "admin", expiry_hours=-1)
    assert not gone.is_active() and repr(gone) == "VirnVacancyDesignation(role='D1-R1', acting='head1', active=false)"
    with pytest.raises(ValueError, match="expiry_hours out of range: 9000000000000"):
        q.VirnVacancyDesignation("D1-R1", "h", "a", 9_000_000_000_000)
    with pytest.raises(ValueError):
        q.VirnVacancyDesignation("", "h", "a")
    with pytest.raises(TypeError):
        q.VirnVacancyDesignation("D1-R1", "h", "a", "24")


def test_delegation_record():
    r = q.VirnDelegationRecord("del-001", "D1-R1", "D1-R2")
    assert repr(r) == str(r) == "VirnDelegationRecord(id='del-001', D1-R1 -> D1-R2, active=true)"
    assert (r.delegation_id, r.delegator, r.delegate, r.dimension_scope, r.revoked, r.is_active) == (
        "del-001", "D1-R1", "D1-R2", None, False, True)
    for name in ("Financial", "DATA_ACCESS", "dataaccess", "temporal", "communication", "operational"):
        assert r.allows_dimension(name), name
    assert not r.allows_dimension("bogus") and not r.allows_dimension("data access")
    scoped = q.VirnDelegationRecord("del-002", "d1-r1", "D1-R2", ["Temporal", "FINANCIAL", "financial", "budget"])
    assert scoped.dimension_scope == ["financial", "temporal"] and scoped.delegator == "D1-R1"
    assert scoped.allows_dimension("temporal") and not scoped.allows_dimension("communication")
    assert q.VirnDelegationRecord("x", "D1-R1", "D1-R2", ("DataAccess", "data-access")).dimension_scope == [
        "data_access"]
    for empty in ([], ["budget"]):
        e = q.VirnDelegationRecord("x", "D1-R1", "D1-R2", empty)
        assert e.dimension_scope == [] and not e.allows_dimension("financial")


def test_delegation_refusals():
    with pytest.raises(ValueError, match="address must contain at least one segment"):
        q.VirnDelegationRecord("x", "", "D1-R2")
    with pytest.raises(ValueError, match="Department"):
        q.VirnDelegationRecord("x", "D1-R1", "D1")
    with pytest.raises(TypeError):
        q.VirnDelegationRecord("x", "D1-R1", "D1-R2", "financial")
    with pytest.raises(TypeError):
        q.VirnDelegationRecord("x", "D1-R1")
