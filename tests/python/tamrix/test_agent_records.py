"""Token usage, LLM responses, agent results and the loop-phase records:
counts, copies on every read, and previews cut on character boundaries."""
import re
import uuid

import pytest

from quorvel import _quorvel as q


def notes(e):
    return " ".join(getattr(e.value, "__notes__", []))


class Count:
    def __index__(self):
        return 7


@pytest.mark.parametrize(
    "args, kwargs, counts",
    [((), {}, (0, 0, 0)), ((100, 50), {}, (100, 50, 150)), ((100, 50, 10), {}, (100, 50, 10)),
     ((), {"prompt_tokens": 3, "total_tokens": None}, (3, 0, 3)), ((True,), {}, (1, 0, 1)),
     ((Count(), 2**64 - 1), {}, (7, 2**64 - 1, 2**64 - 1)), ((2**64 - 1, 2**64 - 1), {"total_tokens": 0}, (2**64 - 1,) * 2 + (0,))],
)
def test_token_usage_counts(args, kwargs, counts):
    u = q.TokenUsage(*args, **kwargs)
    assert (u.prompt_tokens, u.completion_tokens, u.total_tokens) == counts
    assert repr(u) == "TokenUsage(prompt={}, completion={}, total={})".format(*counts)


@pytest.mark.parametrize("kwargs, error, param", [
    ({"prompt_tokens": None}, TypeError, "prompt_tokens"), ({"completion_tokens": None}, TypeError, "completion_tokens"),
    ({"prompt_tokens": -1}, OverflowError, "prompt_tokens"), ({"total_tokens": 2**64}, OverflowError, "total_tokens"),
    ({"prompt_tokens": 1.5}, TypeError, "prompt_tokens"), ({"completion_tokens": "3"}, TypeError, "completion_tokens"),
])
def test_token_usage_refusals(kwargs, error, param):
    with pytest.raises(error) as e:
        q.TokenUsage(**kwargs)
    assert param in notes(e)


def test_token_usage_addition():
    s = q.TokenUsage(1, 2) + q.TokenUsage(10, 20, 5)
    assert (s.prompt_tokens, s.completion_tokens, s.total_tokens) == (11, 22, 8)
    big = q.TokenUsage(2**64 - 1, 0) + q.TokenUsage(1, 0)
    assert big.prompt_tokens == 2**64 - 1
    for other in (1, None, "x"):
        with pytest.raises(TypeError):
            q.TokenUsage() + other
        with pytest.raises(TypeError):
            other + q.TokenUsage()


def request(i):
    return q.ToolCallRequest(f"c{i}", f"t{i}", {"i": i})


@pytest.mark.parametrize(
    "content, shown",
    [("a" * 40, "a" * 40), ("a" * 41, "a" * 40 + "..."), ("é" * 41, "é" * 40 + "..."),
     ("\U0001F600" * 45, "\U0001F600" * 40 + "..."), ("", "")],
)
def test_llm_response_preview(content, shown):
    r = q._llm_response(content, [], q.TokenUsage(), "stop")
    assert repr(r) == f"LlmResponse(content='{shown}', finish_reason='stop', tool_calls=0)"
    assert r.content == content


def test_llm_response_fields_are_copies():
    usage = q.TokenUsage(3, 4)
    r = q._llm_response("hi", [request(1), request(2)], usage, "tool_call")
    assert r.has_tool_calls and repr(r).endswith("finish_reason='tool_call', tool_calls=2)")
    calls = r.tool_calls
    assert [(c.id, c.tool_name, c.arguments) for c in calls] == [("c1", "t1", {"i": 1}), ("c2", "t2", {"i": 2})]
    assert calls is not r.tool_calls and calls[0] is not r.tool_calls[0]
    calls.clear()
    assert len(r.tool_calls) == 2
    fr = r.finish_reason
    assert type(fr) is q.FinishReason and fr == "tool_call" and fr is not r.finish_reason
    u = r.usage
    assert (u.prompt_tokens, u.total_tokens) == (3, 7) and u is not usage and u is not r.usage
    empty = q._llm_response("", [], q.TokenUsage(), "continue")
    assert not empty.has_tool_calls and empty.tool_calls == []
    for cls in (q.LlmResponse, q.AgentResult, q.ConversationTurn):
        with pytest.raises(TypeError):
            cls()


