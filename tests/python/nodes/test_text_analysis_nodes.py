"""ClassificationNode, SentimentNode and SummarizationNode against a loopback
fake standing in for the providers' hosts: each test scripts the model's
answer inside the provider's reply format and checks the request the fake
recorded and the outputs the node mapped from the answer."""
import json

import pytest
from quorvel import _quorvel as q

from net_kit import Reply
from node_support import build, run

ANALYSIS_TYPES = ["ClassificationNode", "SentimentNode", "SummarizationNode"]


def reply(model, answer):
    """The provider's success reply carrying `answer` as the model's text."""
    if model.startswith("claude-"):
        return Reply(200, {"content": [{"type": "text", "text": answer}], "stop_reason": "end_turn"})
    if model.startswith("gemini-"):
        return Reply(200, {"candidates": [{"content": {"parts": [{"text": answer}]}}]})
    return Reply(200, {"choices": [{"message": {"role": "assistant", "content": answer}}]})


def failure(excinfo):
    return str(excinfo.value)


def classify(providers, answer, config=None, inputs=None, model="gpt-4o"):
    providers.script([reply(model, answer)])
    config = {"labels": ["a", "b"], **(config or {})}
    return run("ClassificationNode", config, {"text": "some text", "model": model, **(inputs or {})})


def turns(request, model="gpt-4o"):
    """(system, user) as the request carried them, whatever the format."""
    body = request.json()
    if model.startswith("claude-"):
        [user] = body["messages"]
        return body["system"], user["content"]
    if model.startswith("gemini-"):
        [user] = body["contents"]
        return body["systemInstruction"]["parts"][0]["text"], user["parts"][0]["text"]
    system, user = body["messages"]
    assert (system["role"], user["role"]) == ("system", "user")
    return system["content"], user["content"]


# --- the request per provider ------------------------------------------------

ONE_LABEL_SYSTEM = (
    "You are a text classification system. Classify the given text into one or more of these labels: [a, b].\n"
    "You must assign exactly one label.\n"
    "Respond ONLY with valid JSON in this exact format:\n"
    '{"label": "best_label", "labels": ["label1", ...], "confidence": 0.95, "scores": {"label1": 0.95, '
    '"label2": 0.05}, "reasoning": "brief explanation"}\n'
    "All labels in the scores object must be from the provided label list.\n"
    "The confidence field is the score of the best label (0.0 to 1.0).\n"
    "Do not include any text outside the JSON object."
)


@pytest.mark.parametrize(
    "model, target, provider",
    [
        ("gpt-4o", "/v1/chat/completions", "OpenAI"),
        ("mistral-large", "/v1/chat/completions", "Mistral"),
        ("command-r", "/v1/chat/completions", "Cohere"),
        ("deepseek-chat", "/chat/completions", "DeepSeek"),
        ("claude-3", "/v1/messages", "Anthropic"),
        ("gemini-pro", "/v1beta/models/gemini-pro:generateContent?key=k", "Google"),
    ],
)
def test_each_provider_gets_one_request_in_its_format(providers, model, target, provider):
    answer = '{"label": "b", "labels": ["b"], "confidence": 0.9, "scores": {"a": 0.1, "b": 0.9}, "reasoning": "r"}'
    out = classify(providers, answer, model=model)
    assert out == {"label": "b", "labels": ["b"], "confidence": 0.9, "scores": {"a": 0.1, "b": 0.9},
                   "reasoning": "r", "model": model, "provider": provider}
    [request] = providers.requests
    assert (request.method, request.target) == ("POST", target)
    assert request.header("content-type") == "application/json"
    user = "Classify the following text:\n\nsome text"
    body = request.json()
    if provider == "Anthropic":
        assert request.header("x-api-key") == "k" and request.header("anthropic-version") == "2023-06-01"
        assert body == {"model": model, "max_tokens": 4096, "temperature": 0.0, "system": ONE_LABEL_SYSTEM,
                        "messages": [{"role": "user", "content": user}]}
    elif provider == "Google":
        assert request.header("authorization") is None and request.header("x-api-key") is None
        assert body == {"contents": [{"role": "user", "parts": [{"text": user}]}],
                        "systemInstruction": {"parts": [{"text": ONE_LABEL_SYSTEM}]},
                        "generationConfig": {"temperature": 0.0}}
    else:
        assert request.header("authorization") == "Bearer k"
        assert body == {"model": model, "temperature": 0.0,
                        "messages": [{"role": "system", "content": ONE_LABEL_SYSTEM},
                                     {"role": "user", "content": user}]}


