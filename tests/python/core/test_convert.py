"""Python <-> engine value conversion, through the engine boundary."""
import datetime
import decimal
import enum
import math
import uuid

import pytest

from quorvel import _quorvel as q

rt = q._value_round_trip


@pytest.mark.parametrize(
    "value",
    [None, True, False, 0, 1, -1, 2**63 - 1, -(2**63), 0.5, "", "héllo ✓", b"", b"\x00\xff", [], [1, [True, None]], {}],
)
def test_round_trip_keeps_value_and_type(value):
    out = rt(value)
    assert out == value
    assert type(out) is type(value)


def test_bool_stays_bool_inside_containers():
    out = rt([True, 1, {"x": False}])
    assert [type(v) for v in out] == [bool, int, dict]
    assert out[2]["x"] is False


def test_non_finite_floats_pass_unchanged():
    out = rt([math.nan, math.inf, -math.inf])
    assert math.isnan(out[0]) and out[1:] == [math.inf, -math.inf]


def test_subclasses_convert_as_their_base():
    class Color(enum.IntEnum):
        RED = 3

    class S(str):
        pass

    class F(float):
        pass

    assert rt([Color.RED, S("x"), F(1.5)]) == [3, "x", 1.5]
    assert type(rt(Color.RED)) is int


def test_dict_keys_come_back_sorted_at_every_depth():
    out = rt({"b": 1, "a": {"z": 1, "y": 2}})
    assert list(out) == ["a", "b"]
    assert list(out["a"]) == ["y", "z"]


def test_dates_and_uuids_become_text():
    tz = datetime.timezone(datetime.timedelta(hours=2))
    u = uuid.UUID("12345678-1234-5678-1234-567812345678")
    assert rt([datetime.date(2024, 1, 2), datetime.datetime(2024, 1, 2, 3, 4, 5, tzinfo=tz),
               datetime.time(1, 2, 3), u]) == [
        "2024-01-02", "2024-01-02T03:04:05+02:00", "01:02:03", "12345678-1234-5678-1234-567812345678"]


def test_overflow_is_the_interpreters_error():
    with pytest.raises(OverflowError):
        rt(2**63)
    with pytest.raises(OverflowError):
        rt([1, {"k": -(2**63) - 1}])


@pytest.mark.parametrize("value, name", [((1,), "tuple"), ({1}, "set"), (bytearray(b"x"), "bytearray"),
                                         (decimal.Decimal(1), "Decimal"), (object(), "object")])
def test_unsupported_types_are_refused(value, name):
    with pytest.raises(TypeError) as info:
        rt({"a": [value]})
    assert str(info.value) == f"cannot convert Python type '{name}' to Quorvel Value"


@pytest.mark.parametrize("key", [1, None, b"k", "\ud800"])
def test_non_string_keys_are_refused(key):
    with pytest.raises(TypeError) as info:
        rt({"ok": {key: 1}})
    assert str(info.value) == "dict keys must be strings"


def test_lone_surrogate_value_is_an_encoding_error():
    with pytest.raises(UnicodeEncodeError):
        rt("\ud800")


def test_isoformat_errors_pass_through():
    class Bad(datetime.date):
        def isoformat(self):
            raise ValueError("nope")

    with pytest.raises(ValueError, match="nope"):
        rt([Bad(2024, 1, 1)])


@pytest.mark.parametrize(
    "mutate, message",
    [
        (lambda d: d.update(extra=1), "dictionary changed size during iteration"),
        (lambda d: (d.pop("a"), d.update(z=1)), "dictionary keys changed during iteration"),
    ],
)
def test_dict_mutated_during_conversion_raises(mutate, message):
    data = {}

    class Mutating(datetime.date):
        def isoformat(self):
            mutate(data)
            return "x"

    data.update(a=1, m=Mutating(2024, 1, 1), b=2)
    with pytest.raises(RuntimeError, match=message):
        rt(data)


def test_deep_nesting_is_bounded():
    deep = []
    for _ in range(100_000):
        deep = [deep]
    with pytest.raises(RecursionError):
        rt(deep)
    ok = []
    for _ in range(500):
        ok = {"k": ok}
    assert rt(ok) == ok


@pytest.mark.parametrize("make", [lambda: (lambda l: (l.append(l), l)[1])([]),
                                  lambda: (lambda d: (d.update(me=[d]), d)[1])({})])
def test_self_containing_values_are_refused(make):
    with pytest.raises(ValueError, match="circular reference"):
        rt(make())


def test_shared_but_acyclic_values_convert():
    leaf = [1]
    assert rt([leaf, leaf, {"a": leaf}]) == [[1], [1], {"a": [1]}]


