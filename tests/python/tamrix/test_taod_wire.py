"""The TAOD run's value records: TaodConfig, TaodResultWire and
CallerEventWire, their JSON and dict forms, decoding errors, and the dict
conversion they share (keys sorted, tuples as text with a warning)."""
import json
import math
import random

import pytest

from quorvel import _quorvel as q
from log_support import run_logged

W = q.CallerEventWire
R = q.TaodResultWire

TAGS = "`text_delta`, `tool_call_start`, `tool_call_delta`, `tool_call_done`, `iteration_start`, `done`, `budget_exhausted`, `error`"


def test_config_defaults_and_repr():
    c = q.TaodConfig("mock")
    assert (c.model, c.max_iterations, c.timeout_secs, c.system_prompt) == ("mock", 10, 120, None)
    assert repr(q.TaodConfig("mock", 5)) == 'TaodConfig(model="mock", max_iterations=5, timeout_secs=120)'
    assert repr(q.TaodConfig('a"b')) == 'TaodConfig(model="a\\"b", max_iterations=10, timeout_secs=120)'
    full = q.TaodConfig(model="m", max_iterations=0, timeout_secs=2**64 - 1, system_prompt="sp", temperature=1,
                        max_tokens=4294967295, api_key="k", base_url="u")
    assert (full.max_iterations, full.timeout_secs, full.system_prompt) == (0, 2**64 - 1, "sp")
    assert q.TaodConfig("", 0, 0).timeout_secs == 0


@pytest.mark.parametrize("kwargs, exc, name", [
    ({"max_iterations": -1}, OverflowError, None), ({"max_iterations": 2**32}, OverflowError, None),
    ({"max_iterations": "5"}, TypeError, "max_iterations"), ({"timeout_secs": -1}, OverflowError, None),
    ({"temperature": "hot"}, TypeError, "temperature"), ({"max_tokens": 1.5}, TypeError, "max_tokens"),
    ({"system_prompt": 3}, TypeError, "system_prompt"), ({"api_key": b"k"}, TypeError, "api_key"),
])
def test_config_argument_errors(kwargs, exc, name):
    with pytest.raises(exc) as e:
        q.TaodConfig("mock", **kwargs)
    if name:
        assert name in str(e.value) + " ".join(getattr(e.value, "__notes__", []))


def test_result_wire_forms():
    w = R("Done.", 2, ["search", "calc"], 1500)
    assert w.to_json() == ('{"final_response":"Done.","iterations":2,"tool_calls":["search","calc"],'
                           '"elapsed_ms":1500,"prompt_tokens":0,"completion_tokens":0}')
    d = w.to_dict()
    assert list(d) == ["completion_tokens", "elapsed_ms", "final_response", "iterations", "prompt_tokens", "tool_calls"]
    assert repr(w) == ('TaodResultWire(response="Done.", iterations=2, tool_calls=2, elapsed_ms=1500, '
                       'prompt_tokens=0, completion_tokens=0)')
    back = R.from_dict(d)
    assert (back.final_response, back.iterations, back.tool_calls, back.elapsed_ms) == ("Done.", 2, ["search", "calc"], 1500)
    assert back.tool_calls is not back.tool_calls
    assert repr(R("x", 0, ("a", "b", "a"), 0, 7, 9)).endswith("tool_calls=3, elapsed_ms=0, prompt_tokens=7, completion_tokens=9)")
    assert json.loads(R('q"\n\u00e9', 1, [], 2**64 - 1).to_json())["final_response"] == 'q"\n\u00e9'
    # Past the signed range the dict holds a float, which decoding refuses.
    big = R("x", 1, [], 2**64 - 1).to_dict()
    assert isinstance(big["elapsed_ms"], float)
    with pytest.raises(ValueError, match="^deserialization failed: invalid type"):
        R.from_dict(big)


@pytest.mark.parametrize("d, exc, text", [
    ({"final_response": "a", "iterations": 1, "tool_calls": []}, ValueError,
     "deserialization failed: missing field `elapsed_ms`"),
    ({"final_response": 1, "iterations": 1, "tool_calls": [], "elapsed_ms": 1}, ValueError, None),
    ({"final_response": "a", "iterations": -1, "tool_calls": [], "elapsed_ms": 1}, ValueError, None),
    ({"final_response": "a", "iterations": 2**32, "tool_calls": [], "elapsed_ms": 1}, ValueError, None),
    ({"final_response": "a", "iterations": 1, "tool_calls": ("x",), "elapsed_ms": 1}, ValueError, None),
    ({1: 2}, TypeError, None),
    ([], TypeError, None),
])
def test_result_from_dict_errors(d, exc, text):
    with pytest.raises(exc) as e:
        R.from_dict(d)
    if text:
        assert str(e.value) == text
    elif exc is ValueError:
        assert str(e.value).startswith("deserialization failed: ")


def test_result_from_dict_defaults_and_extras():
    w = R.from_dict({"final_response": "a", "iterations": 1, "tool_calls": ["t"], "elapsed_ms": 3, "extra": (1, 2)})
    assert (w.prompt_tokens, w.completion_tokens, w.tool_calls) == (0, 0, ["t"])


