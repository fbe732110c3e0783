"""The declared faces of the transport, the reasoning trace and the
conversation history: docstrings and text signatures, payload texts, the
record's confidence text, turn roles and the history's limits."""
import re

import numpy as np
import pytest

from quorvel import _quorvel as q

P = q.OrchTransportPayload
A = "0f8fad5b-d9cb-469f-a165-70867728950e"
S = "11111111-2222-4333-8444-555555555555"
OFFSET = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$")


# ---------------------------------------------------------------------------
# Transport

PAYLOAD_TEXTS = [
    (lambda: P.clarification("What schema?", True, False),
     'Clarification { question: "What schema?", blocking: true, is_response: false }'),
    (lambda: P.status(7, "p"), 'Status { progress_pct: Some(7.0), phase: "p" }'),
    (lambda: P.status(None, "p"), 'Status { progress_pct: None, phase: "p" }'),
    (lambda: P.status(0.5, "analyzing"), 'Status { progress_pct: Some(0.5), phase: "analyzing" }'),
    (lambda: P.status(float("nan"), "x"), 'Status { progress_pct: Some(NaN), phase: "x" }'),
    (lambda: P.escalation("whatever", "p \"q\"", ["a", "b"], None),
     'Escalation { severity: "whatever", problem: "p \\"q\\"", mitigations: ["a", "b"], suggested_action: None }'),
    (lambda: P.delegation("t", ' "ctx" ', "not-a-priority"),
     'Delegation { task: "t", context: String("ctx"), priority: "not-a-priority" }'),
    (lambda: P.completion('"ok"', False), 'Completion { result: String("ok"), success: false }'),
    (lambda: P.delegation("t", '{"a": [1, 2.5, null], "b": {}}', "high"),
     'Delegation { task: "t", context: Object {"a": Array [Number(1), Number(2.5), Null], "b": Object {}}, '
     'priority: "high" }'),
    (lambda: P.completion("3", True), 'Completion { result: Number(3), success: true }'),
]


@pytest.mark.parametrize("make, debug", PAYLOAD_TEXTS, ids=[d.split(" ")[0] + str(i)
                                                           for i, (_, d) in enumerate(PAYLOAD_TEXTS)])
def test_payload_texts(make, debug):
    p = make()
    assert repr(p) == f"OrchTransportPayload({debug})" == str(p)


def test_payload_flags_take_numpy_booleans():
    assert repr(P.clarification("q", np.bool_(True), np.bool_(False))).endswith("blocking: true, is_response: false })")
    assert "success: true" in repr(P.completion("1", np.bool_(True)))


@pytest.mark.parametrize("name, params", [
    ("clarification", "(question, blocking, is_response)"),
    ("escalation", "(severity, problem, mitigations, suggested_action)"),
    ("delegation", "(task, context, priority)"),
    ("completion", "(result_json, success)"),
    ("status", "(progress_pct, phase)"),
])
def test_payload_factory_signatures(name, params):
    factory = getattr(P, name)
    assert factory.__text_signature__ == params and factory.__doc__ is None


def test_transport_docstrings():
    assert P.__doc__.startswith("Payload variants for transport envelopes.\n\nUse static factory methods to create:")
    assert 'OrchTransportPayload.clarification("What schema?", True, False)' in P.__doc__
    assert P.__text_signature__ is None
    assert q.OrchTransportEnvelope.__doc__ == "An L3-compatible message envelope for transport."
    assert q.OrchTransportEnvelope.to_json.__text_signature__ == "($self)"
    t = q.OrchMessageTransport
    assert (t.__text_signature__, t.__doc__) == ("()", "In-memory message outbox for protocol messages.")
    assert t.pending_for.__text_signature__ == "($self, agent_id)"
    assert t.pending_for.__doc__ == "Get pending envelopes for a specific agent."
    assert t.drain_all.__doc__ == "Drain all pending envelopes."


# ---------------------------------------------------------------------------
# Reasoning

Dec = q.OrchOrchestrationDecision


@pytest.mark.parametrize("bps, shown", [(8555, "85.5"), (9999, "100.0"), (0, "0.0"), (8500, "85.0"), (1, "0.0"),
                                         (5, "0.1"), (12000, "100.0"), (10000, "100.0")])
def test_record_confidence_text(bps, shown):
    r = q.OrchTraceEmitter(q.OrchReasoningStore()).emit(Dec.decomposition(3), "why", [], bps)
    assert repr(r) == f"OrchReasoningRecord(decision='Decomposition: split objective into 3 subtasks', " \
                      f"confidence={shown}%)"
    assert r.confidence == min(bps, 10000) / 10000


def test_emitters_on_one_store_share_it():
    store = q.OrchReasoningStore()
    one, two = q.OrchTraceEmitter(store), q.OrchTraceEmitter(store)
    other = q.OrchTraceEmitter(q.OrchReasoningStore())
    first = one.emit(Dec.escalation("retry"), "a", ["x"], 10, node_id="n")
    second = two.emit(Dec.design("parse", True), "b", [], 20)
    assert repr(one) == repr(two) == "OrchTraceEmitter(store_len=2)"
    assert repr(other) == "OrchTraceEmitter(store_len=0)" and repr(store) == "OrchReasoningStore(records=2)"
    assert [r.id for r in store.records()] == [first.id, second.id]
    assert first.id[14] == "4" and OFFSET.match(first.timestamp)


def test_record_properties_in_declared_order():
    props = [n for n, v in vars(q.OrchReasoningRecord).items() if type(v).__name__ == "getset_descriptor"]
    assert props == ["id", "timestamp", "decision", "rationale", "confidence_bps", "confidence", "alternatives",
                     "node_id"]


