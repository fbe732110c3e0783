"""The seven field validators, FieldValidationError and CrossFieldRule:
names, printable forms, constructor refusals, each validator's pass and
failure messages, the regular expression's Unicode classes and refusals,
and its linear time on input that makes backtracking engines explode."""
import time

import pytest

from quorvel import _quorvel as q

FVE = q.FieldValidationError

VALIDATORS = [
    (q.EmailValidator(), "email", "EmailValidator()"),
    (q.UrlValidator(), "url", "UrlValidator()"),
    (q.UuidValidator(), "uuid", "UuidValidator()"),
    (q.PhoneValidator(), "phone", "PhoneValidator()"),
    (q.PatternValidator("^x"), "pattern", 'PatternValidator(pattern="^x")'),
    (q.LengthValidator(min=2, max=50), "length", "LengthValidator(min=2, max=50)"),
    (q.RangeValidator(min=0.0, max=100.0), "range", "RangeValidator(min=0, max=100)"),
]


@pytest.mark.parametrize("validator, name, rep", VALIDATORS)
def test_names_and_reprs(validator, name, rep):
    assert validator.name == name
    assert repr(validator) == rep
    assert type(validator).__module__ == "builtins"


@pytest.mark.parametrize("validator, failing, passing", [
    (q.EmailValidator(), "a@b", "a@b.c"),
    (q.UrlValidator(), "ftp://x", "http://x"),
    (q.UuidValidator(), "not-a-uuid", "123E4567-E89B-12D3-A456-426614174000"),
    (q.PhoneValidator(), "1234567890", "+1234567890"),
    (q.PatternValidator("^x"), "yx", "xy"),
    (q.LengthValidator(min=2, max=50), "a", "ab"),
    (q.RangeValidator(min=0.0, max=100.0), -1, 50),
])
def test_validate_returns_none_or_a_new_error_for_the_field_as_given(validator, failing, passing):
    assert validator.validate("Some Field ✓", passing) is None
    first = validator.validate("Some Field ✓", failing)
    second = validator.validate(field_name="Some Field ✓", value=failing)
    assert isinstance(first, FVE) and first is not second
    assert (first.field, first.validator) == ("Some Field ✓", validator.name)
    assert first.message == second.message
    with pytest.raises(TypeError) as info:
        validator.validate(7, passing)
    assert "while processing 'field_name'" in info.value.__notes__


@pytest.mark.parametrize("validator, value, message", [
    (q.EmailValidator(), "a@b", "'a@b' has an invalid email domain"),
    (q.EmailValidator(), "a@.b.c", "'a@.b.c' has an invalid email domain"),
    (q.EmailValidator(), "a@b@c.d", "'a@b@c.d' is not a valid email address"),
    (q.EmailValidator(), "@b.c", "'@b.c' is not a valid email address"),
    (q.UrlValidator(), "http://", "'http://' has no host after the scheme"),
    (q.UrlValidator(), "HTTPS://x", "'HTTPS://x' is missing a URL scheme (http:// or https://)"),
    (q.UrlValidator(), "https://x", None),
    (q.UuidValidator(), "not-a-uuid", "'not-a-uuid' is not a valid UUID (expected 8-4-4-4-12 format)"),
    (q.UuidValidator(), "123e4567-e89b-12d3-a456-42661417400g",
     "'123e4567-e89b-12d3-a456-42661417400g' is not a valid UUID (expected 8-4-4-4-12 hex format)"),
    (q.PhoneValidator(), "+12 345", "'+12 345' has 5 digits (expected 7-15 for international format)"),
    (q.PhoneValidator(), "1234567890",
     "'1234567890' is not a valid international phone number (must start with +)"),
    (q.PhoneValidator(), "\u00a0+1 (234) 567-89", None),
    (q.LengthValidator(min=2), "é", "length 1 is less than minimum 2"),
    (q.LengthValidator(max=3), "😀😀😀", None),
    (q.LengthValidator(max=3), "😀😀😀😀", "length 4 exceeds maximum 3"),
    (q.LengthValidator(10, 5), "abc", "length 3 is less than minimum 10"),
    (q.LengthValidator(10, 5), "a" * 12, "length 12 exceeds maximum 5"),
    (q.LengthValidator(), "", None),
    (q.RangeValidator(min=0.0, max=100.0), 100, None),
    (q.RangeValidator(min=0.0, max=100.0), 50, None),
    (q.RangeValidator(min=0.0, max=100.0), -1, "value -1 is less than minimum 0"),
    (q.RangeValidator(min=0.0, max=100.0), 100.25, "value 100.25 exceeds maximum 100"),
    (q.RangeValidator(min=0.0, max=1e22), 1e23, "value 100000000000000000000000 exceeds maximum 10000000000000000000000"),
    (q.RangeValidator(min=0.0, max=100.0), float("inf"), "value is not a finite number"),
    (q.RangeValidator(), float("nan"), "value is not a finite number"),
    (q.RangeValidator(max=10), -1e300, None),
    (q.RangeValidator(min=float("nan")), -1e300, None),
    (q.RangeValidator(min=1), True, None),
    (q.RangeValidator(min=0), 2 ** 70, None),
])
def test_messages(validator, value, message):
    got = validator.validate("f", value)
    assert (None if got is None else got.message) == message


