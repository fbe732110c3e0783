"""Delegation, clarification and escalation messages: the constructors'
lenient names and defaults against the JSON form's exact texts, the
positional form, and faults reported as "JSON error: ..."."""
import json
import random

import pytest

from quorvel import _quorvel as q

D, C, E = q.OrchDelegationMessage, q.OrchClarificationMessage, q.OrchEscalationMessage


def test_constructors_and_getters():
    d = D("fetch", ["a", "b"], "HIGH")
    assert (d.task_description, d.context_keys, d.priority.name, d.deadline) == ("fetch", ["a", "b"], "high", None)
    assert d.to_json() == '{"task_description":"fetch","context_keys":["a","b"],"priority":"high","deadline":null}'
    assert D("t", [], "Normal").priority.name == "normal" and D("t", ()).priority.name == "normal"
    e = E("Medium", "timeout", [], "Retry")
    assert (e.severity.name, e.recommended_action.name, e.detail) == ("medium", "retry", None)
    assert e.to_json() == ('{"severity":"medium","problem":"timeout","attempted_mitigations":[],'
                           '"recommended_action":"RETRY","detail":null}')
    assert E("low", "p", ["x"], "ESCALATE_FURTHER", "d").to_json().endswith(
        '"recommended_action":"ESCALATE_FURTHER","detail":"d"}')
    c = C("Which schema?", blocking=True)
    assert (c.content, c.options, c.blocking, c.is_response) == ("Which schema?", None, True, False)
    assert c.to_json() == '{"content":"Which schema?","options":null,"blocking":true,"is_response":false}'
    assert C("a", options=["x", "y"]).options == ["x", "y"]


@pytest.mark.parametrize("make, message", [
    (lambda: D("t", [], "urgent"), "unknown delegation priority: 'urgent'"),
    (lambda: E("severe", "p", [], "retry"), "unknown escalation severity: 'severe'"),
    (lambda: E("low", "p", [], "give up"), "unknown escalation action: 'give up'"),
    (lambda: q.OrchDelegationPriority("Top"), "unknown delegation priority: 'Top'"),
])
def test_constructor_refusals(make, message):
    with pytest.raises(ValueError) as err:
        make()
    assert str(err.value) == message


@pytest.mark.parametrize("make", [lambda: D("t", "abc"), lambda: E("low", "p", "abc", "retry"),
                                  lambda: C("c", options="xy"), lambda: D(1, [])])
def test_constructor_type_errors(make):
    with pytest.raises(TypeError):
        make()


@pytest.mark.parametrize("cls, name, expect", [
    (q.OrchDelegationPriority, "CRITICAL", "critical"),
    (q.OrchEscalationSeverity, "Medium", "medium"),
    (q.OrchEscalationAction, "Escalate_Further", "escalate_further"),
])
def test_enumerations(cls, name, expect):
    v = cls(name)
    assert v.name == expect and repr(v) == f"{cls.__name__}('{expect}')"


# (class, JSON text, the JSON it writes back)
ACCEPTED = [
    (D, '{"task_description":"t","context_keys":[],"priority":"normal"}',
     '{"task_description":"t","context_keys":[],"priority":"normal","deadline":null}'),
    (D, ' {"priority":{"high":null},"context_keys":["k"],"task_description":"t","deadline":"fri"}\n\n',
     '{"task_description":"t","context_keys":["k"],"priority":"high","deadline":"fri"}'),
    (D, '["t", ["k"], "high", null]', '{"task_description":"t","context_keys":["k"],"priority":"high","deadline":null}'),
    (D, '{"task_description":"t","context_keys":[],"priority":"low","note":{"x":1}}',
     '{"task_description":"t","context_keys":[],"priority":"low","deadline":null}'),
    (C, '{"content":"c","blocking":false,"is_response":true}',
     '{"content":"c","options":null,"blocking":false,"is_response":true}'),
    (C, '["c", ["a"], true, false]', '{"content":"c","options":["a"],"blocking":true,"is_response":false}'),
    (E, '{"severity":"low","problem":"p","attempted_mitigations":["m"],"recommended_action":"RETRY"}',
     '{"severity":"low","problem":"p","attempted_mitigations":["m"],"recommended_action":"RETRY","detail":null}'),
    (E, '{"severity":{"critical":null},"problem":"p","attempted_mitigations":[],"recommended_action":"ABANDON",'
        '"detail":null}',
     '{"severity":"critical","problem":"p","attempted_mitigations":[],"recommended_action":"ABANDON","detail":null}'),
]


