"""ValidationLayer: its rules and their messages, the pattern language,
custom callables (consumed exceptions, wrong results, re-entry into the
layer), argument refusals that leave the layer unchanged, rule counting,
and many threads validating through Python callables at once."""
import numpy
import pytest

from quorvel import _quorvel as q
from thread_support import run_threads


def layer_with(rule_type, value, model="User", field="f"):
    layer = q.ValidationLayer()
    layer.add_rule(model, field, rule_type, value)
    return layer


def messages(layer, data, model="User"):
    return [(r["field"], r["rule"], r["message"]) for r in layer.validate(model, data)]


def test_new_layer_is_empty():
    layer = q.ValidationLayer()
    assert repr(layer) == "ValidationLayer()"
    assert layer.has_rules("User") is False
    assert layer.rule_count("User") == 0
    assert layer.validate("User", {"name": "x"}) == []


def test_length_rules_report_dicts_in_key_order_and_skip_absent_or_none():
    layer = q.ValidationLayer()
    layer.add_rule("User", "name", "min_length", 2)
    layer.add_rule("User", "name", "max_length", 100)
    reports = layer.validate("User", {"name": "A"})
    assert reports == [{"field": "name", "rule": "min_length", "message": "value length 1 is less than minimum 2"}]
    assert list(reports[0]) == ["field", "rule", "message"]
    assert layer.validate("User", {"name": None}) == []
    assert layer.validate("User", {}) == []
    assert layer.validate("User", {"other": "A"}) == []


@pytest.mark.parametrize("rule_type, param, value, expected", [
    # Lengths count UTF-8 bytes: "é" is two.
    ("min_length", 2, "é", None),
    ("min_length", 2, "A", "value length 1 is less than minimum 2"),
    ("max_length", 3, "éé", "value length 4 exceeds maximum 3"),
    ("max_length", 0, "", None),
    ("min_length", 1, 5, "rule 'min_length' cannot be evaluated: expected a string, got integer"),
    ("max_length", 1, b"x", "rule 'max_length' cannot be evaluated: expected a string, got bytes"),
    ("one_of", ["active", "inactive"], "active", None),
    ("one_of", ["active", "inactive"], "Active", "value 'Active' is not one of: [active, inactive]"),
    ("one_of", [], "x", "value 'x' is not one of: []"),
    ("one_of", ["active"], 5, "rule 'one_of' cannot be evaluated: expected a string, got integer"),
    ("one_of", ["a"], [1], "rule 'one_of' cannot be evaluated: expected a string, got array"),
    ("one_of", ["a"], {"k": 1}, "rule 'one_of' cannot be evaluated: expected a string, got object"),
    ("range", [0, 100], -1, "value -1 is outside range [0, 100]"),
    ("range", [0.0, 100.0], 100.5, "value 100.5 is outside range [0, 100]"),
    ("range", [0, 100], 2.5, None),
    ("range", [0, 100], 100, None),
    ("range", [0, 100], float("nan"), None),
    ("range", [0.5, 1e21], 0.25, "value 0.25 is outside range [0.5, 1000000000000000000000]"),
    # Whole floats past 2^53 in their shortest digits, not every binary digit.
    ("range", [0, 100], 1e23, "value 100000000000000000000000 is outside range [0, 100]"),
    ("range", [-(2.0 ** 64), 0], 2.0 ** 64, "value 18446744073709552000 is outside range [-18446744073709552000, 0]"),
    ("range", [0, 100], True, "rule 'range' cannot be evaluated: expected a number, got boolean"),
    ("range", [0, 100], "5", "rule 'range' cannot be evaluated: expected a number, got string"),
    ("pattern", "^ab", 3.5, "rule 'pattern' cannot be evaluated: expected a string, got float"),
])
def test_rule_messages(rule_type, param, value, expected):
    got = messages(layer_with(rule_type, param), {"f": value})
    assert got == ([] if expected is None else [("f", rule_type, expected)])


@pytest.mark.parametrize("pattern, text, matches", [
    ("^ab", "abc", True),
    ("^ab", "cab", False),
    ("bc$", "abc", True),
    ("bc$", "bca", False),
    ("^abc$", "abc", True),
    ("^abc$", "abcabc", False),
    ("^$", "", True),
    ("^$", "x", False),
    ("a*c", "zabzc", True),
    ("a*c", "xxabcyy", True),
    ("a*c", "ca", False),
    ("a*b*a", "aba", True),
    ("a*b*a", "ab", False),
    ("b", "abc", True),
    ("", "anything", True),
    ("", "", True),
    ("^a*", "a*bc", True),
    ("^a*", "abc", False),
    ("a.c", "abc", False),  # not a regular expression: "." is a plain byte
    ("[a]", "a", False),
    ("Ab", "ab", False),
])
def test_pattern_language(pattern, text, matches):
    got = messages(layer_with("pattern", pattern), {"f": text})
    expected = [] if matches else [("f", "pattern", f"value '{text}' does not match pattern '{pattern}'")]
    assert got == expected