def test_records_sharing_many_keys_come_back_whole():
    # More distinct keys than any small cache of key strings holds, repeated
    # across records, with keys that differ only late or in length.
    keys = [f"k{i}" for i in range(300)] + ["", "a" * 64, "a" * 65, "é", "a\x00b", "a\x00c"]
    records = [{k: [i, k] for k in keys[i % 7::3]} for i in range(50)]
    out = rt(records)
    assert out == [{k: [i, k] for k in sorted(r)} for i, r in enumerate(records)]
    assert [list(r) for r in out] == [sorted(r) for r in records]


def test_records_of_one_key_set_in_different_orders_keep_their_values():
    # The same key objects in another insertion order are another shape.
    orders = [("b", "a", "c"), ("c", "a", "b"), ("b", "a", "c"), ("a", "c", "b"), ("c", "b", "a")]
    records = [{k: [i, k] for k in order} for i, order in enumerate(orders)]
    out = rt([dict(r) for r in records])
    assert out == [{k: [i, k] for k in "abc"} for i in range(len(orders))]
    assert all(list(r) == ["a", "b", "c"] for r in out)


def test_nested_records_of_many_shapes_in_turn_keep_their_values():
    # A record and the records nested in it come in turn, each shape again
    # and again: more shapes than a thread keeps, some with the same first
    # key and another size, some of one size with another first key.
    shapes = [("z", "a", "m"), ("z", "a", "m", "b"), ("q", "c", "p"), ("y", "x"), ("z", "b"),
              ("mode", "secret", "payload", "expiry"), ("sub", "role", "tenant", "perms", "name"), ("k", "j", "i")]
    for i in range(300):
        outer = shapes[i % len(shapes)]
        inner = shapes[(i * 3 + 1) % len(shapes)]
        record = {k: {ik: [i, k, ik] for ik in inner} for k in outer}
        out = rt(record)
        assert out == {k: {ik: [i, k, ik] for ik in sorted(inner)} for k in sorted(outer)}, i
        assert list(out) == sorted(outer) and all(list(v) == sorted(inner) for v in out.values())


def test_key_objects_freed_during_conversion_are_not_confused():
    # Keys dropped by code that the conversion runs free their memory; new
    # keys of other text made right after are likely to take the same
    # addresses, and must still come back as their own text.
    width = 40
    old = [{"".join(["o", str(i).zfill(3)]): i} for i in range(width)]

    class Churn(datetime.date):
        def isoformat(self):
            for d in old:
                d.clear()
            data.extend({"".join(["n", str(i).zfill(3)]): -i} for i in range(width))
            return "x"

    data = [*old, Churn(2024, 1, 1)]
    out = rt(data)
    assert out[width + 1:] == [{f"n{i:03}": -i} for i in range(width)]
    assert out[:width] == [{f"o{i:03}": i} for i in range(width)]


def test_dict_and_key_subclasses_convert_as_their_base():
    class Key(str):
        def __hash__(self):
            return 7

        def __eq__(self, other):
            return self is other

    class Mapping(dict):
        pass

    out = rt([Mapping(b=1, a=2), {Key("a"): 1, "z": 0}, {"a": 2}])
    assert out == [{"a": 2, "b": 1}, {"a": 1, "z": 0}, {"a": 2}]
    assert type(out[0]) is dict and [type(k) for k in out[1]] == [str, str]
    # Two keys of one text in one dict: the later one in dict order wins.
    assert rt({"a": 1, Key("a"): 2}) == {"a": 2}
    assert rt({Key("a"): 2, "a": 1}) == {"a": 1}


def test_key_texts_kept_between_calls_stay_each_calls_own():
    # Keys remembered from one call must not leak into the next: fresh key
    # objects of new texts, one dict per call, with shapes that come back.
    for i in range(600):
        keys = ["".join(["k", str(i % 40), "-", str(j)]) for j in range(i % 5 + 1)]
        record = {k: [i, k] for k in reversed(keys)}
        assert rt(record) == {k: [i, k] for k in sorted(keys)}
        assert list(rt(record)) == sorted(keys)


def test_long_and_subclass_keys_are_not_held_after_the_call():
    import gc
    import sys

    class Key(str):
        pass

    finalized = []

    class Noted(str):
        def __del__(self):
            finalized.append(str(self))

    long_ = "".join(["l"] * 65)
    sub = Key("".join(["s", "1"]))
    before = sys.getrefcount(long_), sys.getrefcount(sub)
    for _ in range(3):
        rt({long_: 2, sub: 1})
    assert (sys.getrefcount(long_), sys.getrefcount(sub)) == before
    rt({Noted("gone"): 1})
    gc.collect()
    assert finalized == ["gone"]


def test_threads_that_convert_then_end():
    from thread_support import run_threads

    def work(t):
        keys = [f"t{t}-{j}" for j in range(20)]
        return [rt({k: j for j, k in enumerate(keys[: n + 1])}) for n in range(20)]

    for _ in range(3):
        results = run_threads(work, 8)
        assert results == [[{f"t{t}-{j}": j for j in range(n + 1)} for n in range(20)] for t in range(8)]
    assert rt({"after": 1}) == {"after": 1}
