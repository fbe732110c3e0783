"""FilterCondition, AggregateOp and AggregateSpec: the accepted operator
forms, value conversion, the reprs in the value debug notation, the ten
shorthands and AggregateSpec.from_dict."""
import pytest
from quorvel import _quorvel as q

FC = q.FilterCondition


@pytest.mark.parametrize("given, canonical", [
    ("eq", "eq"), ("==", "eq"), ("=", "eq"), ("ne", "ne"), ("!=", "ne"), ("<>", "ne"),
    ("gt", "gt"), (">", "gt"), ("gte", "gte"), (">=", "gte"), ("lt", "lt"), ("<", "lt"),
    ("lte", "lte"), ("<=", "lte"), ("like", "like"), ("in", "in"), ("is_null", "is_null"),
    ("is_not_null", "is_not_null"),
])
def test_every_accepted_operator_form_reports_its_canonical_name(given, canonical):
    c = FC("age", given, 1)
    assert c.operator == canonical and c.column == "age"


@pytest.mark.parametrize("op", ["EQ", "===", "", "in_list", "gte "])
def test_unknown_operators_are_refused_with_the_text_quoted(op):
    with pytest.raises(ValueError) as e:
        FC("age", op, 1)
    assert str(e.value) == 'unknown filter operator: "' + op + '"'


def test_unknown_operator_text_is_escaped_in_the_message():
    with pytest.raises(ValueError) as e:
        FC("a", 'x"\n\\', 1)
    assert str(e.value) == 'unknown filter operator: "x\\"\\n\\\\"'


@pytest.mark.parametrize("cond, shown", [
    (FC("age", ">=", 18), 'FilterCondition("age", "gte", "[Integer(18)]")'),
    (FC("name", "eq", "Alice"), 'FilterCondition("name", "eq", "[String(\\"Alice\\")]")'),
    (FC("x", "is_null"), 'FilterCondition("x", "is_null", "[]")'),
    (FC("x", "is_null", None), 'FilterCondition("x", "is_null", "[]")'),
    # A value with is_null is kept; a list gives one value per element.
    (FC("x", "is_null", 5), 'FilterCondition("x", "is_null", "[Integer(5)]")'),
    (FC("s", "in", ["a", "b"]), 'FilterCondition("s", "in", "[String(\\"a\\"), String(\\"b\\")]")'),
    (FC("s", "in", []), 'FilterCondition("s", "in", "[]")'),
    (FC("n", "eq", [1, 2]), 'FilterCondition("n", "eq", "[Integer(1), Integer(2)]")'),
    (FC("v", "eq", [None, True, 1.0, 0.1, 1e-7, b'a"\n\x01']),
     'FilterCondition("v", "eq", "[Null, Bool(true), Float(1.0), Float(0.1), Float(1e-7), '
     'Bytes(b\\"a\\\\\\"\\\\n\\\\x01\\")]")'),
    (FC("v", "eq", [[1, "x"], {"k": None}]),
     'FilterCondition("v", "eq", "[Array([Integer(1), String(\\"x\\")]), Object({\\"k\\": Null})]")'),
    (FC('co"l', "eq", "t\tab"), 'FilterCondition("co\\"l", "eq", "[String(\\"t\\\\tab\\")]")'),
])
def test_repr_in_the_value_debug_notation(cond, shown):
    assert repr(cond) == shown


def test_value_conversion_errors_create_nothing():
    with pytest.raises(TypeError) as e:
        FC("s", "in", ("a", "b"))
    assert str(e.value) == "cannot convert Python type 'tuple' to Quorvel Value"
    assert "while processing 'value'" in e.value.__notes__
    with pytest.raises(TypeError) as e:
        FC("s", "in", ["a", object()])
    assert str(e.value) == "cannot convert Python type 'object' to Quorvel Value"
    with pytest.raises(OverflowError):
        FC("n", "eq", 2 ** 70)


@pytest.mark.parametrize("args, param", [((5, "eq", 1), "column"), (("a", 5, 1), "operator"),
                                          ((None, "bogus"), "column")])
def test_column_and_operator_must_be_text(args, param):
    with pytest.raises(TypeError) as e:
        FC(*args)
    assert f"while processing '{param}'" in e.value.__notes__


@pytest.mark.parametrize("make, op, shown_values", [
    (lambda: FC.eq("x", [1, 2]), "eq", "[Array([Integer(1), Integer(2)])]"),
    (lambda: FC.eq("x", None), "eq", "[Null]"),
    (lambda: FC.ne("x", "a"), "ne", '[String(\\"a\\")]'),
    (lambda: FC.gt("x", 1), "gt", "[Integer(1)]"),
    (lambda: FC.gte("x", 1.5), "gte", "[Float(1.5)]"),
    (lambda: FC.lt("x", True), "lt", "[Bool(true)]"),
    (lambda: FC.lte("x", -3), "lte", "[Integer(-3)]"),
    (lambda: FC.like("a", 3), "like", "[Integer(3)]"),
    (lambda: FC.in_list("a", []), "in", "[]"),
    (lambda: FC.in_list(column="a", values=[1, "b"]), "in", '[Integer(1), String(\\"b\\")]'),
    (lambda: FC.is_null("a"), "is_null", "[]"),
    (lambda: FC.is_not_null(column="a"), "is_not_null", "[]"),
])
def test_shorthands(make, op, shown_values):
    c = make()
    assert type(c) is FC and c.operator == op
    assert repr(c) == f'FilterCondition("{c.column}", "{op}", "{shown_values}")'


