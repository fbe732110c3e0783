"""The JSON-RPC record classes: JsonRpcId, JsonRpcRequest, JsonRpcResponse
and JsonRpcError, built from Python, read from text, written back, compared
and hashed. Payloads cross through json.dumps and back through json.loads."""
import json
import math
import re

import pytest

from quorvel._quorvel import JsonRpcError, JsonRpcId, JsonRpcRequest, JsonRpcResponse

INT64_MAX = 2**63 - 1


def nested(depth):
    value = []
    for _ in range(depth - 1):
        value = [value]
    return value


# --- requests -----------------------------------------------------------------

@pytest.mark.parametrize("request_, text", [
    (JsonRpcRequest("m", {"b": 1, "a": 2}, 42), '{"jsonrpc":"2.0","method":"m","params":{"a":2,"b":1},"id":42}'),
    (JsonRpcRequest("notifications/initialized"), '{"jsonrpc":"2.0","method":"notifications/initialized"}'),
    (JsonRpcRequest("m", id=True), '{"jsonrpc":"2.0","method":"m","id":1}'),
    (JsonRpcRequest("m", id=0), '{"jsonrpc":"2.0","method":"m","id":0}'),
    (JsonRpcRequest("m", id=-1), '{"jsonrpc":"2.0","method":"m","id":-1}'),
    (JsonRpcRequest("m", id="req-1"), '{"jsonrpc":"2.0","method":"m","id":"req-1"}'),
    (JsonRpcRequest("m", None, JsonRpcId("a\"b")), '{"jsonrpc":"2.0","method":"m","id":"a\\"b"}'),
    (JsonRpcRequest("m", [1, 2.5, None, "x"]), '{"jsonrpc":"2.0","method":"m","params":[1,2.5,null,"x"]}'),
    (JsonRpcRequest.notification("n", {"k": [1]}), '{"jsonrpc":"2.0","method":"n","params":{"k":[1]}}'),
    (JsonRpcRequest.notification("n"), '{"jsonrpc":"2.0","method":"n"}'),
])
def test_request_text(request_, text):
    assert request_.to_json() == text
    assert JsonRpcRequest.from_json(text) == request_


def test_request_members_and_dict():
    r = JsonRpcRequest("m", {"b": 1, "a": 2}, 42)
    assert (r.jsonrpc, r.method, r.params, r.id) == ("2.0", "m", {"a": 2, "b": 1}, JsonRpcId(42))
    assert list(r.to_dict()) == ["jsonrpc", "method", "params", "id"]
    assert r.to_dict() == {"jsonrpc": "2.0", "method": "m", "params": {"a": 2, "b": 1}, "id": 42}
    assert not r.is_notification()
    assert JsonRpcRequest("m", id=0).is_notification() is False
    n = JsonRpcRequest("notifications/initialized")
    assert n.is_notification() and n.params is None and n.id is None
    assert JsonRpcRequest.notification("x", [1]).is_notification()


def test_getters_build_new_objects_each_time():
    r = JsonRpcRequest("m", {"a": [1]}, 7)
    p = r.params
    p["a"].append(2)
    p["z"] = 0
    assert r.params == {"a": [1]} and r.params is not r.params
    assert r.to_json() == '{"jsonrpc":"2.0","method":"m","params":{"a":[1]},"id":7}'
    assert r.id is not r.id and r.id == r.id


@pytest.mark.parametrize("params, back", [
    (2**70, float(2**70)),
    ((1, 2), [1, 2]),
    ({1: "x"}, {"1": "x"}),
    ({True: 1, None: 2}, {"true": 1, "null": 2}),
    (3.0, 3.0),
    (-2**63, -2**63),
    ("é\u2028", "é\u2028"),
    ({"s": "x\u00e9\U0001F600", "f": -0.0, "l": [1, (2, [])], "d": {"z": {}, "a": None}}, None),
    ({"k": "v", 7: [True]}, None),
    ({"str subclass": type("S", (str,), {})("v"), "int subclass": type("I", (int,), {})(3)}, None),
])
def test_params_pass_through_json(params, back):
    # None: exactly what json.dumps and json.loads would carry, key order too.
    back = json.loads(json.dumps(params)) if back is None else back
    got = JsonRpcRequest("m", params).params
    assert got == back and type(got) is type(back)
    if isinstance(back, dict):
        assert list(got) == sorted(back)


