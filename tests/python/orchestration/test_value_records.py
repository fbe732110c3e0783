"""Structured requests, delegation results, summariser settings and
summarised contexts (JSON held parsed and written back in one fixed form),
and what the message classes show and check: their reprs, their names read
only once every argument has converted, and the enumerations' defaults and
text forms."""
import math

import numpy as np
import pytest

from quorvel import _quorvel as q

SR, DR = q.OrchStructuredRequest, q.OrchDelegationResult
D, E, C = q.OrchDelegationMessage, q.OrchEscalationMessage, q.OrchClarificationMessage


def notes(info):
    return getattr(info.value, "__notes__", [])


# --- JSON held parsed ------------------------------------------------------------

# (JSON text given, the text written back); shared by the schema and the result.
WRITTEN_BACK = [
    ('{"b": 1, "a": [true, null]}', '{"a":[true,null],"b":1}'),
    (' {"z":{"y":2,"x":{"w":[],"v":{}}},"a":"\u00e9\\n\\u0001"}\t', '{"a":"\u00e9\\n\\u0001","z":{"x":{"v":{},"w":[]},"y":2}}'),
    ('{"k":1,"k":2}', '{"k":2}'),
    ('"just text"', '"just text"'),
    ("null", "null"),
    ("1e3", "1000.0"),
    ("-0", "-0.0"),
    ("[1.5, -2, 0.1, 1E-7, 12345678901234567890]", "[1.5,-2,0.1,1e-7,12345678901234567890]"),
    ("[18446744073709551615, -9223372036854775808, 18446744073709551616]",
     "[18446744073709551615,-9223372036854775808,1.8446744073709552e19]"),
    ('{"\u00e9":1,"e":2,"E":3,"\U0001f600":4}', '{"E":3,"e":2,"\u00e9":1,"\U0001f600":4}'),
]


@pytest.mark.parametrize("text, written", WRITTEN_BACK)
def test_json_is_kept_parsed_and_written_compact_with_sorted_keys(text, written):
    assert SR("hi", text).response_schema_json == written
    assert DR(True, text).result_json == written


# (JSON text, the start of the reader's fault after the prefix)
UNREADABLE = [
    ("", "EOF while parsing a value at line 1 column 0"),
    ("not json", "expected ident at line 1 column 2"),
    ('{"a":1} x', "trailing characters at line 1 column 9"),
    ('{"a":1,}', "trailing comma"),
    ("[" * 128 + "]" * 128, "recursion limit exceeded"),
]


@pytest.mark.parametrize("text, fault", UNREADABLE)
def test_unreadable_json_is_refused_with_each_class_prefix(text, fault):
    with pytest.raises(ValueError) as info:
        SR("hi", text)
    assert str(info.value).startswith("invalid schema JSON: " + fault)
    with pytest.raises(ValueError) as info:
        DR(True, text)
    assert str(info.value).startswith("invalid result JSON: " + fault)
    with pytest.raises(ValueError) as info:
        DR(True, "1", context_updates_json=text)
    assert str(info.value).startswith("invalid context_updates JSON: " + fault)
    assert " at line " in str(info.value)


def test_deep_nesting_just_inside_the_limit_is_kept():
    text = "[" * 127 + "]" * 127
    assert DR(False, text).result_json == text


# --- OrchStructuredRequest --------------------------------------------------------

def test_structured_request_defaults_and_reprs():
    r = SR("hi", '{"b": 1, "a": [true, null]}')
    assert (r.user_message, r.system_prompt, r.max_retries, r.model) == ("hi", None, 2, None)
    assert repr(r) == str(r) == "OrchStructuredRequest(retries=2, model=None)"
    r = SR(user_message="u", response_schema_json="{}", system_prompt="be terse", max_retries=0, model="m")
    assert (r.system_prompt, r.max_retries, r.model) == ("be terse", 0, "m")
    assert repr(r) == 'OrchStructuredRequest(retries=0, model=Some("m"))'
    assert repr(SR("u", "{}", model='a"b\\c\nd\te')) == \
        'OrchStructuredRequest(retries=2, model=Some("a\\"b\\\\c\\nd\\te"))'
    assert SR("u", "{}", max_retries=4294967295).max_retries == 4294967295
    assert SR("u", "{}", max_retries=True).max_retries == 1


