"""No error text or log line of LLMNode shows the API key, the Google request
URL (it carries the key) or an Authorization value, across every way a call
can fail. The table runs in a child process with debug logging on, so the
log lines can be read whole."""
import pytest

from node_support import run_logged_child

KEY = "sk-test-7Hq2Zp9LwX4"

CHILD = r"""
CASES = {
    "transport": [Reply(raw_body=b"not http at all\r\n\r\n")],
    "timeout": [Reply(silent=True)],
    "unreadable body": [Reply(200, b"\xff\xfe\xfd")],
    "status": [Reply(503, {"error": {"message": "overloaded"}})],
    "error status": [Reply(401, {"error": {"message": "bad key"}})],
    "invalid json": [Reply(500, "<html>" + "e" * 600 + "</html>")],
    "parse": [Reply(200, {"unexpected": True})],
}

out = []
for model in ["gpt-4o", "claude-x", "gemini-x"]:
    for name, replies in [("connect", None), *CASES.items()]:
        if replies is None:
            q._set_test_routes({h: closed_port() for h in HOSTS}, ca)
        else:
            q._set_test_routes({h: fake.port for h in HOSTS}, ca)
            fake.script(replies)
        registry = q.NodeRegistry()
        b = q.WorkflowBuilder()
        b.add_node("LLMNode", "n", {"max_retries": 1, "retry_backoff_ms": 0, "timeout_ms": 300 if name == "timeout" else 10000})
        try:
            q.Runtime(registry).execute(b.build(registry), {"model": model, "prompt": "p"})
            out.append([model, name, None])
        except RuntimeError as e:
            out.append([model, name, str(e)])
fake.close()
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def attempts():
    return run_logged_child(CHILD, KEY)


def test_every_failure_is_reported(attempts):
    results, _ = attempts
    assert len(results) == 24
    for model, name, text in results:
        assert text is not None, (model, name)
        assert "node execution failed: " in text, (model, name, text)
    by_case = {(m, n): t for m, n, t in results}
    assert "LLM API request failed: could not connect: Failed to connect" in by_case[("gemini-x", "connect")]
    assert "LLM API request failed: request timed out" in by_case[("gemini-x", "timeout")]
    assert "failed to read LLM API response body" in by_case[("gemini-x", "unreadable body")]
    assert "LLM API returned error status 503 Service Unavailable: overloaded" in by_case[("claude-x", "status")]
    assert "LLM API returned invalid JSON (status 500 Internal Server Error)" in by_case[("gpt-4o", "invalid json")]
    assert "Google response missing 'candidates' array" in by_case[("gemini-x", "parse")]


def test_no_text_or_log_line_holds_a_secret(attempts):
    results, log = attempts
    # Debug logging is on: the retries and the client's requests are logged.
    assert "retrying LLM API request" in log and "attempt=1" in log and "backoff_ms=1" in log
    assert "quorvel_nodes::ai::llm_node" in log
    for model, name, text in results:
        # No request URL at all, masked or not.
        for secret in (KEY, "Bearer", "x-api-key", "generateContent", "key=", "://"):
            assert secret not in text, (model, name, secret, text)
    for secret in (KEY, "Bearer " + KEY, "key=" + KEY, "key=sk"):
        assert secret not in log
