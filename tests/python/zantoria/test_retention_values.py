"""RetentionPolicy, RetentionAction, DataRetentionEnforcer and
ModelRetentionPolicy: windows, printable forms, equality without hashing,
first-match checks beside per-entry listings, and argument ranges."""
import pytest

from quorvel import _quorvel as q

RP, RA = q.RetentionPolicy, q.RetentionAction
U32_MAX = 4294967295
OUT_OF_RANGE = "out of range integral type conversion attempted"


@pytest.mark.parametrize("policy, rep, text, max_days", [
    (RP.indefinite(), "RetentionPolicy.indefinite()", "Indefinite", None),
    (RP.days(1), "RetentionPolicy.days(1)", "1 days", 1),
    (RP.days(0), "RetentionPolicy.days(0)", "0 days", 0),
    (RP.days(U32_MAX), f"RetentionPolicy.days({U32_MAX})", f"{U32_MAX} days", U32_MAX),
    (RP.years(7), "RetentionPolicy.years(7)", "7 years", 2555),
    (RP.years(11767033), "RetentionPolicy.years(11767033)", "11767033 years", 11767033 * 365),
    (RP.years(11767034), "RetentionPolicy.years(11767034)", "11767034 years", U32_MAX),
    (RP.until_consent_revoked(), "RetentionPolicy.until_consent_revoked()", "UntilConsentRevoked", None),
])
def test_policy_forms_and_window(policy, rep, text, max_days):
    assert repr(policy) == rep
    assert str(policy) == text
    assert policy.max_days == max_days


def test_policy_equality_and_no_hash():
    assert RP.days(365) == RP.days(365) and not (RP.days(365) != RP.days(365))
    assert RP.days(365) != RP.years(1)
    assert RP.days(1) != RP.days(2)
    assert RP.indefinite() == RP.indefinite()
    assert RP.indefinite() != RP.until_consent_revoked()
    assert RP.days(1) != "1 days" and not (RP.days(1) == 1)
    for policy in (RP.days(1), RP.indefinite()):
        with pytest.raises(TypeError):
            hash(policy)
        with pytest.raises(TypeError):
            {policy}
    with pytest.raises(TypeError):
        RP.days(1) < RP.days(2)


@pytest.mark.parametrize("make, rep, text", [
    (RA.retain, "RetentionAction.Retain", "Retain"),
    (RA.archive, "RetentionAction.Archive", "Archive"),
    (RA.delete, "RetentionAction.Delete", "Delete"),
    (RA.requires_consent, "RetentionAction.RequiresConsent", "RequiresConsent"),
])
def test_action_forms_and_equality(make, rep, text):
    a = make()
    assert repr(a) == rep and str(a) == text
    assert a == make() and not (a != make())
    with pytest.raises(TypeError):
        hash(a)
    others = [m() for m in (RA.retain, RA.archive, RA.delete, RA.requires_consent) if m is not make]
    assert all(a != o for o in others)
    assert a != text


@pytest.mark.parametrize("cls", [RP, RA])
def test_value_classes_have_no_constructor_and_no_subclass(cls):
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


@pytest.mark.parametrize("n, exc, text", [
    (-1, OverflowError, OUT_OF_RANGE),
    (U32_MAX + 1, OverflowError, OUT_OF_RANGE),
    (2 ** 64, OverflowError, None),  # beyond 64 bits: the interpreter's own text
    ("7", TypeError, None),
    (7.0, TypeError, None),
    (None, TypeError, None),
])
def test_counted_policies_refuse_out_of_range_counts(n, exc, text):
    for make in (RP.days, RP.years):
        with pytest.raises(exc) as info:
            make(n)
        if text is not None:
            assert str(info.value) == text
        assert "while processing 'n'" in info.value.__notes__


def test_counted_policies_take_n_by_keyword():
    assert RP.days(n=3) == RP.days(3)
    assert RP.years(n=2).max_days == 730
    with pytest.raises(TypeError):
        RP.days()
    with pytest.raises(TypeError):
        RP.indefinite(1)


# ---------------------------------------------------------------------------
# DataRetentionEnforcer

def enforcer(*pairs):
    e = q.DataRetentionEnforcer()
    for pattern, policy in pairs:
        assert e.add_policy(pattern, policy) is None
    return e


@pytest.mark.parametrize("policy, age, action", [
    (RP.days(365), 365, "Retain"),
    (RP.days(365), 366, "Delete"),
    (RP.days(0), 0, "Retain"),
    (RP.days(0), 1, "Delete"),
    (RP.years(1), 365, "Retain"),
    (RP.years(1), 366, "Delete"),
    (RP.years(11767034), 0, "Retain"),
    (RP.years(11767034), U32_MAX, "Retain"),
    (RP.indefinite(), U32_MAX, "Retain"),
    (RP.until_consent_revoked(), 0, "RequiresConsent"),
    (RP.until_consent_revoked(), U32_MAX, "RequiresConsent"),
])
def test_check_retention_per_policy(policy, age, action):
    assert str(enforcer(("email", policy)).check_retention("email", age)) == action


def test_first_match_decides_and_the_listing_evaluates_each_entry():
    e = enforcer(("email", RP.days(30)), ("email", RP.indefinite()))
    assert e.check_retention("email", 100) == RA.delete()
    assert e.fields_requiring_action(100) == [("email", RA.delete())]
    assert e.check_retention("Email", 100) == RA.retain()
    assert e.check_retention("phone", 100) == RA.retain()

    e = enforcer(("email", RP.days(10)), ("email", RP.until_consent_revoked()))
    assert e.check_retention("email", 5) == RA.retain()
    assert e.fields_requiring_action(5) == [("email", RA.requires_consent())]
    assert e.fields_requiring_action(11) == [("email", RA.delete()), ("email", RA.requires_consent())]

    e = enforcer(("email", RP.days(30)), ("email", RP.days(30)))
    listed = e.fields_requiring_action(age_days=100)
    assert listed == [("email", RA.delete()), ("email", RA.delete())]
    assert all(type(item) is tuple and type(item[0]) is str for item in listed)
    assert e.fields_requiring_action(30) == []


