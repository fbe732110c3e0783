"""OrchDiagnosisCategory, OrchRecoveryStrategy and OrchDiagnosis."""
import pytest

from quorvel import _quorvel as q

CATEGORIES = ["transient", "permanent", "resource", "dependency", "configuration"]
STRATEGIES = ["retry", "replace", "skip", "restructure", "abort"]


@pytest.mark.parametrize(
    "cls, names, noun",
    [(q.OrchDiagnosisCategory, CATEGORIES, "diagnosis category"), (q.OrchRecoveryStrategy, STRATEGIES, "recovery strategy")],
)
def test_enumerations(cls, names, noun):
    for name in names:
        for spelling in (name, name.upper(), name.capitalize()):
            v = cls(spelling)
            assert (v.name, str(v), repr(v)) == (name, name, f"{cls.__name__}('{name}')")
    for bad in (names[0] + " ", "", "bogus", names[0][:-1]):
        with pytest.raises(ValueError) as info:
            cls(bad)
        assert str(info.value) == f"unknown {noun}: '{bad}'"
    with pytest.raises(TypeError) as info:
        cls(1)
    assert "while processing 'name'" in info.value.__notes__
    assert cls(names[0]) != cls(names[0])
    with pytest.raises(AttributeError):
        cls(names[0]).name = names[1]


def test_diagnosis_fields():
    d = q.OrchDiagnosis("Resource", "disk full", "RETRY", True)
    assert (d.category.name, d.root_cause, d.suggested_strategy.name, d.retryable, d.context) == (
        "resource", "disk full", "retry", True, "{}")
    assert repr(d) == "OrchDiagnosis(resource, retryable=true)"
    assert d.category is not d.category
    assert repr(q.OrchDiagnosis("transient", "", "abort", False, None)) == "OrchDiagnosis(transient, retryable=false)"


@pytest.mark.parametrize(
    "context, text",
    [
        ('{"a": 1}', '{"a":1}'),
        ('{"b": 1, "a": [true, null]}', '{"a":[true,null],"b":1}'),
        ("42", "42"),
        ('"x"', '"x"'),
        ("null", "null"),
        (" [1.5] ", "[1.5]"),
    ],
)
def test_diagnosis_context(context, text):
    assert q.OrchDiagnosis("transient", "r", "retry", False, context).context == text


@pytest.mark.parametrize(
    "args, exc, message",
    [
        (("bogus", "r", "bogus", True), ValueError, "unknown diagnosis category: 'bogus'"),
        (("transient", "r", "bogus", True), ValueError, "unknown recovery strategy: 'bogus'"),
        (("transient", "r", "retry", True, "not json"), ValueError, "invalid JSON: "),
        (("transient", "r", "retry", True, "{} x"), ValueError, "invalid JSON: trailing characters"),
        ((q.OrchDiagnosisCategory("transient"), "r", "retry", True), TypeError, None),
        (("transient", None, "retry", True), TypeError, None),
        (("transient", "r", "retry", 1), TypeError, None),
        (("transient", "r", "retry", True, {"a": 1}), TypeError, None),
        (("bogus", "r", "retry", "yes"), TypeError, None),
    ],
)
def test_diagnosis_refusals(args, exc, message):
    with pytest.raises(exc) as info:
        q.OrchDiagnosis(*args)
    if message is not None:
        assert str(info.value).startswith(message)