@pytest.mark.parametrize("kwargs, exc, param", [
    ({"max_retries": -1}, OverflowError, "max_retries"),
    ({"max_retries": 4294967296}, OverflowError, "max_retries"),
    ({"max_retries": 2.0}, TypeError, "max_retries"),
    ({"max_retries": None}, TypeError, "max_retries"),
    ({"model": 1}, TypeError, "model"),
    ({"system_prompt": b"x"}, TypeError, "system_prompt"),
    ({"user_message": None}, TypeError, "user_message"),
    ({"response_schema_json": {}}, TypeError, "response_schema_json"),
    # A bad schema is read only after every argument converts.
    ({"response_schema_json": "not json", "model": 5}, TypeError, "model"),
])
def test_structured_request_argument_errors(kwargs, exc, param):
    args = {"user_message": "u", "response_schema_json": "{}", **kwargs}
    with pytest.raises(exc) as info:
        SR(**args)
    assert notes(info) == [f"while processing '{param}'"]


# --- OrchDelegationResult ---------------------------------------------------------

def test_delegation_result_fields():
    r = DR(True, '{"b":1,"a":2}', '{"z": [1], "y": {}}', "none")
    assert (r.success, r.result_json, r.error) == (True, '{"a":2,"b":1}', "none")
    assert repr(r) == str(r) == "OrchDelegationResult(success=true)"
    assert repr(DR(False, "null")) == "OrchDelegationResult(success=false)"
    assert DR(np.bool_(True), "0").success is True
    assert not hasattr(r, "context_updates") and not hasattr(r, "context_updates_json")
    assert DR(True, "1", "{}").result_json == "1"


@pytest.mark.parametrize("updates", ["[]", "null", "1", '"x"', "true", " [1] "])
def test_context_updates_must_be_an_object(updates):
    with pytest.raises(ValueError) as info:
        DR(True, "1", updates)
    message = str(info.value)
    assert message.startswith("invalid context_updates JSON: invalid type: ")
    assert "expected a map at line 1 column " in message


@pytest.mark.parametrize("args, exc, param", [
    ((1, "1"), TypeError, "success"),
    ((None, "1"), TypeError, "success"),
    ((True, None), TypeError, "result_json"),
    ((True, "1", {}), TypeError, "context_updates_json"),
    ((True, "1", None, 5), TypeError, "error"),
    # Both JSON texts are read only once the four arguments have converted.
    ((True, "", "[]", 5), TypeError, "error"),
])
def test_delegation_result_argument_errors(args, exc, param):
    with pytest.raises(exc) as info:
        DR(*args)
    assert notes(info) == [f"while processing '{param}'"]


def test_result_json_is_read_before_context_updates():
    with pytest.raises(ValueError, match="^invalid result JSON: "):
        DR(True, "", "[]")


# --- OrchSummarizerConfig and OrchSummarizedContext -------------------------------

@pytest.mark.parametrize("args, kwargs, total, value", [
    ((), {}, 10000, 2000),
    ((0,), {}, 0, 2000),
    ((), {"max_value_chars": 0}, 10000, 0),
    ((True, False), {}, 1, 0),
    ((2**64 - 1,), {"max_value_chars": np.uint64(7)}, 2**64 - 1, 7),
])
def test_summarizer_config_values(args, kwargs, total, value):
    c = q.OrchSummarizerConfig(*args, **kwargs)
    assert (c.max_total_chars, c.max_value_chars) == (total, value)
    assert repr(c) == str(c) == f"OrchSummarizerConfig(total={total}, value={value})"


