"""LLMNode against a loopback fake standing in for the six providers' hosts:
the request each provider gets, the reading of replies, retries, the
governance gate and the errors before any request."""
import json

import pytest
from quorvel import _quorvel as q

from net_kit import Reply
from node_support import build, run

OPENAI_OK = {"choices": [{"message": {"content": "hi"}, "finish_reason": "stop"}],
             "usage": {"prompt_tokens": 3, "completion_tokens": 2, "total_tokens": 5}}
ANTHROPIC_OK = {"content": [{"type": "text", "text": "hi"}], "stop_reason": "end_turn",
                "usage": {"input_tokens": 3, "output_tokens": 2}}
GOOGLE_OK = {"candidates": [{"content": {"parts": [{"text": "hi"}]}, "finishReason": "STOP"}],
             "usageMetadata": {"promptTokenCount": 3, "candidatesTokenCount": 2, "totalTokenCount": 5}}

NO_RETRY_WAIT = {"retry_backoff_ms": 0}


def node_error(excinfo):
    return str(excinfo.value)


# --- requests per provider -------------------------------------------------


@pytest.mark.parametrize(
    "model, reply, target, provider",
    [
        ("GPT-4o", OPENAI_OK, "/v1/chat/completions", "OpenAI"),
        ("o3-mini", OPENAI_OK, "/v1/chat/completions", "OpenAI"),
        ("mixtral-8x7b", OPENAI_OK, "/v1/chat/completions", "Mistral"),
        ("command-r", OPENAI_OK, "/v1/chat/completions", "Cohere"),
        ("deepseek-chat", OPENAI_OK, "/chat/completions", "DeepSeek"),
        ("claude-x", ANTHROPIC_OK, "/v1/messages", "Anthropic"),
        ("gemini-x", GOOGLE_OK, "/v1beta/models/gemini-x:generateContent?key=k", "Google"),
    ],
)
def test_each_provider_gets_its_wire_format(providers, model, reply, target, provider):
    providers.script([Reply(200, reply)])
    out = run("LLMNode", {}, {"model": model, "prompt": "hello", "system_prompt": "be brief"})
    assert out == {
        "response": "hi",
        "messages": [{"role": "assistant", "content": "hi"}],
        "tool_calls": [],
        "finish_reason": "end_turn" if provider == "Anthropic" else "STOP" if provider == "Google" else "stop",
        "usage": {"prompt_tokens": 3, "completion_tokens": 2, "total_tokens": 5},
        "model": model,
        "provider": provider,
    }
    [request] = providers.requests
    assert (request.method, request.target) == ("POST", target)
    assert request.header("content-type") == "application/json"
    body = request.json()
    if provider == "Anthropic":
        assert request.header("x-api-key") == "k"
        assert request.header("anthropic-version") == "2023-06-01"
        assert request.header("authorization") is None
        assert body == {"model": model, "max_tokens": 4096, "system": "be brief",
                        "messages": [{"role": "user", "content": "hello"}]}
    elif provider == "Google":
        assert request.header("authorization") is None and request.header("x-api-key") is None
        assert body == {"systemInstruction": {"parts": [{"text": "be brief"}]},
                        "contents": [{"role": "user", "parts": [{"text": "hello"}]}]}
    else:
        assert request.header("authorization") == "Bearer k"
        assert body == {"model": model, "messages": [{"role": "system", "content": "be brief"},
                                                     {"role": "user", "content": "hello"}]}


def test_google_model_name_and_key_are_percent_encoded(providers, monkeypatch):
    monkeypatch.setenv("GOOGLE_API_KEY", "a&b=c#d")
    providers.script([Reply(200, GOOGLE_OK)])
    run("LLMNode", {}, {"model": "gemini-x/../files?alt=1", "prompt": "p"})
    [request] = providers.requests
    assert request.target == "/v1beta/models/gemini-x%2F..%2Ffiles%3Falt=1:generateContent?key=a%26b%3Dc%23d"