@pytest.mark.parametrize("type_name, config, inputs", [
    ("ClassificationNode", {"labels": ["a"]}, {}),
    ("SentimentNode", {}, {}),
    ("SummarizationNode", {"length": "max_tokens"}, {"max_tokens": 50}),
])
@pytest.mark.parametrize("temperature, sent", [(None, 0.0), (1, 0.0), (0.7, 0.7)])
def test_temperature_is_always_sent_and_no_token_limit(providers, type_name, config, inputs, temperature, sent):
    providers.script([reply("gpt-4o", '{"summary": "s", "label": "a", "sentiment": "neutral"}')])
    if temperature is not None:
        config = {**config, "temperature": temperature}
    run(type_name, config, {"text": "t", "model": "gpt-4o", **inputs})
    body = providers.requests[0].json()
    assert body["temperature"] == sent and isinstance(body["temperature"], float)
    assert "max_tokens" not in body and "tools" not in body


def test_the_google_request_carries_model_and_key_percent_encoded(providers, monkeypatch):
    monkeypatch.setenv("GOOGLE_API_KEY", "a&b=c#d")
    classify(providers, '{"label": "a"}', model="gemini-x/../files?alt=1")
    [request] = providers.requests
    assert request.target == "/v1beta/models/gemini-x%2F..%2Ffiles%3Falt=1:generateContent?key=a%26b%3Dc%23d"


# --- classification ----------------------------------------------------------


@pytest.mark.parametrize(
    "answer, expected",
    [
        # An array answer: every output takes its fallback.
        ("```json\n[1]\n```", {"label": "a", "labels": ["a"], "confidence": 0.0, "scores": {}, "reasoning": ""}),
        ('Here you go: {"label": "z", "labels": "z", "confidence": 1, "scores": {"a": "x", "q": 2}} Done.',
         {"label": "z", "labels": ["z"], "confidence": 1.0, "scores": {"a": 0.0, "q": 2.0}, "reasoning": ""}),
        ('```\n{"labels": [], "confidence": "high", "reasoning": 5}\n```',
         {"label": "a", "labels": [], "confidence": 0.0, "scores": {}, "reasoning": ""}),
        ('{"label": "b", "labels": ["b", 3, "a"], "confidence": -2.5, "scores": []}',
         {"label": "b", "labels": ["b", "a"], "confidence": -2.5, "scores": {}, "reasoning": ""}),
    ],
)
def test_classification_answers_map_to_outputs(providers, answer, expected):
    out = classify(providers, answer)
    assert {k: out[k] for k in expected} == expected
    assert isinstance(out["confidence"], float)
    assert all(isinstance(v, float) for v in out["scores"].values())


def test_input_labels_override_the_configured_ones(providers):
    classify(providers, '{"label": "x"}', {"labels": ["a"]}, {"labels": ["x", 3, "y"]})
    assert turns(providers.requests[0])[0].startswith(
        "You are a text classification system. Classify the given text into one or more of these labels: [x, y].\n")
    for fallback in ([], [3], "x"):
        out = classify(providers, '{"confidence": 0.5}', {"labels": ["c", "d"]}, {"labels": fallback})
        assert out["label"] == "c"
        assert "labels: [c, d]." in turns(providers.requests[-1])[0]


def test_multi_label_and_examples_change_only_the_system_turn(providers):
    config = {"labels": ["spam", "ham"], "multi_label": True,
              "examples": [{"text": "buy now", "label": "spam"}, {"text": "x"}, "y", {"text": "hi", "label": "ham"}]}
    out = classify(providers, '{"label": "ham", "labels": ["ham", "spam"]}', config)
    assert out["labels"] == ["ham", "spam"]
    system, user = turns(providers.requests[0])
    assert "\nYou may assign multiple labels if appropriate.\n" in system
    assert system.endswith('Do not include any text outside the JSON object.\n\nExamples:\n'
                           'Text: "buy now"\nLabel: "spam"\nText: "hi"\nLabel: "ham"')
    assert user == "Classify the following text:\n\nsome text"