def test_params_refused():
    with pytest.raises(ValueError, match=r"^invalid params JSON: "):
        JsonRpcRequest("m", math.nan)
    with pytest.raises(ValueError, match=r"^invalid params JSON: "):
        JsonRpcRequest.notification("m", {"x": math.inf})
    with pytest.raises(TypeError, match="not JSON serializable"):
        JsonRpcRequest("m", {1, 2})
    JsonRpcRequest("m", nested(127))
    with pytest.raises(ValueError, match=r"^invalid params JSON: "):
        JsonRpcRequest("m", nested(128))


@pytest.mark.parametrize("bad_id", [2**63, -2**63 - 1, 1.5, b"1", [1], object()])
def test_id_rule_refuses(bad_id):
    with pytest.raises(ValueError, match=r"^id must be int, str, or JsonRpcId$"):
        JsonRpcRequest("m", id=bad_id)
    with pytest.raises(ValueError, match=r"^id must be int, str, or JsonRpcId$"):
        JsonRpcResponse.success(bad_id, 1)


def test_params_are_converted_before_the_id():
    with pytest.raises(ValueError, match="^invalid params JSON"):
        JsonRpcRequest("m", math.nan, 1.5)


def test_argument_types():
    with pytest.raises(TypeError) as e:
        JsonRpcRequest(1)
    assert "while processing 'method'" in str(e.value.__notes__)
    with pytest.raises(TypeError):
        JsonRpcRequest()
    with pytest.raises(TypeError):
        JsonRpcRequest.from_json(b"{}")


def test_request_repr():
    assert repr(JsonRpcRequest("m")) == "JsonRpcRequest(method='m', id=None)"
    assert repr(JsonRpcRequest("m", id=42)) == "JsonRpcRequest(method='m', id=Some(Number(42)))"
    assert repr(JsonRpcRequest("m", id="it's")) == "JsonRpcRequest(method='m', id=Some(String(\"it's\")))"
    assert repr(JsonRpcRequest("m'x", id='a"\\\n\x01')) == \
        "JsonRpcRequest(method='m'x', id=Some(String(\"a\\\"\\\\\\n\\u{1}\")))"
    assert str(JsonRpcRequest("m")) == repr(JsonRpcRequest("m"))


# --- reading requests ---------------------------------------------------------

@pytest.mark.parametrize("text, message", [
    ('{"method":"m"}', "missing field `jsonrpc`"),
    ('{"jsonrpc":"2.0"}', "missing field `method`"),
    ('{"jsonrpc":"2.0","method":"m","x":1}', "unknown field `x`, expected one of `jsonrpc`, `method`, `params`, `id`"),
    ('{"jsonrpc":"2.0","method":"m","method":"n"}', "duplicate field `method`"),
    ('{"jsonrpc":"2.0","method":"m","id":1.0}', "data did not match any variant of untagged enum JsonRpcId"),
    ('{"jsonrpc":"2.0","method":"m","id":true}', "data did not match any variant of untagged enum JsonRpcId"),
    ('{"jsonrpc":"2.0","method":"m","id":9223372036854775808}',
     "data did not match any variant of untagged enum JsonRpcId"),
    ('["2.0"]', "invalid length 1, expected struct JsonRpcRequest with 4 elements"),
    ('{"jsonrpc":"2.0","method":"m"} x', "trailing characters"),
    ('{"jsonrpc":1,"method":"m"}', "invalid type: integer `1`"),
    ('', "EOF"),
])
def test_request_from_json_refuses(text, message):
    with pytest.raises(ValueError) as e:
        JsonRpcRequest.from_json(text)
    assert str(e.value).startswith("deserialization failed: " + message)


def test_request_from_json_accepts():
    r = JsonRpcRequest.from_json('{"jsonrpc":"1.0","method":"m"}')
    assert r.jsonrpc == "1.0"
    assert JsonRpcRequest.from_json('["2.0", "ping"]') == JsonRpcRequest.notification("ping")
    assert JsonRpcRequest.from_json('{"jsonrpc":"2.0","method":"m","params":null,"id":null}').is_notification()
    seven = JsonRpcRequest.from_json('{"jsonrpc":"2.0","method":"m","id":"7"}')
    assert seven.id == JsonRpcId("7") and seven.id != JsonRpcId(7)
    assert JsonRpcRequest.from_json('{"jsonrpc":"2.0","method":"m","params":{"v":%d}}' % INT64_MAX).params == \
        {"v": INT64_MAX}