def test_conversation_tools_temperature_and_max_tokens(providers):
    providers.script([Reply(200, OPENAI_OK)])
    tools = [
        {"name": "lookup", "description": "find", "parameters": {"type": "object"}},
        {"name": "bare"},
        {"type": "function", "function": {"name": "provider_form"}},  # skipped: no top-level name
        "not a tool",
    ]
    messages = [{"role": "assistant", "content": "a"}, {"role": "user", "content": 5}, "x",
                {"role": "tool", "content": "t"}]
    run("LLMNode", {}, {"model": "gpt-4o", "system_prompt": "s", "messages": messages, "prompt": "p",
                        "tools": tools, "temperature": 1.0, "max_tokens": 20})
    body = providers.requests[0].json()
    assert body["messages"] == [{"role": "system", "content": "s"}, {"role": "assistant", "content": "a"},
                                {"role": "tool", "content": "t"}, {"role": "user", "content": "p"}]
    assert body["tools"] == [
        {"type": "function", "function": {"name": "lookup", "description": "find", "parameters": {"type": "object"}}},
        {"type": "function", "function": {"name": "bare", "description": "", "parameters": {}}},
    ]
    assert body["temperature"] == 1.0 and body["max_tokens"] == 20


def test_an_integer_temperature_is_not_sent_and_a_messages_string_comes_first(providers):
    providers.script([Reply(200, OPENAI_OK)])
    run("LLMNode", {}, {"model": "gpt-4o", "messages": "first", "prompt": "second", "temperature": 1,
                        "max_tokens": 2.5})
    body = providers.requests[0].json()
    assert body == {"model": "gpt-4o", "messages": [{"role": "user", "content": "first"},
                                                    {"role": "user", "content": "second"}]}


def test_model_falls_back_to_the_variable(providers, monkeypatch):
    monkeypatch.setenv("DEFAULT_LLM_MODEL", "claude-3")
    providers.script([Reply(200, ANTHROPIC_OK)])
    out = run("LLMNode", {}, {"model": "", "prompt": "p"})
    assert (out["model"], out["provider"]) == ("claude-3", "Anthropic")


# --- replies ----------------------------------------------------------------


@pytest.mark.parametrize(
    "model, reply, expected",
    [
        ("gpt-4o",
         {"choices": [{"message": {"content": None, "tool_calls": [
             {"id": "c1", "type": "function", "function": {"name": "f", "arguments": "{\"a\":1}"}},
             {"id": "c2", "function": {"name": "g"}}, {"function": {"name": "no id"}}]},
             "finish_reason": None}], "usage": {"prompt_tokens": 10, "completion_tokens": 5}},
         {"response": "", "finish_reason": "stop",
          "tool_calls": [{"id": "c1", "function_name": "f", "arguments": "{\"a\":1}"},
                         {"id": "c2", "function_name": "g", "arguments": "{}"}],
          "usage": {"prompt_tokens": 10, "completion_tokens": 5, "total_tokens": 0}}),
        ("claude-x",
         {"content": [{"type": "text", "text": "t1"}, {"type": "tool_use", "id": "u1", "name": "f",
                                                      "input": {"q": "x"}},
                      {"type": "text", "text": "t2"}], "usage": {"input_tokens": 10, "output_tokens": 5}},
         {"response": "t1\nt2", "finish_reason": "end_turn",
          "tool_calls": [{"id": "u1", "function_name": "f", "arguments": "{\"q\":\"x\"}"}],
          "usage": {"prompt_tokens": 10, "completion_tokens": 5, "total_tokens": 15}}),
        ("gemini-x",
         {"candidates": [{"content": {"parts": [{"text": "a"}, {"text": "b"}]}}]},
         {"response": "ab", "finish_reason": "STOP", "tool_calls": [],
          "usage": {"prompt_tokens": 0, "completion_tokens": 0, "total_tokens": 0}}),
    ],
)
def test_replies_are_read_per_format(providers, model, reply, expected):
    providers.script([Reply(200, reply)])
    out = run("LLMNode", {}, {"model": model, "prompt": "p"})
    assert {k: out[k] for k in expected} == expected
    assert out["messages"] == [{"role": "assistant", "content": expected["response"]}]


def test_a_malformed_success_fails_at_once(providers):
    providers.script([Reply(200, {"id": "x"})])
    with pytest.raises(RuntimeError) as e:
        run("LLMNode", NO_RETRY_WAIT, {"model": "gpt-4o", "prompt": "p"})
    assert "OpenAI response missing 'choices' array: {\"id\":\"x\"}" in node_error(e)
    assert len(providers.requests) == 1


