"""Protocol messages and the outbox they wait in (envelopes placed through
the test hook, as a run places them), and the conversation history with its
deterministic folding into a summary."""
import json
import math
import re

import pytest

from quorvel import _quorvel as q

P = q.OrchTransportPayload
A = "0f8fad5b-d9cb-469f-a165-70867728950e"
B = "7c9e6679-7425-40de-944b-e07fc1f90ae7"
S = "11111111-2222-4333-8444-555555555555"
SENT_Z = re.compile(r'"sent_at":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?Z"}$')
SENT_OFFSET = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$")


def place(t, to, payload=None, **kw):
    return q._orch_place_envelope(t, S, to, payload or P.status(None, "x"), **kw)


def payload_json(payload):
    t = q.OrchMessageTransport()
    place(t, A, payload)
    [e] = t.drain_all()
    text = e.to_json()
    assert text.startswith('{"message_id":"') and SENT_Z.search(text)
    return text[text.index('"payload":') + 10:text.index(',"sent_at"')]


def test_empty_outbox():
    t = q.OrchMessageTransport()
    assert t.pending_for(A) == [] and t.drain_all() == [] and repr(t) == "OrchMessageTransport()"


def test_pending_for_takes_the_receivers_envelopes_in_order():
    t = q.OrchMessageTransport()
    a1, b1, a2 = place(t, A), place(t, B), place(t, A.upper())
    got = t.pending_for(A.upper())
    assert [e.message_id for e in got] == [a1, a2]
    assert all((e.sender, e.receiver, e.correlation_id) == (S, A, None) for e in got)
    assert SENT_OFFSET.match(got[0].sent_at)
    assert repr(got[0]) == f"OrchTransportEnvelope(sender={S}, receiver={A})"
    assert t.pending_for(A) == []
    assert [e.message_id for e in t.drain_all()] == [b1]
    assert t.drain_all() == []


def test_bad_receiver_leaves_the_outbox_alone():
    t = q.OrchMessageTransport()
    place(t, A)
    with pytest.raises(ValueError, match="^invalid UUID: "):
        t.pending_for("not-a-uuid")
    assert len(t.drain_all()) == 1


def test_envelope_json_whole():
    t = q.OrchMessageTransport()
    m = place(t, A, P.completion('{"b":1,"a":2}', True), correlation_id=B.upper())
    [e] = t.pending_for(A)
    doc = e.to_json()
    assert doc.startswith(f'{{"message_id":"{m}","from":"{S}","to":"{A}","correlation_id":"{B}",'
                          '"payload":{"Completion":{"result":{"a":2,"b":1},"success":true}},"sent_at":"')
    assert json.loads(doc)["sent_at"].replace("Z", "+00:00") == e.sent_at
    assert e.correlation_id == B


@pytest.mark.parametrize("payload,written", [
    (P.completion('{"b":1,"a":2}', True), '{"Completion":{"result":{"a":2,"b":1},"success":true}}'),
    (P.completion(' {"status": "ok"} ', False), '{"Completion":{"result":{"status":"ok"},"success":false}}'),
    (P.status(None, "x"), '{"Status":{"progress_pct":null,"phase":"x"}}'),
    (P.status(math.nan, "x"), '{"Status":{"progress_pct":null,"phase":"x"}}'),
    (P.status(50.0, "plan"), '{"Status":{"progress_pct":50.0,"phase":"plan"}}'),
    (P.status(7, "p"), '{"Status":{"progress_pct":7.0,"phase":"p"}}'),
    (P.delegation("t", "[1, 2]", "anything"), '{"Delegation":{"task":"t","context":[1,2],"priority":"anything"}}'),
    (P.escalation("high", "p", [], None),
     '{"Escalation":{"severity":"high","problem":"p","mitigations":[],"suggested_action":null}}'),
    (P.escalation("x", 'q"\n', ("m1", "m2"), "retry"),
     '{"Escalation":{"severity":"x","problem":"q\\"\\n","mitigations":["m1","m2"],"suggested_action":"retry"}}'),
    (P.clarification("why?", True, False),
     '{"Clarification":{"question":"why?","blocking":true,"is_response":false}}'),
])
def test_payload_json(payload, written):
    assert payload_json(payload) == written


