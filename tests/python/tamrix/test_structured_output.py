"""Structured output: Python values as JSON schemas and data, validation,
extraction from free LLM text, the response formats and the retry
settings, and the LLM call of a correction round."""
import json
import math
import random
import threading

import numpy as np
import pytest

from quorvel import _quorvel as q

OBJ_NAME = {"type": "object", "required": ["name"]}


class Idx:
    def __index__(self):
        return 5


class Flo:
    def __float__(self):
        return 2.5


class D(dict):
    pass


class L(list):
    pass


class S(str):
    pass


def nested(depth):
    v = []
    for _ in range(depth - 1):
        v = [v]
    return v


@pytest.mark.parametrize(
    "given, back",
    [(None, None), (True, True), (np.bool_(False), False), (0, 0), (-(2**63), -(2**63)), (2**63 - 1, 2**63 - 1),
     (2**63, 9.223372036854776e18), (2**64 + 1, float(2**64 + 1)), (Idx(), 5), (Flo(), 2.5), (np.int64(-3), -3),
     (np.float32(0.5), 0.5), (-0.0, -0.0), (1e308, 1e308), ("s", "s"), (S("t"), "t"), ("é\u2603\U0001F600", "é\u2603\U0001F600"),
     ([1, [2, [None]]], [1, [2, [None]]]), (L([1]), [1]), (D(b=1, a=2), {"a": 2, "b": 1}),
     ({"z": {"y": [True, 1.5]}}, {"z": {"y": [True, 1.5]}}), (nested(127), nested(127))],
)
def test_values_convert(given, back):
    got = q.OutputSchema(given).to_dict()
    assert got == back
    assert type(got) is type(back)
    if isinstance(back, float):
        assert math.copysign(1, got) == math.copysign(1, back)
    if isinstance(back, dict):
        assert list(got) == sorted(back)


@pytest.mark.parametrize(
    "given, error, text",
    [({1: 2}, TypeError, "dict keys must be strings for JSON schema"),
     ({"a": {None: 1}}, TypeError, "dict keys must be strings for JSON schema"),
     ((1, 2), TypeError, "cannot convert tuple to JSON value"), ({1}, TypeError, "cannot convert set to JSON value"),
     (b"x", TypeError, "cannot convert bytes to JSON value"), ([1, object()], TypeError, "cannot convert object to JSON value"),
     (10**400, TypeError, "cannot convert int to JSON value"), (np.array([1, 2]), TypeError, "cannot convert ndarray to JSON value"),
     (float("nan"), ValueError, "float value NaN cannot be represented in JSON"),
     ({"a": [float("inf")]}, ValueError, "float value inf cannot be represented in JSON"),
     (-math.inf, ValueError, "float value -inf cannot be represented in JSON"),
     (nested(128), ValueError, "JSON value nested deeper than 127 levels")],
)
def test_values_refused(given, error, text):
    for make in (q.OutputSchema, lambda v: q.OutputSchema({}).validate(v), lambda v: q.StructuredOutput(v),
                 lambda v: q.ResponseFormat.json_schema("n", v), lambda v: q.ResponseSchema.from_schema("n", v)):
        with pytest.raises(error) as e:
            make(given)
        assert str(e.value) == text


def test_containers_that_hold_themselves():
    a = []
    a.append(a)
    d = {}
    d["self"] = d
    for v in (a, d):
        with pytest.raises(ValueError, match="nested deeper than 127 levels"):
            q.OutputSchema(v)
    with pytest.raises(UnicodeEncodeError):
        q.OutputSchema({"\ud800": 1})
    with pytest.raises(UnicodeEncodeError):
        q.OutputSchema(["\udfff"])


@pytest.mark.parametrize(
    "schema, shown",
    [({"b": 1, "a": 2}, '{"a":2,"b":1}'), ("x" * 58, '"' + "x" * 58 + '"'), ("x" * 59, '"' + "x" * 59 + "..."),
     ("x" * 57 + "é", '"' + "x" * 57 + "é..."), ("x" * 58 + "é", '"' + "x" * 58 + "..."), (None, "null")],
)
def test_schema_repr(schema, shown):
    assert repr(q.OutputSchema(schema)) == f"OutputSchema({shown})" == str(q.OutputSchema(schema))


def test_from_json_and_to_dict():
    s = q.OutputSchema.from_json('{"b": 1, "a": 2}')
    assert list(s.to_dict()) == ["a", "b"]
    assert q.OutputSchema.from_json("[1, 2.5]").to_dict() == [1, 2.5]
    assert s.to_dict() is not s.to_dict()
    with pytest.raises(ValueError) as e:
        q.OutputSchema.from_json("{nope")
    assert str(e.value).startswith("invalid JSON schema: ") and len(str(e.value)) > len("invalid JSON schema: ")
    with pytest.raises(TypeError):
        q.OutputSchema.from_json(json_str=5)


