"""StructuredOutput.parse_with_retry: correction prompts through an
LlmClient until an answer validates or the retries run out."""
import json

import pytest

from quorvel import _quorvel as q

NAME = {"type": "object", "required": ["name"]}
PREFIX = "structured output with retry failed: "
NO_JSON = PREFIX + "serialization error: structured output extraction failed: no JSON found in LLM response. Preview: "


def test_valid_first_answer_makes_no_call(engine):
    client = q.LlmClient(provider="mock", governance=engine, role_address="D1-R1")
    assert q.StructuredOutput(NAME).parse_with_retry('{"name": "a"}', client) == {"name": "a"}
    assert client.call_count == 0


def test_first_correction_succeeds_with_the_first_prompt():
    client = q.LlmClient.mock(responses=['Here: {"name": "fixed"}'])
    assert q.StructuredOutput(NAME).parse_with_retry("{}", client, model="m") == {"name": "fixed"}
    assert client.call_count == 1
    prompt = client.last_prompt
    assert prompt.startswith("Your response did not match the required JSON schema.\n\nErrors:\n"
                             '- .name: required field "name" is missing\n\nExpected schema:\n')
    assert json.loads(prompt.split("Expected schema:\n")[1].split("\n\nPlease")[0]) == NAME


def test_no_json_correction_prompt():
    client = q.LlmClient.mock(responses=['{"name": 1}'])
    q.StructuredOutput(NAME, max_retries=1).parse_with_retry("no json here", client)
    assert "Errors:\nParse failed: could not extract valid JSON from the response.\n\n" in client.last_prompt


def test_exhausted_no_json():
    client = q.LlmClient.mock(default_response="still not json")
    with pytest.raises(RuntimeError) as e:
        q.StructuredOutput(NAME, max_retries=2).parse_with_retry("nope", client)
    assert str(e.value) == NO_JSON + "still not json"
    assert client.call_count == 2


def test_exhausted_validation_names_the_last_failures_only():
    client = q.LlmClient.mock(responses=['{"x": 1}', '[1]'])
    with pytest.raises(RuntimeError) as e:
        q.StructuredOutput(NAME, max_retries=2).parse_with_retry("{}", client)
    assert str(e.value).startswith(PREFIX + "serialization error: structured output validation failed after 2 "
                                   "retries: (root): ")
    assert "name" not in str(e.value)
    assert client.prompt_history[1].count("- ") == 1


@pytest.mark.parametrize("raw, tail", [
    ("{}", 'validation failed after 0 retries: .name: required field "name" is missing'),
    ("a" * 300, "Preview: " + "a" * 200 + "..."),
    # Byte 200 falls inside a two-byte character: the preview stops before it.
    ("a" * 199 + "é" * 60, "Preview: " + "a" * 199 + "..."),
])
def test_no_retries(raw, tail):
    client = q.LlmClient.mock()
    with pytest.raises(RuntimeError) as e:
        q.StructuredOutput(NAME, max_retries=0).parse_with_retry(raw, client)
    assert str(e.value).startswith(PREFIX) and str(e.value).endswith(tail)
    assert client.call_count == 0


def test_governed_client_refused_at_the_first_correction(engine):
    client = q.LlmClient(provider="mock", governance=engine, role_address="D1-R1")
    with pytest.raises(RuntimeError) as e:
        q.StructuredOutput(NAME).parse_with_retry("{}", client, "m-1")
    assert str(e.value).startswith(PREFIX + "hook blocked execution: outbound llm_call to 'm-1' blocked by "
                                   "governance: ")
    assert client.call_count == 0


@pytest.mark.parametrize("kwargs, param", [
    ({"raw_text": 1}, "raw_text"), ({"llm_client": "c"}, "llm_client"), ({"model": None}, "model"),
])
def test_argument_errors(kwargs, param):
    args = {"raw_text": "{}", "llm_client": q.LlmClient.mock(), **kwargs}
    with pytest.raises(TypeError) as e:
        q.StructuredOutput(NAME).parse_with_retry(**args)
    assert f"while processing '{param}'" in e.value.__notes__