# --- attempts ---------------------------------------------------------------


def test_a_transient_status_is_retried(providers):
    providers.script([Reply(503, {"error": {"message": "busy"}}), Reply(200, OPENAI_OK)])
    out = run("LLMNode", NO_RETRY_WAIT, {"model": "gpt-4o", "prompt": "p"})
    assert out["response"] == "hi"
    assert len(providers.requests) == 2


@pytest.mark.parametrize(
    "config, replies, requests, message",
    [
        ({"max_retries": 0}, [Reply(503, "{}", content_type="application/json")], 1,
         "LLM API returned error status 503 Service Unavailable: unknown error"),
        ({"max_retries": 2}, [Reply(429, {"error": {"message": "slow down"}})], 3,
         "LLM API returned error status 429 Too Many Requests: slow down"),
        ({"max_retries": 3}, [Reply(400, {"error": {"message": "bad model"}})], 1,
         "LLM API returned error status 400 Bad Request: bad model"),
        ({"max_retries": 3}, [Reply(401, {"error": "denied"})], 1,
         "LLM API returned error status 401 Unauthorized: unknown error"),
        ({"max_retries": 1}, [Reply(400, "<html>nope</html>")], 2,
         "LLM API returned invalid JSON (status 400 Bad Request): expected value at line 1 column 1. "
         "Body: <html>nope</html>"),
        ({"max_retries": 1}, [Reply(200, b"\xff\xfe")], 2,
         "failed to read LLM API response body: response body is not valid UTF-8"),
    ],
)
def test_outcomes_that_end_the_execution(providers, config, replies, requests, message):
    providers.script(replies)
    with pytest.raises(RuntimeError) as e:
        run("LLMNode", {**NO_RETRY_WAIT, **config}, {"model": "gpt-4o", "prompt": "p"})
    assert f"node execution failed: {message}" in node_error(e)
    assert len(providers.requests) == requests


def test_the_quoted_body_is_cut_before_a_character_that_crosses_byte_500(providers):
    body = "x" * 499 + "\u20ac" + "tail"  # the euro sign takes bytes 500 to 502
    providers.script([Reply(502, body)])
    with pytest.raises(RuntimeError) as e:
        run("LLMNode", {**NO_RETRY_WAIT, "max_retries": 0}, {"model": "gpt-4o", "prompt": "p"})
    text = node_error(e)
    assert "(status 502 Bad Gateway)" in text
    assert "Body: " + "x" * 499 + " -> " in text
    assert "\u20ac" not in text


def test_a_request_that_times_out_is_retried_then_reported(providers):
    providers.script([Reply(silent=True)])
    with pytest.raises(RuntimeError) as e:
        run("LLMNode", {**NO_RETRY_WAIT, "max_retries": 1, "timeout_ms": 200}, {"model": "gpt-4o", "prompt": "p"})
    text = node_error(e)
    assert "node execution failed: LLM API request failed: request timed out" in text
    assert "https://" not in text
    assert len(providers.requests) == 2


def test_a_key_that_is_no_header_value_is_refused_before_sending(providers, monkeypatch):
    monkeypatch.setenv("OPENAI_API_KEY", "k\nX-Injected: 1")
    with pytest.raises(RuntimeError) as e:
        run("LLMNode", {**NO_RETRY_WAIT, "max_retries": 1}, {"model": "gpt-4o", "prompt": "p"})
    text = node_error(e)
    assert "node execution failed: invalid API key header: " in text
    assert "X-Injected" not in text
    assert providers.requests == []


# --- before any request -----------------------------------------------------


@pytest.mark.parametrize(
    "inputs, message",
    [
        ({"model": "llama-3", "prompt": "p"},
         "invalid input 'model': expected model name with recognized prefix (gpt-, o1-, o3-, o4-, claude-, gemini-, "
         "mistral-, mixtral-, command-, deepseek-), got llama-3"),
        ({"prompt": "p"}, "node execution failed: no model specified: provide 'model' input or set DEFAULT_LLM_MODEL "
                          "in .env"),
        ({"model": "gpt-4o", "messages": [{"role": "user", "content": 5}]}, "missing required input: prompt or messages"),
        ({"model": "gpt-4o", "prompt": ""}, "missing required input: prompt or messages"),
    ],
)
def test_errors_before_any_request(providers, inputs, message):
    with pytest.raises(RuntimeError) as e:
        run("LLMNode", {}, inputs)
    assert message in node_error(e)
    assert providers.requests == []