def test_reasoning_docstrings():
    assert q.OrchReasoningStore.__doc__ == "Append-only, thread-safe store for orchestration reasoning records."
    assert q.OrchTraceEmitter.__doc__ == "Emits reasoning records for orchestration decisions."
    assert q.OrchTraceEmitter.__text_signature__ == "(store)"
    assert q.OrchReasoningRecord.__doc__ == "A reasoning record emitted by the orchestration layer."
    assert q.OrchTraceEmitter.emit.__text_signature__ == (
        "($self, decision, rationale, alternatives, confidence_bps, node_id=None)")
    assert q.OrchTraceEmitter.emit.__doc__ == "Emit a reasoning record."
    docs = {name: getattr(q.OrchReasoningStore, name).__doc__
            for name in ("records", "records_for_node", "len", "is_empty", "summary")}
    assert docs == {"records": "All records.", "records_for_node": "Records for a specific node.", "len": None,
                    "is_empty": None, "summary": "Summary of all records as display strings."}


# ---------------------------------------------------------------------------
# Conversation history

ROLES = [("User", "user"), ("USER", "user"), ("system", "system"), ("Assistant", "assistant"), ("TOOL", "tool")]


@pytest.mark.parametrize("text, name", ROLES)
def test_turn_roles(text, name):
    r = q.OrchTurnRole(text)
    assert (r.name, str(r), repr(r)) == (name, name, f"OrchTurnRole('{name}')")


@pytest.mark.parametrize("text", [" user", "bot", "", "users", "Tool "])
def test_unknown_turn_roles(text):
    with pytest.raises(ValueError) as e:
        q.OrchTurnRole(text)
    assert str(e.value) == f"unknown turn role: '{text}'"


def test_turn_role_class():
    r = q.OrchTurnRole
    assert r.__text_signature__ == "(variant)"
    assert r.__doc__ == ('The role of a participant in a conversation turn.\n\nVariants: "system", "user", '
                         '"assistant", "tool".')
    with pytest.raises(TypeError) as e:
        r(1)
    assert e.value.__notes__ == ["while processing 'variant'"]
    assert r("user") is not r("user") and r("user") != r("user")


CONFIGS = [
    ((), {}, (50, 100000)),
    ((True,), {}, (1, 100000)),
    ((0, 0, 0, 0), {}, (0, 0)),
    ((), {"max_context_tokens": 2 ** 64 - 1}, (50, 2 ** 64 - 1)),
    ((-1,), {}, OverflowError),
    ((2 ** 64,), {}, OverflowError),
    ((1.5,), {}, TypeError),
    ((), {"max_verbatim_turns": None}, TypeError),
    ((), {"summary_target_tokens": None}, TypeError),
    ((), {"max_tool_result_chars": "5"}, TypeError),
]


@pytest.mark.parametrize("args, kwargs, expected", CONFIGS)
def test_history_config(args, kwargs, expected):
    if isinstance(expected, tuple):
        c = q.OrchHistoryConfig(*args, **kwargs)
        assert (c.max_verbatim_turns, c.max_context_tokens) == expected
        assert repr(c) == "OrchHistoryConfig(max_verbatim_turns=%d, max_context_tokens=%d)" % expected
        return
    with pytest.raises(expected) as e:
        q.OrchHistoryConfig(*args, **kwargs)
    name = next(iter(kwargs)) if kwargs else "max_verbatim_turns"
    assert e.value.__notes__ == [f"while processing '{name}'"]


def test_history_config_limits_reach_the_history():
    h = q.OrchConversationHistory(q.OrchHistoryConfig(max_tool_result_chars=4))
    h.add_turn("tool", "abcdefgh")
    # 4 bytes kept plus the marker: 19 bytes, 4 tokens.
    assert h.total_token_estimate() == 4 and repr(h) == "OrchConversationHistory(turns=1, tokens=4)"


def test_history_text_and_length():
    h = q.OrchConversationHistory()
    assert repr(h) == "OrchConversationHistory(turns=0, tokens=0)" == str(h) and h.len() == 0
    h.add_turn("user", "hello world!")
    assert repr(h) == "OrchConversationHistory(turns=1, tokens=3)"
    with pytest.raises(TypeError):
        len(h)
    with pytest.raises(TypeError) as e:
        q.OrchConversationHistory({})
    assert e.value.__notes__ == ["while processing 'config'"]
    with pytest.raises(TypeError):
        q.OrchConversationTurn()


def test_history_docstrings_and_method_order():
    h = q.OrchConversationHistory
    assert (h.__text_signature__, h.__doc__) == ("(config=None)",
                                                 "Bounded conversation history with sliding-window compaction.")
    methods = [n for n, v in vars(h).items() if type(v).__name__ == "method_descriptor"]
    assert methods == ["add_turn", "total_token_estimate", "needs_compaction", "compact", "len"]
    assert [getattr(h, n).__doc__ for n in methods] == [
        "Add a turn to the history.", "Total approximate token count.", "Whether compaction is needed.",
        "Deterministic compaction (no LLM needed).", "Number of verbatim turns."]
    assert h.add_turn.__text_signature__ == "($self, role, content)"
    assert q.OrchConversationTurn.__doc__ == "A single turn in the conversation history."
    assert q.OrchHistoryConfig.__doc__ == (
        "Configuration for conversation history.\n\nArgs:\n"
        "    max_verbatim_turns: Max recent turns kept verbatim (default 50).\n"
        "    max_context_tokens: Max total token estimate (default 100000).\n"
        "    max_tool_result_chars: Max tool result length (default 10000).\n"
        "    summary_target_tokens: Target summary token count (default 2000).")
