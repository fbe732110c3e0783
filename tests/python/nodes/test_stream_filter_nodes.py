"""The stream and filter nodes run as one-node workflows."""
import math

import pytest

from node_support import build, run


def fails(type_name, config, inputs):
    with pytest.raises(RuntimeError) as info:
        run(type_name, config, inputs)
    return str(info.value)


def test_producer_batches():
    assert run("StreamProducerNode", {}, {"data": [1, 2, 3, 4, 5], "batch_size": 2}) == {
        "items": [[1, 2], [3, 4], [5]], "total_count": 5, "batch_count": 3}
    assert run("StreamProducerNode", {}, {"data": [1, 2, 3]})["items"] == [1, 2, 3]
    assert run("StreamProducerNode", {"batch_size": 2}, {"data": [1, 2, 3], "batch_size": 4.0})["items"] == [[1, 2], [3]]
    assert run("StreamProducerNode", {"batch_size": 5}, {"data": []})["batch_count"] == 0
    assert "invalid input 'batch_size': expected positive integer, got -3" in fails(
        "StreamProducerNode", {"batch_size": -3}, {"data": [1]})
    assert "missing required input: data" in fails("StreamProducerNode", {"batch_size": 0}, {"data": {}})


@pytest.mark.parametrize(("items", "operation", "result"), [
    ([1, 2.5], "sum", 3.5),
    ([], "sum", 0),
    ([2.0], "sum", 2.0),
    ([2**63 - 1, 1], "sum", -2**63),
    ([[1, 2], 3, [[4]], []], "flatten", [1, 2, 3, [4]]),
    ([], "first", None),
    ([1, 2], "last", 2),
    ([1, 2], "count", 2),
    ([1, 2], "collect", [1, 2]),
])
def test_consumer_operations(items, operation, result):
    out = run("StreamConsumerNode", {}, {"items": items, "operation": operation})["result"]
    assert out == result and type(out) is type(result)


def test_consumer_failures():
    assert "invalid input 'items[1]': expected numeric (Integer or Float), got String(\"a\")" in fails(
        "StreamConsumerNode", {}, {"items": [1, "a", None], "operation": "sum"})
    assert "invalid input 'items[0]': expected numeric (Integer or Float), got Bool(true)" in fails(
        "StreamConsumerNode", {}, {"items": [True], "operation": "sum"})
    assert "invalid input 'operation': expected one of: collect, count, first, last, sum, flatten, got Count" in fails(
        "StreamConsumerNode", {}, {"items": [], "operation": "Count"})
    assert "missing required input: items" in fails("StreamConsumerNode", {}, {"items": {}, "operation": 1})


def transform(config, items, operation):
    return run("StreamTransformNode", config, {"items": items, "operation": operation})["items"]


def test_transform_operations():
    mixed = ["b", 3, True, None, 1.5, "a", False]
    assert transform({}, mixed, "sort") == [None, False, True, 1.5, 3, "a", "b"]
    assert transform({"ascending": False}, mixed, "sort") == ["b", "a", 3, 1.5, True, False, None]
    rows = [{"n": 2, "id": 1}, {"id": 2}, {"n": 2, "id": 3}, {"n": 1, "id": 4}]
    assert [r["id"] for r in transform({"field": "n"}, rows, "sort")] == [2, 4, 1, 3]
    assert [r["id"] for r in transform({"field": "n", "ascending": False}, rows, "sort")] == [1, 3, 4, 2]
    nan_rows = [{"n": math.nan, "id": 1}, {"n": 1, "id": 2}, {"n": math.nan, "id": 3}, {"n": 0, "id": 4}]
    assert sorted(r["id"] for r in transform({"field": "n"}, nan_rows, "sort")) == [1, 2, 3, 4]
    unique = transform({}, [1, 1.0, 1, "1", [1], [1]], "unique")
    assert unique == [1, 1.0, "1", [1]] and type(unique[1]) is float
    assert transform({"field": "a"}, [{"a": 1}, {"b": 2}, 5], "map_field") == [1, None, None]
    assert transform({"expression": "b"}, [{"a": 1}, {"b": 2}, 5], "map_field") == [None, 2, None]
    kept = transform({"field": "k", "value": 1}, [{"k": 1}, {"k": 1.0}, {"k": "1"}], "filter_field")
    assert kept == [{"k": 1}] and type(kept[0]["k"]) is int
    assert transform({"count": 0}, [1, 2, 3], "take") == []
    assert transform({"count": 10}, [1, 2, 3], "skip") == []
    assert transform({}, [1, 2, 3], "reverse") == [3, 2, 1]
    assert "invalid input 'count': expected count in config, got none" in fails(
        "StreamTransformNode", {"count": -1}, {"items": [], "operation": "take"})
    assert "invalid input 'field': expected field name in config, got none" in fails(
        "StreamTransformNode", {"expression": "b"}, {"items": [], "operation": "filter_field"})


