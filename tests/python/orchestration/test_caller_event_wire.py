"""Caller events of an agent loop and its result in their wire forms:
factories, readers over every tag and both record forms, the writers and
the terminal kinds."""
import json
import random

import pytest

from quorvel import _quorvel as q

W = q.OrchCallerEventWire
T = q.OrchTaodResultWire

DONE = ('{"type":"done","final_response":"ok","iterations":2,"tool_calls":["search"],"elapsed_ms":15,'
        '"prompt_tokens":0,"completion_tokens":0}')

# (made by, its JSON, terminal, repr)
FACTORIES = [
    (lambda: W.text_delta(""), '{"type":"text_delta","text":""}', False, "OrchCallerEventWire(text_delta, 0 chars)"),
    (lambda: W.text_delta("h\u00e9"), '{"type":"text_delta","text":"h\u00e9"}', False,
     "OrchCallerEventWire(text_delta, 3 chars)"),
    (lambda: W.tool_call_start("search", "c1", "42"), '{"type":"tool_call_start","name":"search","id":"c1","arguments":42}',
     False, "OrchCallerEventWire(tool_call_start, search, c1)"),
    (lambda: W.tool_call_start("s", "c", ' {"q": [1, null]} '),
     '{"type":"tool_call_start","name":"s","id":"c","arguments":{"q":[1,null]}}', False,
     "OrchCallerEventWire(tool_call_start, s, c)"),
    (lambda: W.tool_call_done("s", "c", "null", True), '{"type":"tool_call_done","name":"s","id":"c","result":null,"is_error":true}',
     False, "OrchCallerEventWire(tool_call_done, s, c, error=true)"),
    (lambda: W.iteration_start(0), '{"type":"iteration_start","iteration":0}', False,
     "OrchCallerEventWire(iteration_start, 0)"),
    (lambda: W.iteration_start(4294967295), '{"type":"iteration_start","iteration":4294967295}', False,
     "OrchCallerEventWire(iteration_start, 4294967295)"),
    (lambda: W.done(T("ok", 2, ["search"], 15)), DONE, True, "OrchCallerEventWire(done, 2 iterations, 15ms)"),
    (lambda: W.error("boom"), '{"type":"error","message":"boom","code":null}', True,
     "OrchCallerEventWire(error, code=none, msg=boom)"),
    (lambda: W.error("boom", "E1"), '{"type":"error","message":"boom","code":"E1"}', True,
     "OrchCallerEventWire(error, code=E1, msg=boom)"),
]


@pytest.mark.parametrize("make, text, terminal, rep", FACTORIES)
def test_factories_write_and_read_back(make, text, terminal, rep):
    e = make()
    assert e.to_json() == text and e.is_terminal() is terminal and repr(e) == rep
    back = W.from_json(text)
    assert back.to_json() == text and back.event_type == e.event_type
    # Keys in another order, "type" last, read to the same event.
    reordered = json.dumps(dict(reversed(list(json.loads(text).items()))), ensure_ascii=False)
    assert W.from_json(reordered).to_json() == text


@pytest.mark.parametrize("text, expected, terminal", [
    ('{"message":"x","type":"error"}', '{"type":"error","message":"x","code":null}', True),
    ('{"type":"budget_exhausted","budget_usd":1.0,"consumed_usd":1.5}',
     '{"type":"budget_exhausted","budget_usd":1.0,"consumed_usd":1.5}', True),
    ('{"type":"tool_call_delta","index":3,"name":"n","id":"i","arguments_delta":"{\\"a"}',
     '{"type":"tool_call_delta","index":3,"name":"n","id":"i","arguments_delta":"{\\"a"}', False),
    ('["text_delta","hi"]', '{"type":"text_delta","text":"hi"}', False),
    ('["done","ok",1,[],3]', '{"type":"done","final_response":"ok","iterations":1,"tool_calls":[],"elapsed_ms":3,'
                             '"prompt_tokens":0,"completion_tokens":0}', True),
    ('{"type":"done","final_response":"ok","iterations":1,"tool_calls":[],"elapsed_ms":3,"prompt_tokens":7,'
     '"completion_tokens":9,"other":[1]}',
     '{"type":"done","final_response":"ok","iterations":1,"tool_calls":[],"elapsed_ms":3,"prompt_tokens":7,'
     '"completion_tokens":9}', True),
    ('{"type":"error","message":"m","code":null} \n', '{"type":"error","message":"m","code":null}', True),
])
def test_from_json_forms(text, expected, terminal):
    e = W.from_json(text)
    assert e.to_json() == expected and e.is_terminal() is terminal


@pytest.mark.parametrize("text, fault", [
    ('{"type":"Done"}', "unknown variant `Done`, expected one of `text_delta`, `tool_call_start`, "
                        "`tool_call_delta`, `tool_call_done`, `iteration_start`, `done`, `budget_exhausted`, `error`"),
    ('{"type":"tool_call_start","name":"t","id":"1"}', "missing field `arguments`"),
    ('{"text":"x"}', "missing field `type`"),
    ('{"type":"iteration_start","iteration":4294967296}', "invalid value"),
    ('{"type":"iteration_start","iteration":-1}', "invalid value"),
    ('{"type":"text_delta","text":"a","text":"b"}', "duplicate field `text`"),
    ('{"type":"text_delta","text":"a"} x', "trailing characters"),
    ('{"type":"tool_call_done","name":"n","id":"i","result":1,"is_error":"no"}', "invalid type"),
])
def test_from_json_refusals(text, fault):
    with pytest.raises(ValueError, match="^JSON error: ") as info:
        W.from_json(text)
    assert fault in str(info.value) and "column" in str(info.value)