def test_a_missing_key_names_the_variables(providers, monkeypatch):
    monkeypatch.setenv("GOOGLE_API_KEY", "")
    monkeypatch.delenv("GEMINI_API_KEY")
    with pytest.raises(RuntimeError) as e:
        run("LLMNode", {}, {"model": "gemini-x", "prompt": "p"})
    assert ("API key not found for provider Google: set GOOGLE_API_KEY or GEMINI_API_KEY in .env"
            in node_error(e))
    monkeypatch.setenv("GEMINI_API_KEY", "g")
    providers.script([Reply(200, GOOGLE_OK)])
    run("LLMNode", {}, {"model": "gemini-x", "prompt": "p"})
    assert providers.requests[0].target.endswith("?key=g")


@pytest.mark.parametrize("how", ["override", "variable"])
def test_the_governance_gate_refuses_before_anything_is_sent(providers, monkeypatch, how):
    if how == "override":
        q.set_governance_required(True)
    else:
        monkeypatch.setenv("QUORVEL_GOVERNANCE_REQUIRED", "1")
    for config in ({}, {"ungoverned": False}):
        with pytest.raises(RuntimeError) as e:
            # A runtime input cannot open the gate.
            run("LLMNode", config, {"model": "gpt-4o", "prompt": "p", "ungoverned": True})
        text = node_error(e)
        assert ("node execution failed: A bare un-governed real-egress client was constructed while the "
                "QUORVEL_GOVERNANCE_REQUIRED\nposture is active \u2014 a direct model call") in text
        assert "Remedies for the LLMNode node, whose direct model egress this posture gates:" in text
    assert providers.requests == []
    providers.script([Reply(200, OPENAI_OK)])
    assert run("LLMNode", {"ungoverned": True}, {"model": "gpt-4o", "prompt": "p"})["response"] == "hi"
    assert len(providers.requests) == 1


@pytest.mark.parametrize(
    ("config", "cause"),
    [({"max_retries": -1}, "invalid input 'max_retries': expected non-negative integer, got -1"),
     ({"max_retries": 1001}, "invalid input 'max_retries': expected at most 1000, got 1001"),
     ({"max_retries": 2**32 + 1001}, "invalid input 'max_retries': expected at most 1000, got 4294968297"),
     ({"timeout_ms": -1}, "invalid input 'timeout_ms': expected non-negative integer, got -1"),
     ({"ungoverned": "yes"}, "invalid input 'ungoverned': expected a boolean"),
     ({"ungoverned": None}, "invalid input 'ungoverned': expected a boolean")],
)
def test_refused_configuration_fails_at_build(config, cause):
    with pytest.raises(RuntimeError, match=r"^workflow build failed: failed to create node 'n' \(type: LLMNode\)$") as info:
        build("LLMNode", config)
    assert isinstance(info.value.__cause__, RuntimeError)
    assert str(info.value.__cause__).startswith(cause)


@pytest.mark.parametrize("config", [{"max_retries": 2**32 + 3}, {"max_retries": "9"}, {"timeout_ms": 0},
                                    {"retry_backoff_ms": -1}, {"ungoverned": True}])
def test_accepted_configuration_builds(config):
    build("LLMNode", config)


def test_executions_of_one_node_run_side_by_side(providers):
    providers.script([Reply(200, OPENAI_OK, delay=0.2)])
    registry, workflow = build("LLMNode")
    b = q.WorkflowBuilder()
    for i in range(4):
        b.add_node("LLMNode", f"n{i}", {})
    wf = b.build(registry)
    out = q.Runtime(registry).execute(wf, {"model": "gpt-4o", "prompt": "p"})["results"]
    assert sorted(out) == ["n0", "n1", "n2", "n3"] and all(r["response"] == "hi" for r in out.values())
    assert providers.max_in_flight == 4