@pytest.mark.parametrize("args, exc", [
    ({"min": -1}, OverflowError),
    ({"max": 2 ** 64}, OverflowError),
    ({"min": 2.0}, TypeError),
    ({"max": "5"}, TypeError),
])
def test_length_bounds_refused(args, exc):
    with pytest.raises(exc) as info:
        q.LengthValidator(**args)
    assert f"while processing '{next(iter(args))}'" in info.value.__notes__


def test_length_and_range_bounds():
    empty = q.LengthValidator()
    assert (empty.min, empty.max, repr(empty)) == (None, None, "LengthValidator(min=None, max=None)")
    big = q.LengthValidator(0, 2 ** 64 - 1)
    assert (big.min, big.max) == (0, 2 ** 64 - 1)
    assert repr(q.LengthValidator(max=None, min=3)) == "LengthValidator(min=3, max=None)"

    five = q.RangeValidator(min=5)
    assert type(five.min) is float and five.min == 5.0 and five.max is None
    assert repr(q.RangeValidator(min=0.5)) == "RangeValidator(min=0.5, max=None)"
    assert repr(q.RangeValidator(min=float("nan"), max=float("-inf"))) == "RangeValidator(min=NaN, max=-inf)"
    assert repr(q.RangeValidator(min=-0.0, max=1e21)) == "RangeValidator(min=-0, max=1000000000000000000000)"
    with pytest.raises(TypeError):
        q.RangeValidator(min="0")
    with pytest.raises(TypeError) as info:
        q.RangeValidator().validate("f", "12")
    assert "while processing 'value'" in info.value.__notes__
    with pytest.raises(TypeError):
        q.LengthValidator().validate("f", 12)


@pytest.mark.parametrize("pattern, text, matches", [
    (r"^\d+$", "123", True),
    (r"^\d+$", "١٢٣", True),  # Arabic-Indic digits
    (r"^\d+$", "12a", False),
    (r"^\w+$", "héllo_wörld", True),
    (r"^\w+$", "naïve", True),  # combining diaeresis
    (r"^\w+$", "a-b", False),
    (r"^[\w.]+@", "zoë.x@example", True),
    (r"^\W+$", "é", False),
    ("b", "abc", True),
    ("^b", "abc", False),
    ("(?i)^ABC$", "abc", True),
])
def test_pattern_searches_anywhere_with_unicode_classes(pattern, text, matches):
    got = q.PatternValidator(pattern).validate("f", text)
    if matches:
        assert got is None
    else:
        assert got.message == f"'{text}' does not match pattern '{pattern}'"