@pytest.mark.parametrize(
    "schema, data, failure",
    [(OBJ_NAME, {}, '.name: required field "name" is missing'),
     ({"type": "object"}, [], '(root): expected type "object", got "array"'),
     ({"type": "integer"}, 3, None), ({"type": "integer"}, 3.0, None), ({"type": "integer"}, 3.5, '(root): expected type "integer", got "number"'),
     ({"type": "number"}, 3, None), ({"type": "number"}, 3.5, None),
     ({"type": "array", "items": {"type": "string"}}, ["a", 1], '[1]: expected type "string", got "integer"'),
     ({"type": "boolean"}, True, None), ({"type": "integer"}, True, '(root): expected type "integer", got "boolean"'),
     ({"type": "object", "properties": {"p": {"type": "object", "required": ["x"]}}}, {"p": 1},
      '.p: expected type "object", got "integer"'),
     ({"type": "object", "required": ["a", "b"]}, {}, '.a: required field "a" is missing; .b: required field "b" is missing'),
     ({}, {"anything": [1]}, None)],
)
def test_validate(schema, data, failure):
    s = q.OutputSchema(schema)
    if failure is None:
        assert s.validate(data) is True
        assert s.validate(data=data) is True
    else:
        with pytest.raises(ValueError) as e:
            s.validate(data)
        assert str(e.value) == "schema validation failed: " + failure


@pytest.mark.parametrize(
    "text, value",
    [('{"name": "Alice"}', {"name": "Alice"}), ('```json\n{"name": "Alice"}\n```', {"name": "Alice"}),
     ('Sure! Here it is: {"name": "Bob"} Thanks', {"name": "Bob"}),
     ('Look: {"name": "a}b"} done', {"name": "a}b"}), ('  {"name": "x", "z": [1, 2.5]}  ', {"name": "x", "z": [1, 2.5]})],
)
def test_parse(text, value):
    so = q.StructuredOutput(OBJ_NAME)
    assert so.parse(text) == value
    assert so.parse(raw_text=text) == value


@pytest.mark.parametrize(
    "text, failure",
    [("no json", "no JSON could be extracted from the LLM response"),
     ("", "no JSON could be extracted from the LLM response"),
     ('list [1] then {"name": "x"}', 'extracted JSON failed schema validation: (root): expected type "object", got "array"'),
     ('{"other": 1}', 'extracted JSON failed schema validation: .name: required field "name" is missing')],
)
def test_parse_failures(text, failure):
    with pytest.raises(ValueError) as e:
        q.StructuredOutput(OBJ_NAME).parse(text)
    assert str(e.value) == "structured output parse failed: " + failure


def test_structured_output_settings():
    schema = q.OutputSchema(OBJ_NAME)
    so = q.StructuredOutput(schema)
    assert so.max_retries == 3 and repr(so) == str(so) == "StructuredOutput(max_retries=3)"
    assert so.parse('{"name": 1}') == {"name": 1}
    assert q.StructuredOutput({}, max_retries=0).max_retries == 0
    assert q.StructuredOutput({}, 2**32 - 1).max_retries == 2**32 - 1
    for bad, error in [(None, TypeError), ("3", TypeError), (1.0, TypeError), (-1, OverflowError),
                       (2**32, OverflowError), (2**70, OverflowError)]:
        with pytest.raises(error) as e:
            q.StructuredOutput({}, max_retries=bad)
        assert "max_retries" in " ".join(getattr(e.value, "__notes__", [])) + str(e.value)
    # A plain str is a schema too (a JSON string), which validates nothing.
    assert q.StructuredOutput("loose").parse("[1]") == [1]


@pytest.mark.parametrize(
    "kwargs, limit, template",
    [({}, 3, None), ({"max_retries": 5}, 5, None), ({"template": None}, 3, None),
     ({"template": "Fix: {errors}. Schema: {schema}"}, 3, "Fix: {errors}. Schema: {schema}"),
     ({"template": "{schema}{errors}{errors}", "max_retries": 0}, 0, "{schema}{errors}{errors}")],
)
def test_retry_config(kwargs, limit, template):
    r = q.RetryConfig(**kwargs)
    assert r.max_retries == limit and repr(r) == str(r) == f"RetryConfig(max_retries={limit})"
    if template is None:
        assert r.template.startswith("Your response did not match the required JSON schema.\n\nErrors:\n{errors}")
        assert len(r.template) == 193 and "{schema}" in r.template
    else:
        assert r.template == template


@pytest.mark.parametrize("template", ["{errors} only", "{schema} only", "", "{errors}{schem a}"])
def test_retry_config_refusals(template):
    with pytest.raises(ValueError) as e:
        q.RetryConfig(template=template)
    assert str(e.value) == "template must contain both {errors} and {schema} placeholders"
    with pytest.raises(TypeError):
        q.RetryConfig(template=3)
    with pytest.raises(OverflowError):
        q.RetryConfig(-1)