@pytest.mark.parametrize("args, exc", [
    (("x", 1, "ab", 1), TypeError), (("x", 1, [1], 1), TypeError), ((1, 1, [], 1), TypeError),
    (("x", -1, [], 1), OverflowError), (("x", 1, [], -1), OverflowError), (("x", 1, [], 1, 2**64), OverflowError),
])
def test_result_constructor_errors(args, exc):
    with pytest.raises(exc):
        R(*args)


def test_event_constructors_and_json():
    cases = [
        (W.text_delta("hi"), '{"type":"text_delta","text":"hi"}', ["text", "type"]),
        (W.error("boom"), '{"type":"error","message":"boom","code":null}', ["code", "message", "type"]),
        (W.error("boom", code="config"), '{"type":"error","message":"boom","code":"config"}', None),
        (W.tool_call_start("n", "i", '{"b":1,"a":2}'),
         '{"type":"tool_call_start","name":"n","id":"i","arguments":{"a":2,"b":1}}', ["arguments", "id", "name", "type"]),
        (W.tool_call_done("n", "i", '[1, {"z": null, "y": true}]  \n', True),
         '{"type":"tool_call_done","name":"n","id":"i","result":[1,{"y":true,"z":null}],"is_error":true}', None),
        (W.iteration_start(4294967295), '{"type":"iteration_start","iteration":4294967295}', None),
        (W.done(R("ok", 1, ["t"], 5, 1, 2)),
         '{"type":"done","final_response":"ok","iterations":1,"tool_calls":["t"],"elapsed_ms":5,"prompt_tokens":1,'
         '"completion_tokens":2}',
         ["completion_tokens", "elapsed_ms", "final_response", "iterations", "prompt_tokens", "tool_calls", "type"]),
    ]
    for event, text, keys in cases:
        assert event.to_json() == text
        d = event.to_dict()
        assert d == json.loads(text)
        if keys:
            assert list(d) == keys
        again = W.from_dict(d)
        assert again.to_json() == text and again.event_type == event.event_type
        assert W.from_dict(json.loads(text)).to_json() == text


def test_event_properties_and_repr():
    delta = W.from_dict({"type": "tool_call_delta", "index": 1, "name": "n", "id": "i", "arguments_delta": "{"})
    budget = W.from_dict({"type": "budget_exhausted", "budget_usd": 1, "consumed_usd": 1.5})
    events = {
        "text_delta": W.text_delta("t"), "tool_call_start": W.tool_call_start("n", "i", "{}"),
        "tool_call_delta": delta, "tool_call_done": W.tool_call_done("n", "i", "null", False),
        "iteration_start": W.iteration_start(0), "done": W.done(R("", 0, [], 0)),
        "budget_exhausted": budget, "error": W.error("e"),
    }
    for tag, ev in events.items():
        assert ev.event_type == tag
        assert repr(ev) == f"CallerEventWire(type={tag})"
        assert ev.is_terminal == (tag in ("done", "budget_exhausted", "error"))
        assert ev.is_text_delta == (tag == "text_delta")
        assert ev.text == ("t" if tag == "text_delta" else None)
    assert budget.to_json() == '{"type":"budget_exhausted","budget_usd":1.0,"consumed_usd":1.5}'
    assert W.from_dict({"type": "error", "message": "m"}).to_dict()["code"] is None


def test_done_copies_its_result():
    r = R("a", 1, ["x"], 2)
    ev = W.done(r)
    del r
    assert W.from_dict(ev.to_dict()).to_json() == ev.to_json()


@pytest.mark.parametrize("call, exc, start", [
    (lambda: W.tool_call_start("n", "i", "nope"), ValueError, "invalid JSON arguments: "),
    (lambda: W.tool_call_start("n", "i", "{} x"), ValueError, "invalid JSON arguments: "),
    (lambda: W.tool_call_start("n", "i", "[" * 200 + "]" * 200), ValueError, "invalid JSON arguments: "),
    (lambda: W.tool_call_done("n", "i", "{", False), ValueError, "invalid JSON result: "),
    (lambda: W.tool_call_done("n", "i", "1", 1), TypeError, None),
    (lambda: W.iteration_start(4294967296), OverflowError, "out of range integral type conversion attempted"),
    (lambda: W.iteration_start(-1), OverflowError, None),
    (lambda: W.iteration_start("1"), TypeError, None),
    (lambda: W.text_delta(1), TypeError, None),
    (lambda: W.error("m", 5), TypeError, None),
    (lambda: W.done({"final_response": "x"}), TypeError, None),
    (lambda: W(), TypeError, None),
])
def test_event_constructor_errors(call, exc, start):
    with pytest.raises(exc) as e:
        call()
    if start:
        assert str(e.value).startswith(start)