@pytest.mark.parametrize("pattern", ["(", "[a-", "a{3,1}", r"(a)\1", "(?=x)y", "(?!x)y", "(?<=x)y", "(?<!x)y", "\\"])
def test_pattern_refused_at_construction(pattern):
    with pytest.raises(ValueError) as info:
        q.PatternValidator(pattern)
    assert str(info.value) == f"invalid regular expression: '{pattern}'"


def test_pattern_text_kept_and_quoted():
    v = q.PatternValidator(r'^\d{3}-"x"$')
    assert v.pattern == r'^\d{3}-"x"$'
    assert repr(v) == r'PatternValidator(pattern="^\\d{3}-\"x\"$")'
    with pytest.raises(TypeError):
        q.PatternValidator(5)


def test_pattern_is_linear_on_catastrophic_input():
    v = q.PatternValidator("(a+)+$")
    text = "a" * 50_000 + "!"
    start = time.monotonic()
    got = v.validate("f", text)
    elapsed = time.monotonic() - start
    # Backtracking engines take exponential time here; RE2 is linear.
    assert elapsed < 1.0
    assert got.message == f"'{text}' does not match pattern '(a+)+$'"


def test_field_validation_error_is_a_plain_value():
    e = FVE("email", "not a valid email", "email")
    assert str(e) == "field 'email': not a valid email (email)"
    assert repr(e) == 'FieldValidationError(field="email", message="not a valid email", validator="email")'
    assert (e.field, e.message, e.validator) == ("email", "not a valid email", "email")
    assert not isinstance(e, BaseException)
    assert e != FVE("email", "not a valid email", "email") and e == e
    hash(e)

    multi = FVE(field="a\"b", message="line one\nline two\t\u0301", validator="")
    assert str(multi) == "field 'a\"b': line one\nline two\t\u0301 ()"
    assert repr(multi) == 'FieldValidationError(field="a\\"b", message="line one\\nline two\\t\\u{301}", validator="")'
    with pytest.raises(TypeError) as info:
        FVE("f", None, "v")
    assert "while processing 'message'" in info.value.__notes__
    with pytest.raises(TypeError):
        FVE("f", "m")


def test_cross_field_rule_stores_its_texts_as_given():
    r = q.CrossFieldRule("end_date", "start_date", "gt", 'end must "follow" start')
    assert repr(r) == 'CrossFieldRule(end_date gt start_date, message="end must \\"follow\\" start")'
    assert (r.field_a, r.field_b, r.comparison, r.message) == ("end_date", "start_date", "gt", 'end must "follow" start')
    assert repr(q.CrossFieldRule("end", "start", "gt", "bad")) == 'CrossFieldRule(end gt start, message="bad")'
    odd = q.CrossFieldRule(field_a='a"b', field_b="", comparison="between", message="")
    assert odd.comparison == "between"
    assert repr(odd) == 'CrossFieldRule(a"b between , message="")'
    with pytest.raises(TypeError) as info:
        q.CrossFieldRule("a", "b", 1, "m")
    assert "while processing 'comparison'" in info.value.__notes__


@pytest.mark.parametrize("call, text", [
    (lambda: q.EmailValidator(1), "EmailValidator.__new__() takes 0 positional arguments but 1 was given"),
    (lambda: q.LengthValidator(1, 2, 3),
     "LengthValidator.__new__() takes from 0 to 2 positional arguments but 3 were given"),
    (lambda: q.RangeValidator().validate("a"), "RangeValidator.validate() missing 1 required positional argument: 'value'"),
    (lambda: q.PatternValidator(), "PatternValidator.__new__() missing 1 required positional argument: 'pattern'"),
    (lambda: q.UuidValidator().validate("f", "x", "y"),
     "UuidValidator.validate() takes 2 positional arguments but 3 were given"),
])
def test_call_shape_errors_name_the_class(call, text):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == text