def test_every_rule_runs_in_order_and_duplicates_both_report():
    layer = q.ValidationLayer()
    layer.add_rule("User", "name", "min_length", 5)
    layer.add_rule("User", "name", "pattern", "^z")
    layer.add_rule("User", "name", "min_length", 3)
    layer.add_rule("User", "status", "one_of", ["on", "off"])
    reports = messages(layer, {"name": "ab", "status": "maybe"})
    name = [r for r in reports if r[0] == "name"]
    assert name == [
        ("name", "min_length", "value length 2 is less than minimum 5"),
        ("name", "pattern", "value 'ab' does not match pattern '^z'"),
        ("name", "min_length", "value length 2 is less than minimum 3"),
    ]
    assert ("status", "one_of", "value 'maybe' is not one of: [on, off]") in reports
    assert len(reports) == 4
    # Rules of one model do not reach another.
    assert layer.validate("Account", {"name": "ab"}) == []


@pytest.mark.parametrize("rule_type, value, exc, text", [
    ("range", (0, 100), TypeError, "range rule value must be a list [min, max]"),
    ("range", "0,100", TypeError, "range rule value must be a list [min, max]"),
    ("range", [1], ValueError, "range rule value must be a list [min, max] with exactly 2 elements"),
    ("range", [1, 2, 3], ValueError, "range rule value must be a list [min, max] with exactly 2 elements"),
    ("range", [0, "x"], TypeError, None),
    ("one_of", ("a", "b"), TypeError, "one_of rule value must be a list of strings"),
    ("one_of", ["a", 1], TypeError, None),
    ("min_length", -1, OverflowError, None),
    ("max_length", 2 ** 64, OverflowError, None),
    ("min_length", 2.0, TypeError, None),
    ("min_length", "2", TypeError, None),
    ("pattern", 5, TypeError, None),
    ("MIN_LENGTH", 2, ValueError,
     "unknown rule type: 'MIN_LENGTH'. Valid types: min_length, max_length, pattern, range, one_of"),
    ("custom", 2, ValueError, "unknown rule type: 'custom'. Valid types: min_length, max_length, pattern, range, one_of"),
])
def test_add_rule_refusals_leave_the_layer_unchanged(rule_type, value, exc, text):
    layer = layer_with("min_length", 1)
    with pytest.raises(exc) as info:
        layer.add_rule("User", "f", rule_type, value)
    if text is not None:
        assert str(info.value) == text
    assert layer.rule_count("User") == 1


def test_add_rule_bounds_and_argument_types():
    layer = q.ValidationLayer()
    layer.add_rule("User", "f", "max_length", 2 ** 64 - 1)
    layer.add_rule("User", "f", "min_length", 0)
    assert layer.validate("User", {"f": ""}) == []
    with pytest.raises(TypeError) as info:
        layer.add_rule(1, "f", "min_length", 2)
    assert "while processing 'model'" in getattr(info.value, "__notes__", [])
    with pytest.raises(TypeError):
        layer.add_rule(model="User", field="f", rule_type="min_length")
    layer.add_rule(model="User", field="g", rule_type="range", value=[0, 1])
    assert layer.rule_count("User") == 3


def test_range_bounds_whose_conversion_empties_the_list():
    bounds = []

    class Shrinks:
        def __init__(self, x):
            self.x = x

        def __float__(self):
            bounds.clear()
            return self.x

    bounds.extend([Shrinks(0.0), Shrinks(10.0)])
    layer = layer_with("range", bounds)
    assert messages(layer, {"f": 11}) == [("f", "range", "value 11 is outside range [0, 10]")]


def test_validate_converts_data_first():
    calls = []
    layer = q.ValidationLayer()
    layer.add_custom_rule("User", "f", lambda v: calls.append(v) or True)
    with pytest.raises(TypeError):
        layer.validate("User", [("f", 1)])
    with pytest.raises(TypeError):
        layer.validate("User", {"f": 1, "g": object()})
    with pytest.raises(TypeError):
        layer.validate("User", {1: "x"})
    # A model without rules still converts its data.
    with pytest.raises(TypeError):
        layer.validate("Nobody", {"g": object()})
    assert calls == []


class Explodes:
    def __str__(self):
        raise RuntimeError("no text")


class OddError(Exception):
    def __str__(self):
        raise RuntimeError("no text either")


def raise_odd(_):
    raise OddError()


@pytest.mark.parametrize("callable_, message", [
    (lambda v: True, None),
    (lambda v: False, "custom validation failed"),
    (lambda v: numpy.bool_(True), None),
    (lambda v: numpy.bool_(False), "custom validation failed"),
    (lambda v: 1, "custom rule on 'age' returned int, expected bool"),
    (lambda v: None, "custom rule on 'age' returned NoneType, expected bool"),
    (lambda v: numpy.int64(1), "custom rule on 'age' returned int64, expected bool"),
    (lambda v: (_ for _ in ()).throw(ValueError("bad")), "custom rule on 'age' raised: ValueError: bad"),
    (lambda v: {}[v], "custom rule on 'age' raised: KeyError: 7"),
    (raise_odd, "custom rule on 'age' raised: OddError: <exception str() failed>"),
    (lambda: True, None),  # a wrong arity raises TypeError inside the call
])
def test_custom_rule_outcomes(callable_, message):
    layer = q.ValidationLayer()
    layer.add_custom_rule("User", "age", callable_)
    reports = messages(layer, {"age": 7})
    if callable_.__code__.co_argcount == 0:
        assert len(reports) == 1 and reports[0][2].startswith("custom rule on 'age' raised: TypeError: ")
        return
    assert reports == ([] if message is None else [("age", "custom", message)])