def test_shorthand_refusals():
    with pytest.raises(TypeError) as e:
        FC.in_list("a", ("x",))
    assert str(e.value) == "'tuple' object is not an instance of 'list'"
    assert "while processing 'values'" in e.value.__notes__
    # The column is checked before the operand is looked at.
    with pytest.raises(TypeError) as e:
        FC.eq(5, object())
    assert "while processing 'column'" in e.value.__notes__
    # An operand's own error comes through without a note.
    with pytest.raises(TypeError) as e:
        FC.in_list("a", [1, 2, {3}])
    assert str(e.value) == "cannot convert Python type 'set' to Quorvel Value"
    assert not getattr(e.value, "__notes__", [])
    with pytest.raises(TypeError):
        FC.eq("a")
    with pytest.raises(TypeError):
        FC.is_null("a", 1)


def test_filter_condition_is_immutable():
    c = FC("a", "eq", 1)
    for name in ("column", "operator"):
        with pytest.raises(AttributeError):
            setattr(c, name, "x")
    assert not hasattr(c, "values")


def test_aggregate_op_members_and_identity():
    assert [repr(getattr(q.AggregateOp, n)()) for n in ("count", "sum", "avg", "min", "max")] == [
        "AggregateOp.count", "AggregateOp.sum", "AggregateOp.avg", "AggregateOp.min", "AggregateOp.max"]
    assert str(q.AggregateOp.max()) == "AggregateOp.max"
    a, b = q.AggregateOp.sum(), q.AggregateOp.sum()
    assert a != b and a == a
    with pytest.raises(TypeError):
        q.AggregateOp()


def test_aggregate_spec_construction_and_reprs():
    s = q.AggregateSpec(q.AggregateOp.count(), "*")
    assert s.alias is None and s.field == "*" and repr(s) == str(s) == 'AggregateSpec(op=COUNT, field="*")'
    t = q.AggregateSpec(q.AggregateOp.sum(), "amount", alias="total")
    assert repr(t) == 'AggregateSpec(op=SUM, field="amount", alias="total")' and t.alias == "total"
    # Each read of op is a fresh object holding the member.
    assert t.op is not t.op and repr(t.op) == "AggregateOp.sum"
    assert repr(q.AggregateSpec(q.AggregateOp.avg(), 'a"b', None)) == 'AggregateSpec(op=AVG, field="a\\"b")'


@pytest.mark.parametrize("args, param", [(("sum", "a"), "op"), ((q.AggregateOp.sum(), 1), "field"),
                                          ((q.AggregateOp.sum(), "a", 3), "alias")])
def test_aggregate_spec_argument_types(args, param):
    with pytest.raises(TypeError) as e:
        q.AggregateSpec(*args)
    assert f"while processing '{param}'" in e.value.__notes__


@pytest.mark.parametrize("d, error, text", [
    ({"op": "Sum", "field": "a"}, ValueError, 'unknown aggregate op: "Sum" (expected count/sum/avg/min/max)'),
    ({"op": "median", "field": "a"}, ValueError,
     'unknown aggregate op: "median" (expected count/sum/avg/min/max)'),
    ({"op": "sum"}, ValueError, "AggregateSpec dict missing required key 'field'"),
    ({}, ValueError, "AggregateSpec dict missing required key 'op'"),
    ({"field": "a"}, ValueError, "AggregateSpec dict missing required key 'op'"),
    ({"op": "sum", "field": "a", "alias": None}, TypeError, "'None' is not an instance of 'str'"),
    ({"op": 1, "field": "a"}, TypeError, "'int' object is not an instance of 'str'"),
    # The keys are read before the op is matched.
    ({"op": "bogus", "field": 2}, TypeError, "'int' object is not an instance of 'str'"),
])
def test_from_dict_refusals(d, error, text):
    with pytest.raises(error) as e:
        q.AggregateSpec.from_dict(d)
    assert str(e.value) == text


def test_from_dict_builds_the_spec_and_ignores_other_keys():
    s = q.AggregateSpec.from_dict({"op": "max", "field": "score", "alias": "top", "extra": 1})
    assert repr(s) == 'AggregateSpec(op=MAX, field="score", alias="top")'
    assert repr(q.AggregateSpec.from_dict({"op": "count", "field": "*"})) == 'AggregateSpec(op=COUNT, field="*")'
    with pytest.raises(TypeError) as e:
        q.AggregateSpec.from_dict([("op", "sum")])
    assert "while processing 'dict'" in e.value.__notes__