def test_payload_repr_is_structural():
    assert repr(P.status(50.0, "plan")) == 'OrchTransportPayload(Status { progress_pct: Some(50.0), phase: "plan" })'
    assert repr(P.clarification("q", False, True)) == (
        'OrchTransportPayload(Clarification { question: "q", blocking: false, is_response: true })')


@pytest.mark.parametrize("call,error,start", [
    (lambda: P.delegation("t", "not json", "high"), ValueError, "invalid JSON context: "),
    (lambda: P.completion("{", True), ValueError, "invalid JSON result: "),
    (lambda: P.completion("1 2", True), ValueError, "invalid JSON result: "),
    (lambda: P.completion({"status": "ok"}, True), TypeError, None),
    (lambda: P.escalation("high", "p", []), TypeError, None),
    (lambda: P.escalation("high", "p", "m", None), TypeError, None),
    (lambda: P.status("half", "x"), TypeError, None),
    (lambda: P.clarification("q", 1, False), TypeError, None),
])
def test_payload_refusals(call, error, start):
    with pytest.raises(error) as e:
        call()
    if start:
        assert str(e.value).startswith(start) and "line 1 column" in str(e.value)


def test_payload_has_no_constructor():
    with pytest.raises(TypeError):
        P()


def history(**kw):
    return q.OrchConversationHistory(q.OrchHistoryConfig(**kw))


def test_history_config():
    c = q.OrchHistoryConfig()
    assert (c.max_verbatim_turns, c.max_context_tokens) == (50, 100000)
    assert repr(c) == "OrchHistoryConfig(max_verbatim_turns=50, max_context_tokens=100000)"
    with pytest.raises(OverflowError):
        q.OrchHistoryConfig(-1)
    with pytest.raises(TypeError) as e:
        q.OrchConversationHistory("x")
    assert e.value.__notes__ == ["while processing 'config'"]


def test_roles_and_token_estimates():
    h = q.OrchConversationHistory()
    assert repr(h) == "OrchConversationHistory(turns=0, tokens=0)"
    h.add_turn("User", "abc")
    h.add_turn("ASSISTANT", "abcd")
    h.add_turn("system", "x" * 400)
    assert (h.len(), h.total_token_estimate()) == (3, 101)
    with pytest.raises(ValueError) as e:
        h.add_turn("robot", "hi")
    assert str(e.value) == "unknown role: 'robot'" and h.len() == 3
    with pytest.raises(ValueError):
        h.add_turn(" user", "hi")


@pytest.mark.parametrize("role,content,tokens", [
    ("tool", "a" * 11, 6),            # first 10 + "... [truncated]" = 25 bytes
    ("tool", "a" * 10, 2),            # at the limit: whole
    ("user", "a" * 100, 25),          # only tool turns are cut
    ("tool", "a" * 7 + "\U0001F600", 5),  # cut at the emoji's start: 7 + 15 bytes
])
def test_tool_turns_are_cut(role, content, tokens):
    h = history(max_tool_result_chars=9 if "\U0001F600" in content else 10)
    h.add_turn(role, content)
    assert h.total_token_estimate() == tokens


def test_compact_folds_the_oldest_turns():
    h = history(max_verbatim_turns=2)
    for role, text in [("user", "u1"), ("assistant", "a1"), ("user", "u2")]:
        h.add_turn(role, text)
    assert h.needs_compaction() is True
    h.compact()
    # summary "user: u1": 8 bytes, 2 tokens; the two turns left hold 0 each
    assert (h.len(), h.total_token_estimate(), h.needs_compaction()) == (2, 2, False)
    h.add_turn("assistant", "a2")
    h.add_turn("user", "u3")
    h.compact()
    # "user: u1\nassistant: a1\nuser: u2": 31 bytes, 7 tokens
    assert (h.len(), h.total_token_estimate()) == (2, 7)


def test_compact_with_no_verbatim_turns_keeps_counting_the_summary():
    h = history(max_verbatim_turns=0)
    h.add_turn("user", "12345678")
    h.compact()
    assert (h.len(), h.total_token_estimate()) == (0, 14 // 4)
    assert repr(h) == "OrchConversationHistory(turns=0, tokens=3)"


def test_needs_compaction_may_stay_true():
    h = history(max_context_tokens=5)
    for _ in range(3):
        h.add_turn("user", "x" * 8)
    assert h.needs_compaction() is True
    h.compact()
    assert (h.len(), h.needs_compaction()) == (3, True)