@pytest.mark.parametrize("cls, text, written", ACCEPTED)
def test_accepted_documents(cls, text, written):
    m = cls.from_json(text)
    assert type(m) is cls and m.to_json() == written
    assert cls.from_json(written).to_json() == written


# (class, JSON text, a part of the message after "JSON error: ")
REFUSED = [
    (D, '{"task_description":"t","context_keys":[]}', "missing field `priority`"),
    (D, '{"task_description":"t","context_keys":[],"priority":"Normal"}',
     "unknown variant `Normal`, expected one of `low`, `normal`, `high`, `critical`"),
    (D, '["t", ["k"], "high"]', "invalid length 3, expected struct DelegationMessage with 4 elements"),
    (D, '["t", ["k"], "high", null, 1]', "invalid length 5"),
    (D, '{"task_description":"t","task_description":"u","context_keys":[],"priority":"low"}',
     "duplicate field `task_description`"),
    (D, '{"task_description":"t","context_keys":[1],"priority":"low"}', "invalid type"),
    (D, '"text"', "expected struct DelegationMessage"),
    (D, 'null', "expected struct DelegationMessage"),
    (D, '{"task_description":"t","context_keys":[],"priority":"low"} x', "trailing characters"),
    (D, '{"task_description":"t","context_keys":[],"priority":{"high":1}}', "invalid type"),
    (E, '{"severity":"low","problem":"p","attempted_mitigations":[],"recommended_action":"retry"}',
     "unknown variant `retry`, expected one of `RETRY`, `RECOMPOSE`, `ESCALATE_FURTHER`, `ABANDON`"),
    (E, '{"severity":"LOW","problem":"p","attempted_mitigations":[],"recommended_action":"RETRY"}',
     "unknown variant `LOW`, expected one of `low`, `medium`, `high`, `critical`"),
    (E, '["low", "p", []]', "invalid length 3, expected struct EscalationMessage with 5 elements"),
    (C, '{"content":"c","is_response":true}', "missing field `blocking`"),
    (C, '{"content":"c","blocking":true}', "missing field `is_response`"),
    (C, '["c"]', "invalid length 1, expected struct ClarificationMessage with 4 elements"),
    (C, '{"content":"c","blocking":1,"is_response":true}', "invalid type"),
]


@pytest.mark.parametrize("cls, text, part", REFUSED)
def test_refused_documents(cls, text, part):
    with pytest.raises(ValueError) as err:
        cls.from_json(text)
    message = str(err.value)
    assert message.startswith("JSON error: ") and part in message and " at line " in message, message


def test_strings_round_trip():
    tricky = 'quote " backslash \\ line\nfeed \u00e9 \u2028 tab\t'
    m = D(tricky, [tricky], "critical", tricky)
    back = D.from_json(m.to_json())
    assert (back.task_description, back.context_keys, back.deadline) == (tricky, [tricky], tricky)
    assert json.loads(m.to_json())["task_description"] == tricky


def test_from_json_argument_type():
    with pytest.raises(TypeError):
        D.from_json(b"{}")


def test_random_documents_raise_only_value_error():
    rng = random.Random(11)
    pieces = ['{', '}', '[', ']', '"task_description"', '"context_keys"', '"priority"', '"deadline"', '"low"',
              '"high"', 'null', ':', ',', '"t"', '1', 'true', '"content"', '"blocking"', '"severity"', ' ']
    for _ in range(3000):
        text = "".join(rng.choice(pieces) for _ in range(rng.randint(0, 14)))
        for cls in (D, C, E):
            try:
                m = cls.from_json(text)
                assert cls.from_json(m.to_json()).to_json() == m.to_json()
            except ValueError as err:
                assert str(err).startswith("JSON error: ")