# --- responses ----------------------------------------------------------------

def test_success_and_failure_texts():
    ok = JsonRpcResponse.success(1, None)
    assert ok.to_json() == '{"jsonrpc":"2.0","id":1,"result":null}'
    assert ok.is_success() and not ok.is_error() and ok.result is None and ok.validate() is True
    back = JsonRpcResponse.from_json(ok.to_json())
    assert not back.is_success() and not back.is_error() and back != ok
    with pytest.raises(ValueError, match="^JsonRpcResponse must have either result or error$"):
        back.validate()

    fail = JsonRpcResponse.failure(None, JsonRpcError.method_not_found("x"))
    assert fail.to_json() == '{"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"Method not found: x"}}'
    assert fail.to_dict() == {"jsonrpc": "2.0", "id": None,
                              "error": {"code": -32601, "message": "Method not found: x"}}
    assert fail.is_error() and fail.error == JsonRpcError(-32601, "Method not found: x") and fail.id is None
    assert JsonRpcResponse.from_json(fail.to_json()) == fail

    r = JsonRpcResponse.success(JsonRpcId("a"), {"z": 1, "a": [1, 2.0]})
    assert r.to_json() == '{"jsonrpc":"2.0","id":"a","result":{"a":[1,2.0],"z":1}}'
    assert list(r.to_dict()) == ["jsonrpc", "id", "result"]
    assert r.result == {"a": [1, 2.0], "z": 1} and r.error is None and r.jsonrpc == "2.0"


def test_response_construction_rules():
    with pytest.raises(TypeError):
        JsonRpcResponse()
    with pytest.raises(TypeError):
        JsonRpcResponse.success(1)
    with pytest.raises(ValueError, match="^invalid result JSON: "):
        JsonRpcResponse.success(1, math.nan)
    with pytest.raises(ValueError, match="^id must be"):
        JsonRpcResponse.success(1.5, math.nan)  # the id is reported first
    with pytest.raises(TypeError) as e:
        JsonRpcResponse.failure(1.5, "not an error")  # the error's type is checked first
    assert "while processing 'error'" in str(e.value.__notes__)
    assert JsonRpcResponse.success(True, 0).id == JsonRpcId(1)


def test_both_parts_read_and_validated():
    both = JsonRpcResponse.from_json('{"jsonrpc":"2.0","id":1,"result":1,"error":{"code":1,"message":"m"}}')
    assert both.is_success() and both.is_error()
    with pytest.raises(ValueError, match="^JsonRpcResponse cannot have both result and error$"):
        both.validate()


@pytest.mark.parametrize("text, message", [
    ('{"jsonrpc":"2.0","id":1,"result":1,"x":2}', "unknown field `x`, expected one of `jsonrpc`, `id`, `result`, `error`"),
    ('{"id":1}', "missing field `jsonrpc`"),
    ('{"jsonrpc":"2.0","id":1,"error":{"code":1}}', "missing field `message`"),
    ('["2.0"]', "invalid length 1, expected struct JsonRpcResponse with 4 elements"),
])
def test_response_from_json_refuses(text, message):
    with pytest.raises(ValueError) as e:
        JsonRpcResponse.from_json(text)
    assert str(e.value).startswith("deserialization failed: " + message)


def test_response_repr():
    assert repr(JsonRpcResponse.success(1, {"secret": 1})) == "JsonRpcResponse(id=Some(Number(1)), result=...)"
    assert repr(JsonRpcResponse.failure("r", JsonRpcError(1, "it's"))) == \
        "JsonRpcResponse(id=Some(String(\"r\")), error=it's)"
    assert repr(JsonRpcResponse.from_json('{"jsonrpc":"2.0","id":null}')) == "JsonRpcResponse(id=None, error=None)"


# --- errors -------------------------------------------------------------------