@pytest.mark.parametrize(
    "inputs, config, message",
    [
        ({"text": 5}, {"labels": ["a"]}, "missing required input: text"),
        ({}, {"labels": ["a"]}, "missing required input: text"),
        ({"text": ""}, {"labels": ["a"]}, "invalid input 'text': expected non-empty string, got empty string"),
        # Labels are tested before the model, so no model is needed to see this.
        ({"text": "t"}, {}, "invalid input 'labels': expected at least one classification label, got empty labels "
                            "list"),
        ({"text": "t", "labels": []}, {"labels": [1]}, "invalid input 'labels': expected at least one "
                                                       "classification label, got empty labels list"),
        ({"text": "t"}, {"labels": ["a"]}, "node execution failed: no model specified: provide 'model' input or set "
                                           "DEFAULT_LLM_MODEL in .env"),
        ({"text": "t", "model": "llama-3"}, {"labels": ["a"]}, "invalid input 'model': expected model name with "
                                                               "recognized prefix"),
    ],
)
def test_classification_errors_before_any_request(providers, inputs, config, message):
    with pytest.raises(RuntimeError) as e:
        run("ClassificationNode", config, inputs)
    assert message in failure(e)
    assert providers.requests == []


# --- the call's failures -----------------------------------------------------


@pytest.mark.parametrize(
    "model, scripted, message",
    [
        ("gpt-4o", Reply(429, {"error": {"message": "slow down"}}),
         'classification LLM API returned error status 429 Too Many Requests: {"error": {"message": "slow down"}}'),
        ("gpt-4o", Reply(500, "<html>oops</html>"),
         "classification LLM API returned error status 500 Internal Server Error: <html>oops</html>"),
        ("claude-3", Reply(200, {"content": []}),
         'classification LLM returned empty content. Full response: {"content": []}'),
        ("gemini-x", Reply(200, {"candidates": [{"content": {"parts": [{"text": ""}]}}]}),
         "classification LLM returned empty content. Full response: "),
        ("gpt-4o", Reply(200, "<p>not json, though it says {\"error\": \"x\"}</p>"),
         "classification LLM API returned invalid JSON: expected value at line 1 column 1"),
        ("gpt-4o", Reply(200, b"\xff\xfe"),
         "failed to read classification LLM API response: response body is not valid UTF-8"),
    ],
)
def test_failed_calls_are_not_retried(providers, model, scripted, message):
    providers.script([scripted, reply(model, '{"label": "a"}')])
    with pytest.raises(RuntimeError) as e:
        run("ClassificationNode", {"labels": ["a"]}, {"text": "t", "model": model})
    assert f"node execution failed: {message}" in failure(e)
    assert len(providers.requests) == 1


def test_a_quoted_body_is_cut_before_a_character_that_crosses_byte_500(providers):
    providers.script([Reply(503, "x" * 499 + "\u20ac" + "tail")])
    with pytest.raises(RuntimeError) as e:
        run("SentimentNode", {}, {"text": "t", "model": "gpt-4o"})
    text = failure(e)
    assert "returned error status 503 Service Unavailable: " + "x" * 499 in text
    assert "\u20ac" not in text and "tail" not in text


@pytest.mark.parametrize(
    "type_name, answer, message",
    [
        ("ClassificationNode", " \n\t ", "could not extract JSON from classification response: "),
        ("SentimentNode", "no object at all", "could not extract JSON from classification response: no object at all"),
        ("ClassificationNode", '{"label": "a"} and some prose',
         "failed to parse classification response as JSON: trailing characters"),
        ("SentimentNode", "{sentiment: good}", "failed to parse sentiment response as JSON: "),
        ("SummarizationNode", "Summary: {oops}", "failed to parse summarization response as JSON: "),
    ],
)
def test_answers_without_a_json_object(providers, type_name, answer, message):
    providers.script([reply("gpt-4o", answer)])
    with pytest.raises(RuntimeError) as e:
        run(type_name, {"labels": ["a"]}, {"text": "t", "model": "gpt-4o"})
    text = failure(e)
    assert f"node execution failed: {message}" in text
    if "failed to parse" in message:
        # The whole answer is quoted, not the extracted part; the parse
        # error follows as the source, in its own words.
        assert ". Response: " + answer + " -> " in text
        assert text.count("node execution failed: ") == 1
    assert len(providers.requests) == 1


def test_a_key_that_is_no_header_value_is_refused_before_sending(providers, monkeypatch):
    monkeypatch.setenv("ANTHROPIC_API_KEY", "k\nX-Injected: 1")
    with pytest.raises(RuntimeError) as e:
        run("SummarizationNode", {}, {"text": "t", "model": "claude-3"})
    text = failure(e)
    assert "node execution failed: invalid API key header: " in text
    assert "X-Injected" not in text
    assert providers.requests == []