@pytest.mark.parametrize("args, kwargs, exc, param", [
    ((-5,), {}, OverflowError, "max_total_chars"),
    ((2**64,), {}, OverflowError, "max_total_chars"),
    (("10",), {}, TypeError, "max_total_chars"),
    ((1.0,), {}, TypeError, "max_total_chars"),
    ((None,), {}, TypeError, "max_total_chars"),
    ((1,), {"max_value_chars": -1}, OverflowError, "max_value_chars"),
    ((), {"max_value_chars": 2.5}, TypeError, "max_value_chars"),
])
def test_summarizer_config_refusals(args, kwargs, exc, param):
    with pytest.raises(exc) as info:
        q.OrchSummarizerConfig(*args, **kwargs)
    assert notes(info) == [f"while processing '{param}'"]


def test_summarized_context_has_no_constructor_and_reads_back():
    with pytest.raises(TypeError):
        q.OrchSummarizedContext()
    c = q._orch_summarized_context(["a", "b"], [], ["c"], '{"a": {"y": 1, "x": [2.0]}, "b": 3}')
    assert (c.preserved_keys, c.summarized_keys, c.dropped_keys) == (["a", "b"], [], ["c"])
    assert repr(c) == str(c) == "OrchSummarizedContext(preserved=2, summarized=0, dropped=1)"
    # The top level comes in some order; nested objects in key order.
    import json
    assert json.loads(c.context_json) == {"a": {"x": [2.0], "y": 1}, "b": 3}
    assert '{"x":[2.0],"y":1}' in c.context_json and " " not in c.context_json


# --- messages ---------------------------------------------------------------------

@pytest.mark.parametrize("make, text", [
    (lambda: D("Summarise the report", ["k"], "HIGH"), "OrchDelegationMessage('Summarise the report', priority=high)"),
    (lambda: D("it's \"raw\"\n", []), "OrchDelegationMessage('it's \"raw\"\n', priority=normal)"),
    (lambda: E("High", "p", [], "escalate_further"), "OrchEscalationMessage(severity=High, action=EscalateFurther)"),
    (lambda: E("low", "p", [], "RETRY"), "OrchEscalationMessage(severity=Low, action=Retry)"),
    (lambda: E("MEDIUM", "p", [], "recompose"), "OrchEscalationMessage(severity=Medium, action=Recompose)"),
    (lambda: E("critical", "p", [], "Abandon"), "OrchEscalationMessage(severity=Critical, action=Abandon)"),
    (lambda: C("q", blocking=True), "OrchClarificationMessage(blocking=true, response=false)"),
    (lambda: C("q", is_response=np.bool_(True)), "OrchClarificationMessage(blocking=false, response=true)"),
])
def test_message_reprs(make, text):
    m = make()
    assert repr(m) == str(m) == text


@pytest.mark.parametrize("make, exc, part", [
    # The names are parsed only after every argument converts...
    (lambda: D("t", "abc", "urgent"), TypeError, "context_keys"),
    (lambda: D("t", [], "urgent", 5), TypeError, "deadline"),
    (lambda: E("bad", "p", [], "worse", detail=5), TypeError, "detail"),
    (lambda: E("bad", "p", "m", "retry"), TypeError, "attempted_mitigations"),
    # ...and an enumeration object is no name.
    (lambda: D("t", [], q.OrchDelegationPriority("high")), TypeError, "priority"),
    (lambda: D("t", [], None), TypeError, "priority"),
    (lambda: E(q.OrchEscalationSeverity("low"), "p", [], "retry"), TypeError, "severity"),
    (lambda: E("low", "p", [], q.OrchEscalationAction("retry")), TypeError, "recommended_action"),
    (lambda: C("q", blocking=1), TypeError, "blocking"),
    (lambda: C("q", is_response=None), TypeError, "is_response"),
    (lambda: C("q", options={"a"}), TypeError, "options"),
])
def test_message_conversion_errors_name_the_argument(make, exc, part):
    with pytest.raises(exc) as info:
        make()
    assert notes(info) == [f"while processing '{part}'"]