def test_error_constructors_and_codes():
    assert [JsonRpcError.PARSE_ERROR, JsonRpcError.INVALID_REQUEST, JsonRpcError.METHOD_NOT_FOUND,
            JsonRpcError.INVALID_PARAMS, JsonRpcError.INTERNAL_ERROR] == [-32700, -32600, -32601, -32602, -32603]
    made = [JsonRpcError.parse_error(), JsonRpcError.invalid_request(), JsonRpcError.method_not_found("a/b"),
            JsonRpcError.invalid_params("bad"), JsonRpcError.internal_error("boom")]
    assert [(e.code, e.message, e.data) for e in made] == [
        (-32700, "Parse error", None), (-32600, "Invalid Request", None), (-32601, "Method not found: a/b", None),
        (-32602, "bad", None), (-32603, "boom", None)]
    assert JsonRpcError.parse_error().to_json() == '{"code":-32700,"message":"Parse error"}'
    assert JsonRpcError.parse_error().code == JsonRpcError.PARSE_ERROR


def test_error_dict_and_data():
    assert list(JsonRpcError(-32601, "x").to_dict()) == ["code", "message"]
    e = JsonRpcError(-32601, "x", [1])
    assert list(e.to_dict()) == ["code", "message", "data"] and e.to_dict()["data"] == [1]
    assert e.to_json() == '{"code":-32601,"message":"x","data":[1]}'
    assert JsonRpcError(1, "m", {"b": None, "a": 1}).data == {"a": 1, "b": None}
    with pytest.raises(ValueError, match="^invalid data JSON: "):
        JsonRpcError(1, "m", math.inf)


@pytest.mark.parametrize("code, outcome", [
    (2**31 - 1, 2**31 - 1), (-2**31, -2**31), (True, 1),
    (2**31, OverflowError), (-2**31 - 1, OverflowError), (2**64, OverflowError),
    (1.0, TypeError), ("1", TypeError),
])
def test_error_code_range(code, outcome):
    if isinstance(outcome, type):
        with pytest.raises(outcome) as e:
            JsonRpcError(code, "x")
        if outcome is OverflowError and abs(code) < 2**63:
            assert str(e.value) == "out of range integral type conversion attempted"
    else:
        assert JsonRpcError(code, "x").code == outcome


@pytest.mark.parametrize("text, outcome", [
    ('{"code":1,"message":"m","data":null}', JsonRpcError(1, "m")),
    ('[1,"m"]', JsonRpcError(1, "m")),
    ('[1,"m",{"k":2}]', JsonRpcError(1, "m", {"k": 2})),
    ('{"code":2147483648,"message":"m"}', "invalid value: integer `2147483648`, expected i32"),
    ('{"code":1.5,"message":"m"}', "invalid type: floating point `1.5`"),
    ('{"message":"m"}', "missing field `code`"),
    ('{}', "missing field `code`"),
    ('{"code":1,"message":"m","extra":0}', "unknown field `extra`, expected one of `code`, `message`, `data`"),
    ('{"code":1,"code":2,"message":"m"}', "duplicate field `code`"),
    ('[1]', "invalid length 1, expected struct JsonRpcError with 3 elements"),
])
def test_error_from_json(text, outcome):
    if isinstance(outcome, str):
        with pytest.raises(ValueError) as e:
            JsonRpcError.from_json(text)
        assert str(e.value).startswith("deserialization failed: " + outcome)
    else:
        assert JsonRpcError.from_json(text) == outcome


def test_error_repr():
    assert repr(JsonRpcError(-32601, "it's")) == "JsonRpcError(code=-32601, message='it's')"


# --- ids ----------------------------------------------------------------------

def test_id_constructor_rules():
    assert JsonRpcId(5).is_number() and JsonRpcId(5).value() == 5 and not JsonRpcId(5).is_string()
    assert JsonRpcId("5").is_string() and JsonRpcId("5").value() == "5"
    assert JsonRpcId(True) == JsonRpcId(1)

    class Index:
        def __index__(self):
            return 3

    class Text(str):
        pass

    assert JsonRpcId(Index()) == JsonRpcId(3) and JsonRpcRequest("m", id=Index()).id == JsonRpcId(3)
    assert JsonRpcId(Text("t")) == JsonRpcId("t") and JsonRpcResponse.success(Text("t"), 1).id == JsonRpcId("t")
    for bad in (2**63, 1.0, b"x", None, JsonRpcId(1)):
        with pytest.raises(ValueError, match=r"^id must be int or str$"):
            JsonRpcId(bad)
    assert JsonRpcId.number(INT64_MAX).value() == INT64_MAX
    with pytest.raises(OverflowError):
        JsonRpcId.number(2**63)
    with pytest.raises(TypeError):
        JsonRpcId.number("1")
    with pytest.raises(TypeError):
        JsonRpcId.string(1)
    assert JsonRpcId.string("a") == JsonRpcId("a")
    # A JsonRpcId given to a request is copied.
    i = JsonRpcId("k")
    assert JsonRpcRequest("m", id=i).id == i