@pytest.mark.parametrize("model", ["gpt-4o", "gemini-x"])
def test_a_timeout_is_reported_without_the_url_or_the_key(providers, monkeypatch, model):
    monkeypatch.setenv("GOOGLE_API_KEY", "sk-secret-key-31337")
    providers.script([Reply(silent=True)])
    with pytest.raises(RuntimeError) as e:
        run("ClassificationNode", {"labels": ["a"], "timeout_ms": 200}, {"text": "t", "model": model})
    text = failure(e)
    assert "node execution failed: classification LLM API request failed: request timed out" in text
    assert "://" not in text and "key=" not in text and "sk-secret" not in text
    assert len(providers.requests) == 1


def test_a_redirect_is_not_followed(providers):
    providers.script([Reply(307, "", location="https://api.openai.com/elsewhere")])
    with pytest.raises(RuntimeError) as e:
        run("SentimentNode", {}, {"text": "t", "model": "gpt-4o"})
    assert "classification LLM API returned error status 307 Temporary Redirect: " in failure(e)
    assert len(providers.requests) == 1


# --- the gate and construction -----------------------------------------------


@pytest.mark.parametrize("type_name", ANALYSIS_TYPES)
def test_the_governance_gate_names_each_type(providers, type_name):
    q.set_governance_required(True)
    for config in ({"labels": ["a"]}, {"labels": ["a"], "ungoverned": False}):
        with pytest.raises(RuntimeError) as e:
            # The gate comes before the inputs are read, and a runtime input cannot open it.
            run(type_name, config, {"ungoverned": True})
        text = failure(e)
        assert "node execution failed: A bare un-governed real-egress client was constructed" in text
        assert f"Remedies for the {type_name} node, whose direct model egress this posture gates:" in text
    assert providers.requests == []
    providers.script([reply("gpt-4o", '{"label": "a", "sentiment": "positive", "summary": "s"}')])
    run(type_name, {"labels": ["a"], "ungoverned": True}, {"text": "t", "model": "gpt-4o"})
    assert len(providers.requests) == 1


@pytest.mark.parametrize("type_name", ANALYSIS_TYPES)
@pytest.mark.parametrize("config", [{"timeout_ms": -1}, {"ungoverned": "yes"}, {"ungoverned": None}])
def test_refused_configuration_fails_at_build(type_name, config):
    with pytest.raises(RuntimeError, match=rf"^workflow build failed: failed to create node 'n' \(type: {type_name}\)$"):
        build(type_name, config)


# --- sentiment ---------------------------------------------------------------


@pytest.mark.parametrize(
    "answer, expected",
    [
        ('{"sentiment": "positive"}',
         {"sentiment": "positive", "score": 0.5, "confidence": 0.0, "aspects": [], "reasoning": ""}),
        ('{"sentiment": "ecstatic", "score": 1, "confidence": 0.8, "reasoning": "r"}',
         {"sentiment": "ecstatic", "score": 1.0, "confidence": 0.8, "aspects": [], "reasoning": "r"}),
        ('{"score": "high", "aspects": [{"aspect": "price", "score": "x"}, 3, '
         '{"aspect": "battery", "sentiment": "negative", "score": 0.7, "extra": true}]}',
         {"sentiment": "neutral", "score": 0.5, "confidence": 0.0, "reasoning": "",
          "aspects": [{"aspect": "price"}, {"aspect": "battery", "sentiment": "negative", "score": 0.7}]}),
        ("```\n[1, 2]\n```", {"sentiment": "neutral", "score": 0.5, "confidence": 0.0, "aspects": [], "reasoning": ""}),
    ],
)
def test_sentiment_answers_map_to_outputs(providers, answer, expected):
    providers.script([reply("claude-3", answer)])
    out = run("SentimentNode", {}, {"text": "t", "model": "claude-3"})
    assert out == {**expected, "model": "claude-3", "provider": "Anthropic"}
    assert isinstance(out["score"], float)


def test_sentiment_aspects_and_reasoning_enter_the_system_turn(providers):
    providers.script([reply("gpt-4o", '{"sentiment": "mixed"}')])
    run("SentimentNode", {"aspects": ["price", 4, "service"], "include_reasoning": False},
        {"text": "the text", "model": "gpt-4o"})
    system, user = turns(providers.requests[0])
    assert system.endswith(
        "- reasoning: brief explanation of your assessment\n\n"
        "Also analyze sentiment for these specific aspects: [price, service]\n"
        'Add an "aspects" array to your response, where each element has:\n'
        '{"aspect": "name", "sentiment": "positive|negative|neutral|mixed", "score": 0.7}\n\n'
        'You may omit the "reasoning" field or set it to an empty string.\n\n'
        "Do not include any text outside the JSON object.")
    assert user == "Analyze the sentiment of the following text:\n\nthe text"
    # Anything but false keeps the reasoning asked for.
    providers.script([reply("gpt-4o", '{"sentiment": "mixed"}')])
    run("SentimentNode", {"include_reasoning": "no"}, {"text": "t", "model": "gpt-4o"})
    assert "You may omit" not in turns(providers.requests[1])[0]