@pytest.mark.parametrize("d, exc, text", [
    ({"type": "Done"}, ValueError, f"deserialization failed: unknown variant `Done`, expected one of {TAGS}"),
    ({"text": "x"}, ValueError, "deserialization failed: missing field `type`"),
    ({"type": "done", "final_response": "a", "iterations": 1, "tool_calls": []}, ValueError,
     "deserialization failed: missing field `elapsed_ms`"),
    ({"type": "budget_exhausted", "budget_usd": 1.0, "consumed_usd": math.nan}, ValueError, None),
    ({"type": "budget_exhausted", "budget_usd": 1.0, "consumed_usd": None}, ValueError, None),
    ({"type": "iteration_start", "iteration": 2**32}, ValueError, None),
    ({"type": "text_delta", "text": 5}, ValueError, None),
    ({"type": 5}, ValueError, None),
    ({1: 2}, TypeError, None),
    ("x", TypeError, None),
])
def test_event_from_dict_errors(d, exc, text):
    with pytest.raises(exc) as e:
        W.from_dict(d)
    if text:
        assert str(e.value) == text
    elif exc is ValueError:
        assert str(e.value).startswith("deserialization failed: ")


def test_done_dict_defaults_tokens():
    ev = W.from_dict({"type": "done", "final_response": "a", "iterations": 1, "tool_calls": [], "elapsed_ms": 4})
    assert ev.to_dict()["prompt_tokens"] == 0 and ev.to_dict()["completion_tokens"] == 0


def test_nested_values_sorted_at_every_depth_and_subclasses():
    class D(dict):
        pass

    class L(list):
        pass

    args = D(b=L([D(z=1, a=math.inf)]), a=True, c=2**63, d=-5, e=1.0)
    ev = W.from_dict({"type": "tool_call_start", "name": "n", "id": "i", "arguments": args})
    got = ev.to_dict()["arguments"]
    assert list(got) == ["a", "b", "c", "d", "e"]
    assert list(got["b"][0]) == ["a", "z"] and got["b"][0]["a"] is None
    assert got["a"] is True and got["c"] == 9223372036854775808.0 and isinstance(got["c"], float)
    assert got["d"] == -5 and isinstance(got["e"], float)
    # A string stays a string: it is not parsed again.
    ev = W.from_dict({"type": "tool_call_done", "name": "n", "id": "i", "result": "[1]", "is_error": False})
    assert ev.to_dict()["result"] == "[1]"


def test_text_fallback_warns():
    out, lines = run_logged(
        "from quorvel import _quorvel as q\n"
        "ev = q.CallerEventWire.from_dict({'type': 'tool_call_start', 'name': 'n', 'id': 'i',\n"
        "                                 'arguments': {'t': (1, 2), 'big': 10**400}})\n"
        "print(ev.to_json())\n", level="warn")
    assert out.strip() == ('{"type":"tool_call_start","name":"n","id":"i","arguments":{"big":"' + "1" + "0" * 400 +
                           '","t":"(1, 2)"}}')
    warned = [l for l in lines if "py_any_to_json_value: unsupported Python type, falling back to string conversion" in l]
    assert len(warned) == 2 and any("tuple" in l for l in warned) and any("int" in l for l in warned)


def test_dict_changed_during_conversion():
    d = {}

    class Grow:
        def __float__(self):
            d["later"] = 1
            return 1.0

    d.update(type="budget_exhausted", budget_usd=Grow(), consumed_usd=1.0)
    with pytest.raises(RuntimeError, match="dictionary changed size during iteration"):
        W.from_dict(d)


def test_random_dicts_raise_only_type_or_value_errors():
    rng = random.Random(7)
    keys = ["type", "text", "name", "id", "arguments", "result", "is_error", "index", "iteration", "final_response",
            "iterations", "tool_calls", "elapsed_ms", "budget_usd", "consumed_usd", "message", "code", 3]
    tags = ["text_delta", "tool_call_start", "tool_call_delta", "tool_call_done", "iteration_start", "done",
            "budget_exhausted", "error", "nope"]

    def value(depth=0):
        pick = rng.randrange(9 if depth < 3 else 6)
        makers = [lambda: None, lambda: True, lambda: rng.randrange(-2**65, 2**65), lambda: rng.random() * 1e6,
                  lambda: "s", lambda: math.nan, lambda: [value(depth + 1)], lambda: {"k": value(depth + 1)},
                  lambda: (1,)]
        return makers[pick]()

    ok = 0
    for _ in range(3000):
        d = {k: value() for k in rng.sample(keys, rng.randrange(len(keys)))}
        if rng.random() < 0.8:
            d["type"] = rng.choice(tags)
        for decode in (W.from_dict, R.from_dict):
            try:
                decode(d)
                ok += 1
            except (TypeError, ValueError):
                pass
    assert ok > 0


def test_records_sit_between_structured_output_and_hydration():
    names = list(q.__all__)
    at = names.index("TaodResultWire")
    assert names[at:at + 3] == ["TaodResultWire", "CallerEventWire", "TaodConfig"]
    assert names.index("ResponseSchema") < at < names.index("ToolSearchResult")
    for name in ("TaodResultWire", "CallerEventWire", "TaodConfig"):
        with pytest.raises(TypeError):
            type(name + "Sub", (getattr(q, name),), {})
