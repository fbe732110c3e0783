"""DataClassification, MaskingStrategy, ComplianceTag and
DataClassificationPolicy: printable forms, levels, equality, the
process-independent variant hash, masking and the threshold rule."""
import hashlib
import hmac
import os
import subprocess
import sys

import pytest

from quorvel import _quorvel as q

DC, MS, CT = q.DataClassification, q.MaskingStrategy, q.ComplianceTag

# (constructor, repr, str, index) for every variant of the three enumerations.
VARIANTS = [
    (DC.public, "DataClassification.Public", "Public", 0),
    (DC.internal, "DataClassification.Internal", "Internal", 1),
    (DC.sensitive, "DataClassification.Sensitive", "Sensitive", 2),
    (DC.pii, "DataClassification.PII", "PII", 3),
    (DC.gdpr, "DataClassification.GDPR", "GDPR", 4),
    (DC.highly_confidential, "DataClassification.HighlyConfidential", "HighlyConfidential", 5),
    (MS.none_, "MaskingStrategy.none_", "None", 0),
    (MS.hash, "MaskingStrategy.hash", "Hash", 1),
    (MS.redact, "MaskingStrategy.redact", "Redact", 2),
    (MS.last_four, "MaskingStrategy.last_four", "LastFour", 3),
    (MS.encrypt, "MaskingStrategy.encrypt", "Encrypt", 4),
    (CT.gdpr, "ComplianceTag.GDPR", "GDPR", 0),
    (CT.ccpa, "ComplianceTag.CCPA", "CCPA", 1),
    (CT.hipaa, "ComplianceTag.HIPAA", "HIPAA", 2),
    (CT.soc2, "ComplianceTag.SOC2", "SOC2", 3),
]

# The variant hash of indices 0 to 5, as any process computes it.
INDEX_HASHES = [
    -4800647303603446203, None, None, -176652938616201990, None, None,
]


@pytest.mark.parametrize("make, rep, text, index", VARIANTS, ids=[v[1] for v in VARIANTS])
def test_printable_forms_equality_and_hash(make, rep, text, index):
    a, b = make(), make()
    assert repr(a) == rep
    assert str(a) == text
    assert a == b and not (a != b)
    assert a is not b
    assert hash(a) == hash(b)
    if INDEX_HASHES[index] is not None:
        assert hash(a) == INDEX_HASHES[index]
    assert type(a).__module__ == "builtins"


def test_sensitivity_levels_run_0_to_5():
    makers = [DC.public, DC.internal, DC.sensitive, DC.pii, DC.gdpr, DC.highly_confidential]
    assert [m().sensitivity_level for m in makers] == [0, 1, 2, 3, 4, 5]


def test_distinct_variants_differ_and_foreign_operands_are_unequal():
    assert DC.pii() != DC.gdpr()
    assert not (DC.pii() == DC.gdpr())
    assert DC.pii() != "pii" and not (DC.pii() == "pii")
    assert DC.pii() != 3
    # Same index, other class: equal hashes, never equal values.
    assert hash(DC.public()) == hash(MS.none_()) == hash(CT.gdpr())
    assert DC.public() != MS.none_()
    assert DC.gdpr() != CT.gdpr()
    assert hash(DC.highly_confidential()) != hash(DC.public())


def test_equal_values_are_one_set_element_and_one_dict_key():
    assert len({DC.pii(), DC.pii(), DC.public()}) == 2
    d = {DC.pii(): "first"}
    d[DC.pii()] = "second"
    assert d == {DC.pii(): "second"}
    assert MS.hash() in {MS.hash()}


@pytest.mark.parametrize("op", ["<", "<=", ">", ">="])
def test_ordering_is_refused(op):
    for a, b in [(DC.pii(), DC.gdpr()), (MS.hash(), MS.redact()), (CT.gdpr(), CT.ccpa())]:
        with pytest.raises(TypeError):
            eval(f"a {op} b")


def test_hash_is_the_same_in_a_process_with_another_hash_seed():
    code = ("from quorvel import _quorvel as q; "
            "print(hash(q.DataClassification.public()), hash(q.DataClassification.pii()), "
            "hash(q.ComplianceTag.soc2()), hash(q.MaskingStrategy.encrypt()))")
    here = [hash(DC.public()), hash(DC.pii()), hash(CT.soc2()), hash(MS.encrypt())]
    for seed in ["0", "12345", "random"]:
        env = dict(os.environ, PYTHONHASHSEED=seed)
        out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
        assert [int(x) for x in out.stdout.split()] == here


@pytest.mark.parametrize("cls, make", [(DC, DC.public), (MS, MS.hash), (CT, CT.gdpr)])
def test_no_constructor_no_subclassing_and_static_constructors_take_nothing(cls, make):
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    with pytest.raises(TypeError):
        make(1)
    with pytest.raises(TypeError):
        make(x=1)


def test_values_take_no_attributes():
    v = DC.pii()
    with pytest.raises(AttributeError):
        v.level = 1
    with pytest.raises(AttributeError):
        v.sensitivity_level = 1


# ---------------------------------------------------------------------------
# MaskingStrategy.apply

def sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


def mac(salt, text):
    return hmac.new(salt.encode(), text.encode(), hashlib.sha256).hexdigest()


LONG_SALT = "k" * 100  # longer than the 64-byte block: hashed first


