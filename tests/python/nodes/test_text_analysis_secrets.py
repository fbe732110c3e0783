"""No error text or log line of the text-analysis nodes shows the API key or
the Google request URL (it carries the key), across every way their one
call can fail. The table runs in a child process with debug logging on, so
the log lines can be read whole."""
import pytest

from node_support import run_logged_child

KEY = "sk-test-9Vb4Rt2YqM8"

CHILD = r"""
TYPES = ["ClassificationNode", "SentimentNode", "SummarizationNode"]
CASES = {
    "transport": [Reply(raw_body=b"not http at all\r\n\r\n")],
    "timeout": [Reply(silent=True)],
    "unreadable body": [Reply(200, b"\xff\xfe\xfd")],
    "status": [Reply(401, {"error": {"message": "bad key"}})],
    "invalid json": [Reply(200, "<html>" + "e" * 600 + "</html>")],
    "empty content": [Reply(200, {"unexpected": True})],
}

out = []
for i, model in enumerate(["gpt-4o", "claude-x", "gemini-x"]):
    for j, (name, replies) in enumerate([("connect", None), *CASES.items()]):
        if replies is None:
            q._set_test_routes({h: closed_port() for h in HOSTS}, ca)
        else:
            q._set_test_routes({h: fake.port for h in HOSTS}, ca)
            fake.script(replies)
        registry = q.NodeRegistry()
        b = q.WorkflowBuilder()
        b.add_node(TYPES[(i + j) % 3], "n", {"labels": ["a"], "timeout_ms": 300 if name == "timeout" else 10000})
        try:
            q.Runtime(registry).execute(b.build(registry), {"model": model, "text": "t"})
            out.append([model, name, None])
        except RuntimeError as e:
            out.append([model, name, str(e)])
fake.close()
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def attempts():
    return run_logged_child(CHILD, KEY)


def test_every_failure_is_reported_without_a_secret(attempts):
    results, log = attempts
    assert len(results) == 21
    by_case = {(m, n): t for m, n, t in results}
    for model, name, text in results:
        assert text is not None and "node execution failed: " in text, (model, name, text)
        # No request URL at all, masked or not.
        for secret in (KEY, "Bearer", "x-api-key", "generateContent", "key=", "://"):
            assert secret not in text, (model, name, secret, text)
    assert "classification LLM API request failed: could not connect" in by_case[("gemini-x", "connect")]
    assert "classification LLM API request failed: request timed out" in by_case[("gemini-x", "timeout")]
    assert "failed to read classification LLM API response" in by_case[("gemini-x", "unreadable body")]
    assert "classification LLM API returned error status 401 Unauthorized" in by_case[("gemini-x", "status")]
    assert "classification LLM API returned invalid JSON" in by_case[("claude-x", "invalid json")]
    assert "classification LLM returned empty content" in by_case[("gpt-4o", "empty content")]
    # Debug logging is on: the client logged the Google requests by origin.
    assert "url=https://generativelanguage.googleapis.com " in log
    assert "generateContent" not in log
    for secret in (KEY, "Bearer " + KEY, "key=" + KEY, "key=sk"):
        assert secret not in log