def test_getters_by_kind():
    start = W.tool_call_start("search", "c1", "{}")
    done_call = W.tool_call_done("fetch", "c2", "[1]", False)
    delta = W.from_json('{"type":"tool_call_delta","index":1,"name":"n","id":"i","arguments_delta":""}')
    err = W.error("boom", "E")
    fin = W.done(T("ok", 2, ["a", "b"], 15))
    rows = [
        (W.text_delta("hi"), "text_delta", {"text": "hi"}),
        (start, "tool_call_start", {"tool_name": "search", "tool_call_id": "c1"}),
        (done_call, "tool_call_done", {"tool_name": "fetch", "tool_call_id": "c2"}),
        (delta, "tool_call_delta", {}),
        (W.iteration_start(4), "iteration_start", {"iteration": 4}),
        (err, "error", {"error_message": "boom", "error_code": "E"}),
        (W.error("x"), "error", {"error_message": "x"}),
        (fin, "done", {}),
    ]
    names = ["text", "tool_name", "tool_call_id", "iteration", "error_message", "error_code"]
    for event, kind, present in rows:
        assert event.event_type == kind
        for name in names:
            assert getattr(event, name) == present.get(name), (kind, name)
        assert (event.result is None) is (kind != "done")
    r = fin.result
    assert (r.final_response, r.iterations, r.tool_calls, r.elapsed_ms) == ("ok", 2, ["a", "b"], 15)


@pytest.mark.parametrize("call, exc, text", [
    (lambda: W.tool_call_done("s", "c", "not json", False), ValueError, "invalid JSON: "),
    (lambda: W.tool_call_start("s", "c", ""), ValueError, "invalid JSON: "),
    (lambda: W.iteration_start(4294967296), OverflowError, ""),
    (lambda: W.iteration_start(-1), OverflowError, ""),
    (lambda: W.done("result"), TypeError, "is not an instance of 'OrchTaodResultWire'"),
    (lambda: W.text_delta(None), TypeError, ""),
    (lambda: W.error("m", 5), TypeError, ""),
    (lambda: W(), TypeError, ""),
])
def test_factory_refusals(call, exc, text):
    with pytest.raises(exc) as info:
        call()
    assert str(info.value).startswith(text) or text in str(info.value)


def test_result_wire_forms():
    r = T.from_json('{"final_response":"ok","iterations":1,"tool_calls":[],"elapsed_ms":3}')
    assert r.to_json() == ('{"final_response":"ok","iterations":1,"tool_calls":[],"elapsed_ms":3,'
                           '"prompt_tokens":0,"completion_tokens":0}')
    with_tokens = T.from_json('["ok",1,["x"],3,5,6]')
    assert with_tokens.to_json().endswith('"prompt_tokens":5,"completion_tokens":6}')
    # The token counts travel through a done event although they have no getters.
    assert W.done(with_tokens).to_json().endswith('"prompt_tokens":5,"completion_tokens":6}')
    assert repr(T("ok", 2, ["s"], 15)) == "OrchTaodResultWire(iterations=2, tools=1, elapsed_ms=15)"


@pytest.mark.parametrize("text, fault", [
    ('{"final_response":"ok","iterations":-1,"tool_calls":[],"elapsed_ms":3}', "invalid value"),
    ('{"final_response":"ok","iterations":4294967296,"tool_calls":[],"elapsed_ms":3}', "invalid value"),
    ('{"final_response":"ok","iterations":1,"tool_calls":[]}', "missing field `elapsed_ms`"),
    ('{"final_response":"ok","iterations":1,"tool_calls":[],"elapsed_ms":3,"prompt_tokens":null}', "invalid type"),
    ('["ok",1,[]]', "struct TaodResultWire with 6 elements"),
])
def test_result_wire_refusals(text, fault):
    with pytest.raises(ValueError, match="^JSON error: ") as info:
        T.from_json(text)
    assert fault in str(info.value)


@pytest.mark.parametrize("args, exc", [
    (("ok", 4294967296, [], 1), OverflowError),
    (("ok", -1, [], 1), OverflowError),
    (("ok", 1, "abc", 1), TypeError),
    (("ok", 1, [], -1), OverflowError),
])
def test_result_wire_constructor_refusals(args, exc):
    with pytest.raises(exc):
        T(*args)


def test_mutated_event_texts_raise_only_value_error():
    rng = random.Random(11)
    seeds = [text for _, text, _, _ in FACTORIES] + [
        '{"type":"budget_exhausted","budget_usd":1.0,"consumed_usd":1.5}',
        '{"type":"tool_call_delta","index":3,"name":"n","id":"i","arguments_delta":"x"}']
    alphabet = '{}[]",:0123456789-.eE\\ntruefalsnul \x00'
    for seed in seeds:
        for _ in range(200):
            chars = list(seed)
            for _ in range(rng.randint(1, 3)):
                i = rng.randrange(len(chars))
                op = rng.randrange(3)
                if op == 0:
                    del chars[i]
                elif op == 1:
                    chars.insert(i, rng.choice(alphabet))
                else:
                    chars[i] = rng.choice(alphabet)
            try:
                e = W.from_json("".join(chars))
            except ValueError as err:
                assert str(err).startswith("JSON error: ")
            else:
                assert W.from_json(e.to_json()).to_json() == e.to_json()