def test_docstring_example():
    e = enforcer(("email", RP.days(365)), ("ssn", RP.years(7)))
    assert e.check_retention("email", 100) == RA.retain()
    assert e.check_retention("email", 400) == RA.delete()
    assert e.check_retention(field_name="ssn", age_days=2556) == RA.delete()


def test_enforcer_repr_stays_fixed_and_compares_by_identity():
    e = q.DataRetentionEnforcer()
    assert repr(e) == "DataRetentionEnforcer()"
    e.add_policy("email", RP.days(1))
    assert repr(e) == str(e) == "DataRetentionEnforcer()"
    assert e != q.DataRetentionEnforcer() and e == e
    hash(e)


def test_policy_is_copied_when_added():
    e = q.DataRetentionEnforcer()
    p = RP.days(1)
    e.add_policy(field_pattern="x", policy=p)
    del p
    assert e.check_retention("x", 2) == RA.delete()


@pytest.mark.parametrize("call, exc, param, text", [
    (lambda e: e.check_retention("email", -1), OverflowError, "age_days", OUT_OF_RANGE),
    (lambda e: e.check_retention("email", U32_MAX + 1), OverflowError, "age_days", OUT_OF_RANGE),
    (lambda e: e.fields_requiring_action(-1), OverflowError, "age_days", OUT_OF_RANGE),
    (lambda e: e.check_retention("email", "1"), TypeError, "age_days", None),
    (lambda e: e.check_retention(b"email", 1), TypeError, "field_name", None),
    (lambda e: e.add_policy(1, RP.days(1)), TypeError, "field_pattern", None),
    (lambda e: e.add_policy("email", RA.delete()), TypeError, "policy", None),
    (lambda e: e.add_policy("email", None), TypeError, "policy", None),
    (lambda e: e.add_policy("email"), TypeError, None, None),
])
def test_enforcer_argument_refusals_leave_it_unchanged(call, exc, param, text):
    e = enforcer(("email", RP.days(1)))
    with pytest.raises(exc) as info:
        call(e)
    if text is not None:
        assert str(info.value) == text
    if param is not None:
        assert f"while processing '{param}'" in info.value.__notes__
    assert e.fields_requiring_action(2) == [("email", RA.delete())]


def test_enforcer_constructor_takes_no_arguments_and_cannot_be_subclassed():
    with pytest.raises(TypeError):
        q.DataRetentionEnforcer(1)
    with pytest.raises(TypeError):
        q.DataRetentionEnforcer(patterns=[])
    with pytest.raises(TypeError):
        type("Sub", (q.DataRetentionEnforcer,), {})


# ---------------------------------------------------------------------------
# ModelRetentionPolicy

@pytest.mark.parametrize("kwargs, rep", [
    ({}, "ModelRetentionPolicy(max_age_days=None, max_rows=None, archive_to=None)"),
    ({"max_age_days": 30}, "ModelRetentionPolicy(max_age_days=Some(30), max_rows=None, archive_to=None)"),
    ({"max_rows": 2 ** 64 - 1, "archive_to": "old_rows"},
     'ModelRetentionPolicy(max_age_days=None, max_rows=Some(18446744073709551615), archive_to=Some("old_rows"))'),
    ({"archive_to": 'a"b\\c'}, 'ModelRetentionPolicy(max_age_days=None, max_rows=None, archive_to=Some("a\\"b\\\\c"))'),
    ({"max_age_days": None, "max_rows": None, "archive_to": None},
     "ModelRetentionPolicy(max_age_days=None, max_rows=None, archive_to=None)"),
])
def test_model_policy_repr_and_getters(kwargs, rep):
    p = q.ModelRetentionPolicy(**kwargs)
    assert repr(p) == str(p) == rep
    for name in ("max_age_days", "max_rows", "archive_to"):
        assert getattr(p, name) == kwargs.get(name)


def test_model_policy_positional_arguments():
    p = q.ModelRetentionPolicy(0, 0, "")
    assert (p.max_age_days, p.max_rows, p.archive_to) == (0, 0, "")
    with pytest.raises(AttributeError):
        p.max_rows = 1


@pytest.mark.parametrize("kwargs, exc, param, text", [
    ({"max_age_days": -1}, OverflowError, "max_age_days", OUT_OF_RANGE),
    ({"max_age_days": U32_MAX + 1}, OverflowError, "max_age_days", OUT_OF_RANGE),
    ({"max_age_days": 2 ** 63}, OverflowError, "max_age_days", None),
    ({"max_age_days": "30"}, TypeError, "max_age_days", None),
    ({"max_rows": 2 ** 64}, OverflowError, "max_rows", None),
    ({"max_rows": -1}, OverflowError, "max_rows", None),
    ({"max_rows": 1.5}, TypeError, "max_rows", None),
    ({"archive_to": b"t"}, TypeError, "archive_to", None),
    ({"max_age": 1}, TypeError, None, None),
])
def test_model_policy_refusals(kwargs, exc, param, text):
    with pytest.raises(exc) as info:
        q.ModelRetentionPolicy(**kwargs)
    if text is not None:
        assert str(info.value) == text
    if param is not None:
        assert f"while processing '{param}'" in info.value.__notes__