@pytest.mark.parametrize(
    "response, shown",
    [("hello", "hello"), ("x" * 30, "x" * 30), ("x" * 31, "x" * 30), ("x" * 29 + "é", "x" * 29),
     ("é" * 16, "é" * 15), ("€" * 11, "€" * 10), ("", "")],
)
def test_agent_result_preview(response, shown):
    r = q._agent_result(response, str(uuid.uuid4()), iterations=3, total_tokens=12)
    assert repr(r) == f"AgentResult(response='{shown}...', iterations=3, tokens=12)"


def test_agent_result_to_dict():
    sid = str(uuid.uuid4())
    r = q._agent_result("done", sid, 2, 5, 2**64 - 1, 7, 8, 99)
    d = r.to_dict()
    assert list(d) == ["response", "session_id", "iterations", "tool_calls_made", "total_tokens", "prompt_tokens",
                       "completion_tokens", "duration_ms"]
    assert d == {"response": "done", "session_id": sid, "iterations": 2, "tool_calls_made": 5,
                 "total_tokens": 2**64 - 1, "prompt_tokens": 7, "completion_tokens": 8, "duration_ms": 99}
    assert {k: getattr(r, k) for k in d} == d
    again = r.to_dict()
    assert again == d and again is not d
    with pytest.raises(TypeError):
        r.to_dict(1)


@pytest.mark.parametrize(
    "summary, shown",
    [("ok", "ok"), ("a" * 50, "a" * 50), ("a" * 51, "a" * 50 + "..."), ("é" * 26, "é" * 25 + "..."),
     ("€" * 17, "€" * 16 + "..."), ("", "")],
)
def test_observation(summary, shown):
    o = q.Observation(summary)
    assert (o.summary, o.has_context_update, repr(o)) == (summary, False, f"Observation(summary='{shown}')")
    assert q.Observation(summary=summary).summary == summary


def test_observation_refusal():
    with pytest.raises(TypeError) as e:
        q.Observation(3)
    assert "summary" in notes(e)


@pytest.mark.parametrize(
    "args, step, response, shown",
    [(("done", "All set"), "done", "All set", "true"), (("continue",), "continue", None, "false"),
     (("escalate", None), "escalate", None, "false"), (("done", ""), "done", "", "true")],
)
def test_decision(args, step, response, shown):
    d = q.Decision(*args)
    assert (d.next_step, d.response) == (step, response)
    assert repr(d) == f"Decision(next_step='{step}', has_response={shown})"


@pytest.mark.parametrize("step, shown", [("Done", '"Done"'), ("DONE", '"DONE"'), (" done", '" done"'), ("", '""'),
                                         ('d"one', '"d\\"one"')])
def test_decision_unknown_step(step, shown):
    with pytest.raises(ValueError) as e:
        q.Decision(step)
    assert str(e.value) == f"unknown step: {shown}"


def test_decision_conversion_errors_come_first():
    with pytest.raises(TypeError) as e:
        q.Decision("Done", 5)
    assert "response" in notes(e)
    with pytest.raises(TypeError) as e:
        q.Decision(None)
    assert "next_step" in notes(e)


STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00$")


@pytest.mark.parametrize("make, role", [(q.ConversationTurn.user, "user"), (q.ConversationTurn.assistant, "assistant"),
                                        (q.ConversationTurn.system, "system")])
def test_conversation_turns(make, role):
    t = make("hi")
    assert (t.role, t.content, t.has_tool_calls, t.has_tool_results) == (role, "hi", False, False)
    assert repr(t) == f"ConversationTurn(role='{role}', content='hi')"
    assert STAMP.match(t.timestamp), t.timestamp
    long = make(content="ü" * 41)
    assert repr(long) == f"ConversationTurn(role='{role}', content='{'ü' * 40}...')"
    with pytest.raises(TypeError) as e:
        make(1)
    assert "content" in notes(e)
