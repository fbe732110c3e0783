"""ToolCallRequest, ToolCallResult and ToolCallRecord: records owned by value,
arguments crossing as JSON text."""
import random

import pytest

from quorvel import _quorvel as q


def nested(depth):
    v = []
    for _ in range(depth - 1):
        v = [v]
    return v


@pytest.mark.parametrize(
    "arguments, back",
    [
        ({"b": 1, "a": 2}, {"a": 2, "b": 1}),
        (None, None),
        ((1, 2), [1, 2]),
        ({1: "x"}, {"1": "x"}),
        ({"x": [1.0, 0.1, -0.0, True, None, "é\u2603\U0001F600"]}, {"x": [1.0, 0.1, -0.0, True, None, "é\u2603\U0001F600"]}),
        ({"n": 2**63 - 1, "m": -(2**63)}, {"n": 2**63 - 1, "m": -(2**63)}),
        ({"big": 2**64}, {"big": 1.8446744073709552e19}),
        ("text", "text"),
        (nested(127), nested(127)),
    ],
)
def test_arguments_round_trip(arguments, back):
    r = q.ToolCallRequest("c1", "t", arguments)
    got = r.arguments
    assert got == back
    assert type(got) is type(back)
    if isinstance(back, dict):
        assert list(got) == sorted(back)
        assert [type(v) for v in got.values()] == [type(back[k]) for k in got]


def test_colliding_keys_keep_the_one_written_last():
    # json.dumps writes the int key 1 and then the str key "1".
    assert q.ToolCallRequest("c", "t", {1: "int", "1": "str"}).arguments == {"1": "str"}


def test_each_read_is_a_new_object():
    r = q.ToolCallRequest("c", "t", {"a": [1]})
    first = r.arguments
    first["a"].append(2)
    assert r.arguments == {"a": [1]}
    assert r.arguments is not r.arguments


@pytest.mark.parametrize(
    "arguments, error, start",
    [
        ({"x": float("nan")}, ValueError, "invalid arguments JSON: "),
        ([float("inf")], ValueError, "invalid arguments JSON: "),
        (nested(128), ValueError, "invalid arguments JSON: "),
        ({"s": {1, 2}}, TypeError, "Object of type set is not JSON serializable"),
        (object(), TypeError, "Object of type object is not JSON serializable"),
    ],
)
def test_arguments_refused(arguments, error, start):
    with pytest.raises(error) as e:
        q.ToolCallRequest("c", "t", arguments)
    assert str(e.value).startswith(start)
    assert not getattr(e.value, "__notes__", None)


@pytest.mark.parametrize("i, name", [(0, "id"), (1, "tool_name")])
def test_texts_must_be_str(i, name):
    args = ["c", "t", {}]
    args[i] = 7
    with pytest.raises(TypeError) as e:
        q.ToolCallRequest(*args)
    assert str(e.value) == "'int' object is not an instance of 'str'"
    assert e.value.__notes__ == [f"while processing '{name}'"]


def test_request_reads_and_repr():
    r = q.ToolCallRequest(id="c'1", tool_name="echo", arguments={"x": 1})
    assert (r.id, r.tool_name) == ("c'1", "echo")
    assert repr(r) == "ToolCallRequest(id='c'1', tool_name='echo')"
    assert q.ToolCallRequest.__text_signature__ == "(id, tool_name, arguments)"
    assert q.ToolCallRequest.__doc__.startswith("A request to call a tool, as returned by the LLM.")


def test_result_keeps_a_copy():
    content = {"ok": True, "items": [1, b"\x00\xff", 2.5]}
    r = q.ToolCallResult("c", "t", content)
    content["ok"] = False
    content["items"].append(3)
    assert r.content == {"items": [1, b"\x00\xff", 2.5], "ok": True}
    assert r.is_error is False
    assert repr(r) == "ToolCallResult(call_id='c', tool_name='t', is_error=false)"
    assert q.ToolCallResult.__text_signature__ == "(call_id, tool_name, content, is_error=False)"


def test_result_error_flag():
    r = q.ToolCallResult("c", "t", "boom", True)
    assert (r.call_id, r.tool_name, r.content, r.is_error) == ("c", "t", "boom", True)
    assert repr(r).endswith("is_error=true)")


@pytest.mark.parametrize(
    "kwargs, error, text, note",
    [
        ({"content": (1, 2)}, TypeError, "cannot convert Python type 'tuple' to Quorvel Value", None),
        ({"content": {1: "x"}}, TypeError, "dict keys must be strings", None),
        ({"content": "x", "is_error": 1}, TypeError, "'int' object is not an instance of 'bool'", "is_error"),
        ({"content": "x", "is_error": None}, TypeError, None, "is_error"),
    ],
)
def test_result_refused(kwargs, error, text, note):
    with pytest.raises(error) as e:
        q.ToolCallResult("c", "t", **kwargs)
    if text is not None:
        assert str(e.value) == text
    if note is not None:
        assert e.value.__notes__ == [f"while processing '{note}'"]


def test_no_comparison_beyond_identity():
    a = q.ToolCallRequest("c", "t", {})
    b = q.ToolCallRequest("c", "t", {})
    assert a != b and a == a
    with pytest.raises(AttributeError):
        a.id = "d"


def test_random_bytes_and_deep_nesting_raise_only_type_or_value_errors():
    rng = random.Random(61)
    for _ in range(300):
        blob = bytes(rng.randrange(256) for _ in range(rng.randrange(40)))
        text = blob.decode("latin-1")
        depth = rng.choice([1, 5, 127, 128, 200])
        shape = rng.choice(["bytes", "str", "deep", "deep dict", "script"])
        try:
            if shape == "bytes":
                q.ToolCallRequest("c", "t", blob)
            elif shape == "str":
                assert q.ToolCallRequest(text, text, text).arguments == text
            elif shape == "deep":
                q.ToolCallRequest("c", "t", nested(depth))
            elif shape == "deep dict":
                d = {}
                for _ in range(depth):
                    d = {text: d}
                q.ToolCallRequest("c", "t", d)
            else:
                q.LlmClient.mock_script([blob, [q.ToolCallRequest("c", text, {})], nested(depth)])
        except (TypeError, ValueError):
            pass