# --- summarisation -----------------------------------------------------------


def summarize(providers, answer, config=None, inputs=None):
    providers.script([reply("gpt-4o", answer)])
    return run("SummarizationNode", config or {}, {"text": "one two three", "model": "gpt-4o", **(inputs or {})})


def test_word_count_and_ratio(providers):
    text = " ".join(f"w{i}" for i in range(30))
    out = summarize(providers, '{"summary": "three short\u2003words"}', inputs={"text": text})
    assert out == {"summary": "three short\u2003words", "word_count": 3, "reduction_ratio": 0.1, "key_points": [],
                   "model": "gpt-4o", "provider": "OpenAI"}
    out = summarize(providers, '{"summary": "s"}', inputs={"text": " \n\t\u00a0 "})
    assert (out["word_count"], out["reduction_ratio"]) == (1, 0.0)
    out = summarize(providers, '{"summary": 7, "key_points": ["p1", 2, "p2"]}')
    assert out["summary"] == "" and out["word_count"] == 0 and out["reduction_ratio"] == 0.0
    assert out["key_points"] == ["p1", "p2"]  # reported in abstractive mode too


@pytest.mark.parametrize(
    "config, inputs, budget",
    [
        ({"length": "MAX_TOKENS"}, {"max_tokens": 200}, True),
        ({"length": "tokens"}, {"max_tokens": "200"}, False),
        ({"length": "short"}, {"max_tokens": 200}, False),
    ],
)
def test_the_budget_line_only_for_max_tokens_with_an_integer(providers, config, inputs, budget):
    summarize(providers, '{"summary": "s"}', config, inputs)
    system, _ = turns(providers.requests[0])
    assert ("\nStay within approximately 200 tokens.\n" in system) == budget
    assert "max_tokens" not in providers.requests[0].json()


def test_modes_choose_task_and_format(providers):
    out = summarize(providers, '```json\n{"summary": "- a\\n- b", "key_points": ["a", "b"]}\n```',
                    {"mode": "Bullet_Points", "language": "French", "focus_topics": ["cost", 1, "risk"]})
    assert out["summary"] == "- a\n- b" and out["key_points"] == ["a", "b"]
    system, user = turns(providers.requests[0])
    assert system == (
        "You are a text summarization system.\n"
        "Task: Summarize the text as a list of concise bullet points capturing the key information\n"
        "Length: Write a moderate summary: 3-5 sentences, approximately 150 words\n"
        "Write the summary in French.\n"
        "Focus especially on these topics: cost, risk\n\n"
        "Respond ONLY with valid JSON in this exact format:\n"
        '{"summary": "- Point 1\\n- Point 2\\n- Point 3", "key_points": ["Point 1", "Point 2", "Point 3"]}\n'
        "Do not include any text outside the JSON object.")
    assert user == "Summarize the following text:\n\none two three"
    # A mode of another kind falls back to abstractive.
    summarize(providers, '{"summary": "s"}', {"mode": 3})
    assert "\nTask: Write a concise abstractive summary" in turns(providers.requests[1])[0]


@pytest.mark.parametrize("config", [{"mode": "poem"}, {"length": "tiny"}, {"mode": "Headline", "length": "huge"}])
def test_unknown_mode_or_length_fails_at_build(config):
    with pytest.raises(RuntimeError, match=r"^workflow build failed: failed to create node 'n' \(type: Summariz"):
        build("SummarizationNode", config)


@pytest.mark.parametrize("config", [{"mode": "Bullet_Points", "length": "MAX_TOKENS"}, {"mode": "TITLE"},
                                    {"mode": 3, "length": None, "timeout_ms": 0}])
def test_accepted_summarization_configuration_builds(config):
    build("SummarizationNode", config)


def test_executions_of_one_node_run_side_by_side(providers):
    providers.script([Reply(200, {"choices": [{"message": {"content": '{"label": "a"}'}}]}, delay=0.2)])
    registry = q.NodeRegistry()
    b = q.WorkflowBuilder()
    for i in range(3):
        b.add_node("ClassificationNode", f"n{i}", {"labels": ["a"]})
    out = q.Runtime(registry).execute(b.build(registry), {"text": "t", "model": "gpt-4o"})["results"]
    assert sorted(out) == ["n0", "n1", "n2"] and all(r["label"] == "a" for r in out.values())
    assert providers.max_in_flight == 3