@pytest.mark.parametrize("stop", [KeyboardInterrupt, SystemExit])
def test_ctrl_c_or_exit_in_a_custom_rule_stops_validate(stop):
    # Only an Exception becomes a report line; an interrupt ends the call,
    # and the custom rules after it are not run.
    calls = []

    def interrupt(v):
        calls.append("first")
        raise stop()

    layer = q.ValidationLayer()
    layer.add_custom_rule("User", "a", interrupt)
    layer.add_custom_rule("User", "b", lambda v: calls.append("second") or True)
    with pytest.raises(stop):
        layer.validate("User", {"a": 1, "b": 2})
    assert calls == ["first"]
    # Nothing is left over for the next call.
    calls.clear()
    assert layer.validate("User", {"b": 2}) == [] and calls == ["second"]


def test_custom_rule_gets_python_values_and_own_message():
    seen = []
    layer = q.ValidationLayer()
    layer.add_custom_rule("User", "tags", lambda v: seen.append(v) or False, "tags are wrong")
    layer.add_custom_rule("User", "meta", lambda v: seen.append(v) or True, error_message="unused")
    reports = messages(layer, {"tags": ["a", 1, None], "meta": {"k": [1.5]}, "skip": None})
    assert reports == [("tags", "custom", "tags are wrong")]
    assert ["a", 1, None] in seen and {"k": [1.5]} in seen
    assert len(seen) == 2


def test_custom_rule_not_called_for_absent_or_none():
    calls = []
    layer = q.ValidationLayer()
    layer.add_custom_rule("User", "age", lambda v: calls.append(v) or False)
    assert layer.validate("User", {"age": None}) == []
    assert layer.validate("User", {}) == []
    assert calls == []


@pytest.mark.parametrize("bad, name", [("x", "str"), (5, "int"), (None, "NoneType")])
def test_add_custom_rule_refuses_non_callables(bad, name):
    layer = q.ValidationLayer()
    with pytest.raises(TypeError) as info:
        layer.add_custom_rule("User", "age", bad)
    assert str(info.value) == f"add_custom_rule: `callable` must be callable, got {name}"
    assert layer.rule_count("User") == 0 and not layer.has_rules("User")


def test_callable_reentering_its_layer():
    layer = q.ValidationLayer()
    inner = []

    def adds_rule(_):
        layer.add_rule("User", "y", "min_length", 1)
        return True

    def reads_layer(v):
        # Shared holds nest: reading the layer from inside its own validate works.
        inner.append((repr(layer), layer.rule_count("User"), layer.validate("Other", {"z": v})))
        return True

    layer.add_custom_rule("User", "x", adds_rule)
    layer.add_custom_rule("User", "r", reads_layer)
    reports = messages(layer, {"x": 1, "r": 2})
    assert reports == [("x", "custom", "custom rule on 'x' raised: RuntimeError: Already borrowed")]
    assert inner == [("ValidationLayer()", 2, [])]
    # The refused add changed nothing, and the layer is free again afterwards.
    assert layer.rule_count("User") == 2
    layer.add_rule("User", "y", "min_length", 1)
    assert layer.rule_count("User") == 3


def test_rule_count_sums_field_and_custom_rules():
    layer = q.ValidationLayer()
    layer.add_rule("User", "name", "min_length", 2)
    layer.add_rule("User", "name", "max_length", 100)
    layer.add_rule("User", "email", "pattern", "*@*")
    layer.add_custom_rule("User", "age", lambda v: True)
    layer.add_rule("Account", "id", "min_length", 1)
    assert layer.rule_count("User") == 4
    assert layer.rule_count("Account") == 1
    assert layer.rule_count("Unknown") == 0
    assert layer.has_rules("User") and not layer.has_rules("Unknown")
    with pytest.raises(TypeError):
        layer.rule_count(None)


def test_threads_with_custom_callables_agree_with_a_single_thread():
    layer = q.ValidationLayer()
    layer.add_rule("User", "name", "min_length", 3)
    layer.add_rule("User", "status", "one_of", ["on", "off"])
    layer.add_rule("User", "age", "range", [0, 150])
    layer.add_custom_rule("User", "age", lambda v: v % 3 != 0, "age divisible by 3")
    layer.add_custom_rule("User", "name", lambda v: v.count("x") if len(v) % 5 == 0 else v.isalpha())

    def records(offset):
        for i in range(1000):
            n = i + offset
            yield {"name": "x" * (n % 7), "status": ("on", "off", "maybe")[n % 3], "age": (n * 7) % 200 - 20}

    def run(offset):
        return [layer.validate("User", r) for r in records(offset)]

    expected = [run(t) for t in range(8)]
    assert any(expected[0]) and not all(expected[0])
    assert run_threads(run, 8) == expected