@pytest.mark.parametrize("strategy, value, salt, expected", [
    (MS.hash, "alice", None, "2bd806c97f0e00af1a1fc3328fa763a9269723c8db8fac4f93af71db186d6e90"),
    (MS.hash, "alice", "", "ce3837f76a54a635191b1704ac7672264fc17c3397ff52e7dacfc1ef3603a493"),
    (MS.hash, "alice", "pepper", mac("pepper", "alice")),
    (MS.hash, "alice", LONG_SALT, mac(LONG_SALT, "alice")),
    (MS.hash, "", None, sha("")),
    (MS.hash, "žluťoučký kůň", "sůl", mac("sůl", "žluťoučký kůň")),
    (MS.none_, "alice", "s", "alice"),
    (MS.none_, "", None, ""),
    (MS.redact, "x", None, "[REDACTED]"),
    (MS.redact, "x", "s", "[REDACTED]"),
    (MS.encrypt, "x", None, "[ENCRYPTED]"),
    (MS.encrypt, "another value", "s", "[ENCRYPTED]"),
    (MS.last_four, "12345", None, "*2345"),
    (MS.last_four, "1234", None, "1234"),
    (MS.last_four, "12", "s", "12"),
    (MS.last_four, "", None, ""),
    (MS.last_four, "4111111111111234", None, "************1234"),
    (MS.last_four, "ąčęėįš", None, "**ęėįš"),
    (MS.last_four, "αβγδε", None, "*βγδε"),
    (MS.last_four, "a😀😀😀😀", None, "*😀😀😀😀"),
])
def test_apply(strategy, value, salt, expected):
    got = strategy().apply(value) if salt is None else strategy().apply(value, salt=salt)
    assert got == expected


def test_apply_hash_digest_shape_and_salt_matters():
    unsalted = MS.hash().apply("alice")
    assert len(unsalted) == 64 and unsalted == unsalted.lower()
    assert MS.hash().apply("alice", "") != unsalted
    assert MS.hash().apply("alice", salt=None) == unsalted
    assert MS.hash().apply("alice", "a") != MS.hash().apply("alice", "b")


@pytest.mark.parametrize("args, kwargs, exc, param", [
    ((b"bytes",), {}, TypeError, "value"),
    ((None,), {}, TypeError, "value"),
    (("x", 5), {}, TypeError, "salt"),
    (("x",), {"salt": b"s"}, TypeError, "salt"),
    ((), {}, TypeError, None),
    (("x", "s", "extra"), {}, TypeError, None),
    (("x",), {"pepper": "s"}, TypeError, None),
])
def test_apply_refuses_bad_arguments(args, kwargs, exc, param):
    with pytest.raises(exc) as info:
        MS.hash().apply(*args, **kwargs)
    if param is not None:
        assert f"while processing '{param}'" in getattr(info.value, "__notes__", [])


def test_apply_accepts_keywords():
    assert MS.last_four().apply(value="12345", salt="x") == "*2345"


def test_apply_refuses_unencodable_text():
    with pytest.raises(UnicodeEncodeError):
        MS.none_().apply("\ud800")


# ---------------------------------------------------------------------------
# DataClassificationPolicy

def test_policy_repr_getters_and_masking_rule():
    p = q.DataClassificationPolicy(DC.sensitive(), True)
    assert repr(p) == "DataClassificationPolicy(mask_threshold=Sensitive, audit_access=True)"
    assert str(p) == repr(p)
    assert p.audit_access is True
    assert p.mask_threshold == DC.sensitive()
    assert p.mask_threshold is not p.mask_threshold
    assert [p.sensitivity_requires_masking(m()) for m in
            (DC.public, DC.internal, DC.sensitive, DC.pii, DC.gdpr, DC.highly_confidential)] == \
        [False, False, True, True, True, True]
    assert p.sensitivity_requires_masking(classification=DC.pii()) is True

    d = q.DataClassificationPolicy(mask_threshold=DC.public())
    assert repr(d) == "DataClassificationPolicy(mask_threshold=Public, audit_access=False)"
    assert d.audit_access is False
    assert d.sensitivity_requires_masking(DC.public()) is True


def test_policies_compare_by_identity():
    a = q.DataClassificationPolicy(DC.pii(), False)
    b = q.DataClassificationPolicy(DC.pii(), False)
    assert a != b and a == a
    assert len({a, b}) == 2


@pytest.mark.parametrize("args, kwargs, param", [
    ((), {}, None),
    ((DC.pii(), 1), {}, "audit_access"),
    ((DC.pii(),), {"audit_access": None}, "audit_access"),
    ((MS.hash(),), {}, "mask_threshold"),
    ((None,), {}, "mask_threshold"),
    ((3,), {}, "mask_threshold"),
])
def test_policy_constructor_refusals(args, kwargs, param):
    with pytest.raises(TypeError) as info:
        q.DataClassificationPolicy(*args, **kwargs)
    if param is not None:
        assert f"while processing '{param}'" in getattr(info.value, "__notes__", [])
    if param == "mask_threshold":
        assert "DataClassification" in str(info.value)


def test_policy_accepts_numpy_bool():
    import numpy as np
    assert q.DataClassificationPolicy(DC.pii(), np.bool_(True)).audit_access is True


def test_requires_masking_refuses_other_classes():
    p = q.DataClassificationPolicy(DC.pii())
    with pytest.raises(TypeError) as info:
        p.sensitivity_requires_masking(MS.hash())
    assert "while processing 'classification'" in info.value.__notes__
    with pytest.raises(TypeError):
        p.sensitivity_requires_masking("PII")