def test_response_schema_and_formats():
    rs = q.ResponseSchema.from_schema("Person", {"type": "object"})
    assert repr(rs) == 'ResponseSchema(name="Person")'
    assert rs.system_prompt_hint() == (
        'You must respond with valid JSON matching this schema:\n```json\n{\n  "type": "object"\n}\n```')
    assert repr(rs.into_response_format()) == 'ResponseFormat.json_schema(name="Person", strict=false)'
    assert repr(rs.into_response_format(strict=True)) == 'ResponseFormat.json_schema(name="Person", strict=true)'
    assert repr(rs.into_response_format(np.bool_(True))).endswith("strict=true)")
    with pytest.raises(TypeError):
        rs.into_response_format(1)
    assert repr(q.ResponseFormat.json_object()) == "ResponseFormat.json_object()"
    assert repr(q.ResponseFormat.json_schema("Person", {}, True)) == 'ResponseFormat.json_schema(name="Person", strict=true)'
    assert repr(q.ResponseFormat.json_schema('a"b\n', {})) == 'ResponseFormat.json_schema(name="a\\"b\\n", strict=false)'
    with pytest.raises(TypeError):
        q.ResponseFormat.json_schema("n", {}, strict=0)
    for cls in (q.ResponseSchema, q.ResponseFormat):
        with pytest.raises(TypeError):
            cls()


def model_of(v, depth=0):
    """What the conversion should give back, or the exception type it raises."""
    if v is None or isinstance(v, bool):
        return v
    if isinstance(v, int):
        return v if -(2**63) <= v < 2**63 else float(v)
    if isinstance(v, float):
        if not math.isfinite(v):
            raise ValueError
        return v
    if isinstance(v, str):
        v.encode("utf-8")
        return str(v)
    if isinstance(v, (list, dict)) and depth >= 127:
        raise ValueError
    if isinstance(v, list):
        return [model_of(x, depth + 1) for x in v]
    if isinstance(v, dict):
        out = {}
        for k, x in v.items():
            if not isinstance(k, str):
                raise TypeError
            k.encode("utf-8")
            out[str(k)] = model_of(x, depth + 1)
        return out
    raise TypeError


def random_value(rng, depth=0):
    leaves = [None, True, False, 0, -1, 2**63 - 1, 2**63, -(2**63) - 1, 2**64, 0.5, -0.0, float("nan"),
              float("inf"), "", "é", "\ud800", "\U0001F600", S("s"), (1,), {1, 2}, b"b"]
    roll = rng.random()
    if depth > 5 or roll < 0.5:
        return rng.choice(leaves)
    if roll < 0.75:
        return (L if rng.random() < 0.2 else list)(random_value(rng, depth + 1) for _ in range(rng.randrange(4)))
    keys = ["a", "b", S("c"), "\ud801", 3, "é"]
    return (D if rng.random() < 0.2 else dict)(
        (rng.choice(keys), random_value(rng, depth + 1)) for _ in range(rng.randrange(4)))


def test_random_values_convert_or_raise_typed_errors():
    rng = random.Random(62)
    converted = 0
    for _ in range(3000):
        v = random_value(rng)
        try:
            expected = model_of(v)
        except (TypeError, ValueError, UnicodeEncodeError) as e:
            # Errors may differ in kind by which bad part is met first; only
            # the three typed errors may come out.
            with pytest.raises((TypeError, ValueError, UnicodeEncodeError)):
                q.OutputSchema(v)
            with pytest.raises((TypeError, ValueError, UnicodeEncodeError)):
                q.OutputSchema({}).validate(v)
            continue
        got = q.OutputSchema(v).to_dict()
        assert json.dumps(got, sort_keys=True) == json.dumps(expected, sort_keys=True)
        assert q.OutputSchema({}).validate(v) is True
        converted += 1
    assert converted > 500


def test_threads_share_one_parser():
    so = q.StructuredOutput({"type": "object", "required": ["n"], "properties": {"n": {"type": "integer"}}})
    errors = []

    def work(t):
        try:
            for i in range(400):
                assert so.parse(f'Answer:\n```json\n{{"n": {t * 1000 + i}}}\n```') == {"n": t * 1000 + i}
                with pytest.raises(ValueError):
                    so.parse('{"n": "x"}')
        except BaseException as e:  # noqa: BLE001 - handed to the main thread
            errors.append(e)

    threads = [threading.Thread(target=work, args=(t,)) for t in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


def test_correction_round_asks_the_client():
    client = q.LlmClient.mock(responses=['{"name": "fixed"}'])
    assert q._reprompt(client, "please fix", model="m-1") == '{"name": "fixed"}'
    assert client.call_count == 1 and client.last_prompt == "please fix"
    # Once the queue is empty the mock gives its default answer.
    assert q._reprompt(client, "again") != '{"name": "fixed"}'
    assert client.call_count == 2 and client.last_prompt == "again"


def test_correction_round_refused_by_governance_sends_nothing(engine):
    client = q.LlmClient(provider="mock", governance=engine, role_address="D1-R1")
    with pytest.raises(RuntimeError) as e:
        q._reprompt(client, "please fix", model="m-1")
    assert str(e.value).startswith("hook blocked execution: outbound llm_call to 'm-1' blocked by governance: ")
    assert client.call_count == 0