@pytest.mark.parametrize("make, message", [
    (lambda: E("bad", "p", [], "worse"), "unknown escalation severity: 'bad'"),
    (lambda: E("low", "p", [], "worse"), "unknown escalation action: 'worse'"),
    (lambda: D("t", [], " high"), "unknown delegation priority: ' high'"),
    (lambda: q.OrchDelegationPriority(" high"), "unknown delegation priority: ' high'"),
    (lambda: q.OrchEscalationSeverity("Urgent"), "unknown escalation severity: 'Urgent'"),
    (lambda: q.OrchEscalationAction("escalate-further"), "unknown escalation action: 'escalate-further'"),
])
def test_name_refusals_carry_no_note(make, message):
    with pytest.raises(ValueError) as info:
        make()
    assert str(info.value) == message and notes(info) == []


def test_enumeration_defaults_and_text_forms():
    p = q.OrchDelegationPriority()
    assert (p.name, repr(p), str(p)) == ("normal", "OrchDelegationPriority('normal')", "normal")
    assert str(q.OrchDelegationPriority(name="CRITICAL")) == "critical"
    a = q.OrchEscalationAction("Escalate_Further")
    assert (a.name, repr(a), str(a)) == ("escalate_further", "OrchEscalationAction('escalate_further')",
                                         "ESCALATE_FURTHER")
    s = q.OrchEscalationSeverity(variant="LOW")
    assert str(s) == repr(s) == "OrchEscalationSeverity('low')"
    with pytest.raises(TypeError):
        q.OrchEscalationSeverity()
    with pytest.raises(TypeError):
        q.OrchDelegationPriority(None)
    assert q.OrchEscalationAction("ABANDON").name == "abandon"


def test_two_reads_of_an_enumeration_property_are_distinct_and_compare_unequal():
    m = D("t", [], "low")
    a, b = m.priority, m.priority
    assert a is not b and a != b and a.name == b.name == "low"


def test_escalation_action_round_trips_in_upper_case():
    m = E("low", "p", [], "abandon")
    assert '"recommended_action":"ABANDON"' in m.to_json()
    assert E.from_json(m.to_json()).recommended_action.name == "abandon"
    with pytest.raises(ValueError, match="^JSON error: unknown variant `abandon`"):
        E.from_json(m.to_json().replace("ABANDON", "abandon"))


def test_subtask_complexity_is_checked_after_every_conversion():
    for complexity in (1.0000001, -0.1, math.nan, math.inf):
        with pytest.raises(TypeError) as info:
            q.OrchSubtask("d", [], complexity, required_context_keys="k")
        assert notes(info) == ["while processing 'required_context_keys'"]
    assert q.OrchSubtask("d", ["x"], 1.0).complexity == 1.0
    assert q.OrchSubtask("d", ["x"], np.float32(0.25)).complexity == 0.25


def test_designed_agent_spec_flag_is_a_real_bool():
    s = q.OrchDesignedAgentSpec("a", "b", [], is_novel=np.bool_(True))
    assert s.is_novel is True and repr(s) == "OrchDesignedAgentSpec('a', novel=true)"
    for bad in (1, 0, None, "true"):
        with pytest.raises(TypeError) as info:
            q.OrchDesignedAgentSpec("a", "b", [], is_novel=bad)
        assert notes(info) == ["while processing 'is_novel'"]


def test_capability_matcher_takes_only_capability_objects():
    cap = q.OrchAgentCapability("a", "b", [])
    assert q.OrchCapabilityMatcher((cap, cap)).find_exact_match("x") is None
    for bad in ([cap, "x"], "abc", {cap: 1}, iter([cap]), None):
        with pytest.raises(TypeError) as info:
            q.OrchCapabilityMatcher(bad)
        assert notes(info) == ["while processing 'capabilities'"]


# --- semantic injection: the in-place road and the general one -------------------

class Score(float):
    """A float subclass: the scores then take the general road (copied first)."""


