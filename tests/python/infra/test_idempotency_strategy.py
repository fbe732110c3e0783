"""IdempotencyKeyStrategy: an immutable value made by static constructors."""
import pytest

from quorvel import _quorvel as q

S = q.IdempotencyKeyStrategy


@pytest.mark.parametrize(
    "strategy, kind, input_key, text",
    [
        (S.none(), "none", None, "IdempotencyKeyStrategy.none()"),
        (S.execution_scoped(), "execution_scoped", None, "IdempotencyKeyStrategy.execution_scoped()"),
        (S.input_scoped(), "input_scoped", None, "IdempotencyKeyStrategy.input_scoped()"),
        (S.from_input("payment_id"), "from_input", "payment_id", 'IdempotencyKeyStrategy.from_input("payment_id")'),
        (S.from_input(key=""), "from_input", "", 'IdempotencyKeyStrategy.from_input("")'),
        (S.from_input('a"b\\c\n\u00e9'), "from_input", 'a"b\\c\n\u00e9',
         'IdempotencyKeyStrategy.from_input("a\\"b\\\\c\\n\u00e9")'),
    ],
)
def test_variants(strategy, kind, input_key, text):
    assert (strategy.kind, strategy.input_key, repr(strategy), str(strategy)) == (kind, input_key, text, kind)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: S.from_input(5), TypeError),
        (lambda: S.from_input(None), TypeError),
        (lambda: S.from_input(), TypeError),
        (lambda: S.from_input("a", "b"), TypeError),
        (lambda: S.none(1), TypeError),
        (lambda: S.input_scoped(key="a"), TypeError),
        (lambda: S(), TypeError),
    ],
)
def test_argument_errors(call, error):
    with pytest.raises(error):
        call()


def test_from_input_type_error_names_the_parameter():
    with pytest.raises(TypeError) as info:
        S.from_input(5)
    assert info.value.__notes__ == ["while processing 'key'"]


def test_equality_compares_variant_and_field_name():
    values = [S.none(), S.execution_scoped(), S.input_scoped(), S.from_input("a"), S.from_input("b")]
    for i, a in enumerate(values):
        for j, b in enumerate(values):
            assert (a == b) is (i == j)
            assert (a != b) is (i != j)
    assert S.from_input("a") == S.from_input("a")
    assert S.execution_scoped() != "execution_scoped"
    assert not (S.none() == None)  # noqa: E711 - the comparison itself is under test


def test_no_order_and_no_hash():
    with pytest.raises(TypeError):
        S.none() < S.none()
    with pytest.raises(TypeError):
        S.from_input("a") >= S.from_input("a")
    with pytest.raises(TypeError):
        hash(S.input_scoped())
    with pytest.raises(TypeError):
        {S.none()}


def test_read_only():
    s = S.from_input("a")
    with pytest.raises(AttributeError):
        s.input_key = "b"
    with pytest.raises(AttributeError):
        s.kind = "none"