@pytest.mark.parametrize("ascending", [True, False])
def test_sort_of_numbers_is_stable_like_sorted(ascending):
    import random
    rng = random.Random(7)
    # Ties across Integer and Float, and 0.0 beside -0.0, must keep their order.
    items = [rng.choice([0, 0.0, -0.0, 1, 1.0, 2, 2.5, -3, rng.random()]) for _ in range(100_000)]
    got = transform({"ascending": ascending}, items, "sort")
    want = sorted(items, reverse=not ascending)
    assert [(repr(v), type(v)) for v in got] == [(repr(v), type(v)) for v in want]
    # With a NaN present the order is the library's generic one; nothing is lost.
    with_nan = items[:1000] + [math.nan] + items[1000:2000]
    assert len(transform({"ascending": ascending}, with_nan, "sort")) == 2001


def flt(expression, data, config=None):
    return run("FilterNode", config or {}, {"data": data, "expression": expression})


def test_filter_conditions():
    gt = {"field": "age", "op": "gt", "value": 18}
    assert flt(gt, [{"age": 30}, {"age": "30"}, {}]) == {"filtered": [{"age": 30}], "count": 1, "dropped_count": 2}
    assert flt({"field": "n", "op": "equals", "value": 5}, [{"n": 5.0}, {"n": [5.0]}])["count"] == 1
    assert flt({"field": "n", "op": "equals", "value": [5]}, [{"n": [5.0]}])["count"] == 0
    assert flt({"field": "k", "op": "in_list", "value": 3}, [{"k": 3}])["count"] == 0
    assert flt({"and": []}, [{}, 7])["count"] == 2
    assert flt({"or": []}, [{}, 7])["count"] == 0
    nested = flt({"field": "a.b", "op": "gte", "value": 2}, [{"a": {"b": 2}}, {"a": 1}, 7])
    assert nested == {"filtered": [{"a": {"b": 2}}], "count": 1, "dropped_count": 2}
    assert flt({"not": {"field": "x", "op": "equals", "value": 1}}, [{}, 7])["count"] == 2
    configured = run("FilterNode", {"expression": gt}, {"data": [{"age": 19}]})
    assert configured["count"] == 1


def test_filter_failures():
    with pytest.raises(RuntimeError) as info:
        build("FilterNode", {"expression": "x"})
    assert str(info.value.__cause__) == (
        "invalid input 'expression': expected object with filter expression, got string")
    assert "missing required input: expression.value" in fails(
        "FilterNode", {}, {"data": [], "expression": {"field": "a", "op": "equals"}})
    assert "missing required input: expression" in fails("FilterNode", {}, {"data": []})
    assert "invalid input 'data': expected array, got object" in fails(
        "FilterNode", {}, {"data": {}, "expression": {"and": []}})
    assert "invalid input 'expression': expected object with filter expression, got null" in fails(
        "FilterNode", {"expression": {"and": []}}, {"data": [], "expression": None})
    assert "expected valid regex pattern, got invalid regex: " in fails(
        "FilterNode", {}, {"data": [{"a": "x"}], "expression": {"field": "a", "op": "regex", "value": "("}})
    assert flt({"field": "a", "op": "regex", "value": "("}, [{"a": 1}, {}])["count"] == 0
    deep = {"and": []}
    for _ in range(200):
        deep = {"not": deep}
    assert "invalid input 'expression': expected filter expression nested at most 128 levels" in fails(
        "FilterNode", {}, {"data": [], "expression": deep})