@pytest.mark.parametrize("keys, scores, threshold", [
    (["a", "b", "c", "a"], {"a": 0.7, "b": 0.5, "z": 1.0}, 0.5),
    (("a", "b"), {"a": math.nan, "b": 0.0}, 0.0),
    (["a", "b"], {"a": 0.7}, -0.0),
    (["a", "b"], {"a": 0.7}, -1),
    (["a", "b"], {"a": 0.7}, math.inf),
    (["a", "b"], {"a": 0.7}, 1),
    (["\u00e9", "e\u0301", "\U0001f600"], {"\u00e9": 1.0, "\U0001f600": 0.25}, 0.25),
    ([], {"a": 1.0}, 0.5),
    (["k"] * 3, {}, 0.0),
])
def test_both_roads_choose_alike(keys, scores, threshold):
    I = q.OrchContextInjector
    fast = I.inject_semantic(keys, scores, threshold)
    general = I.inject_semantic(list(keys), {k: Score(v) for k, v in scores.items()}, float(threshold))
    shape = lambda r: (r.selected_keys, r.excluded_keys, r.method.name)
    assert shape(fast) == shape(general)
    usable = math.isfinite(threshold) and threshold >= 0
    want_selected = [k for k in keys if not usable or scores.get(k, 0.0) >= threshold]
    assert fast.selected_keys == want_selected
    assert fast.method.name == ("semantic" if usable else "fallback")


@pytest.mark.parametrize("keys, scores, threshold, exc", [
    (["a", 1], {"a": 1.0}, 0.5, TypeError),
    (["a"], {"a": 1.0, 2: 1.0}, 0.5, TypeError),
    (["a"], {"a": 1.0, "b": "x"}, 0.5, TypeError),
    (["\ud800"], {"a": 1.0}, 0.5, UnicodeEncodeError),
    (["a"], {"\ud800": 1.0}, 0.5, UnicodeEncodeError),
    (["a"], {"a": 1.0}, 10**400, OverflowError),
    ("ab", {"a": 1.0}, 0.5, TypeError),
])
def test_semantic_refusals_whatever_the_road(keys, scores, threshold, exc):
    with pytest.raises(exc):
        q.OrchContextInjector.inject_semantic(keys, scores, threshold)


def test_injection_lists_are_new_strings_of_the_same_text():
    keys = ["".join(("key-", str(i), "\u00e9" * (i % 2), "\U0001f600" * (i % 3 == 0))) for i in range(6)]
    I = q.OrchContextInjector
    for r in (I.inject_semantic(keys, {k: 1.0 for k in keys[::2]}, 0.5), I.inject_fallback(keys),
              I.inject_deterministic(keys, keys[:2])):
        got = r.selected_keys + r.excluded_keys
        assert sorted(got) == sorted(keys)
        assert all(g is not k for g in got for k in keys)


@pytest.mark.parametrize("make, exc, message", [
    (lambda: q.OrchRecompositionResult("fallback", "d", []), ValueError, "unknown recovery strategy: 'fallback'"),
    (lambda: q.OrchRecompositionResult("fallback", "d", "x"), TypeError, None),
    (lambda: q.OrchRecompositionResult("fallback", 5, []), TypeError, None),
    (lambda: q.OrchInjectionMethod("semantic "), ValueError, "unknown injection method: 'semantic '"),
    (lambda: q.OrchInjectionMethod("SEMANTIC").name, None, "semantic"),
    (lambda: repr(q.OrchRecompositionResult("Retry", "d", [])), None,
     "OrchRecompositionResult(strategy='retry', 0 actions)"),
    (lambda: q.OrchRecompositionResult("Retry", "d", []).to_json(), None,
     '{"strategy":"RETRY","description":"d","actions":[]}'),
])
def test_names_are_parsed_last(make, exc, message):
    if exc is None:
        assert make() == message
        return
    with pytest.raises(exc) as info:
        make()
    if message is not None:
        assert str(info.value) == message and notes(info) == []
    else:
        assert len(notes(info)) == 1