@pytest.mark.parametrize("text, outcome", [
    ("9223372036854775807", JsonRpcId(INT64_MAX)),
    ("-9223372036854775808", JsonRpcId(-2**63)),
    ('"x"', JsonRpcId("x")),
    (" 7 ", JsonRpcId(7)),
    ("9223372036854775808", "data did not match any variant of untagged enum JsonRpcId"),
    ("null", "data did not match any variant of untagged enum JsonRpcId"),
    ("1.0", "data did not match any variant of untagged enum JsonRpcId"),
    ("[1]", "data did not match any variant of untagged enum JsonRpcId"),
])
def test_id_from_json(text, outcome):
    if isinstance(outcome, str):
        with pytest.raises(ValueError) as e:
            JsonRpcId.from_json(text)
        assert str(e.value).startswith("deserialization failed: " + outcome)
    else:
        got = JsonRpcId.from_json(text)
        assert got == outcome and got.to_json() == outcome.to_json()


def test_id_text_and_repr():
    assert JsonRpcId(-7).to_json() == "-7"
    assert JsonRpcId('a"\\').to_json() == '"a\\"\\\\"'
    assert repr(JsonRpcId(42)) == "JsonRpcId(42)"
    assert repr(JsonRpcId("it's")) == "JsonRpcId('it's')"


# --- comparison and hashing ---------------------------------------------------

def test_value_equality():
    assert JsonRpcId(5) == JsonRpcId.number(5) and hash(JsonRpcId(5)) == hash(JsonRpcId.number(5))
    assert JsonRpcId(5) != JsonRpcId("5") and hash(JsonRpcId(5)) != hash(JsonRpcId("5"))
    assert JsonRpcRequest("m", {"v": 1}) != JsonRpcRequest("m", {"v": 1.0})
    assert JsonRpcRequest("m", [1, 2]) == JsonRpcRequest("m", (1, 2))
    assert JsonRpcRequest("m", {"a": 1, "b": 2}, 1) == JsonRpcRequest("m", {"b": 2, "a": 1}, 1)
    assert JsonRpcRequest("m", id=1) != JsonRpcRequest("m", id="1")
    assert JsonRpcRequest("m") != JsonRpcRequest("m", None, 1)
    assert JsonRpcError(1, "m", None) != JsonRpcError(1, "m", [])
    assert JsonRpcResponse.success(1, None) != JsonRpcResponse.failure(1, JsonRpcError(1, "m"))


@pytest.mark.parametrize("a", [JsonRpcRequest("m"), JsonRpcResponse.success(1, 1), JsonRpcError(1, "m"),
                               JsonRpcId(1)])
def test_comparison_with_other_types_and_orderings(a):
    assert (a == "m") is False and (a != "m") is True
    assert a.__eq__(object()) is NotImplemented and a.__lt__(a) is NotImplemented
    for op in ("__lt__", "__le__", "__gt__", "__ge__"):
        with pytest.raises(TypeError):
            getattr(__import__("operator"), op)(a, a)


@pytest.mark.parametrize("a", [JsonRpcRequest("m"), JsonRpcResponse.success(1, 1), JsonRpcError(1, "m")])
def test_only_ids_hash(a):
    with pytest.raises(TypeError, match="unhashable"):
        hash(a)
    with pytest.raises(TypeError):
        {a: 1}


def test_classes_are_final_with_module_string():
    for cls in (JsonRpcId, JsonRpcRequest, JsonRpcResponse, JsonRpcError):
        assert cls.__module__ == "quorvel._quorvel"
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    assert JsonRpcResponse.__text_signature__ is None
    assert JsonRpcRequest.to_json.__doc__ == "Serialize to a JSON string."
    assert re.match(r"^JSON-RPC 2\.0 response\.", JsonRpcResponse.__doc__)
