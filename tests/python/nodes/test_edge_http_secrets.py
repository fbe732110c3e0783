"""The cluster token and the cloud API key of the edge nodes stay out of
every error text and log line, whether the service answers or is down, and
a credential holding a line break is refused before anything is sent."""
from node_support import run_logged_child

KEY = "edge-secret-7c41d9e2b8a64f15"

BODY = r"""
import os
key = os.environ["OPENAI_API_KEY"]
plain = FakeHttpServer()
plain.script([Reply(401, "denied")])
texts = []

def attempt(type_name, config, inputs):
    registry = q.NodeRegistry()
    b = q.WorkflowBuilder()
    b.add_node(type_name, "n", config)
    try:
        texts.append(json.dumps(q.Runtime(registry).execute(b.build(registry), inputs)))
    except Exception as e:
        texts.append(str(e) + " | " + str(e.__cause__))

dead = f"http://127.0.0.1:{closed_port()}"
for base in (plain.url(""), dead):
    attempt("KubernetesNode", {"api_server": base, "bearer_token": key}, {"operation": "list_pods"})
    attempt("CloudNode", {"base_url": base, "api_key": key}, {"operation": "list_instances"})
answered = [r.header("Authorization") for r in plain.requests]
for bad in (key + "\r\nX-Injected: 1", key + "\n", "\r" + key):
    attempt("KubernetesNode", {"api_server": plain.url(""), "bearer_token": bad}, {"operation": "list_pods"})
    attempt("CloudNode", {"base_url": plain.url(""), "api_key": bad},
            {"operation": "get_instance", "instance_id": "i"})
print(json.dumps({"texts": texts, "answered": answered, "sent": len(plain.requests)}))
plain.close()
"""


def test_tokens_and_keys_stay_out_of_errors_and_logs():
    out, log = run_logged_child(BODY, KEY)
    texts = out["texts"]
    assert out["answered"] == [f"Bearer {KEY}"] * 2
    assert out["sent"] == 2  # the line-break credentials sent nothing
    assert "failed to parse list_pods response: " in texts[0]
    assert "failed to parse cloud API response: " in texts[1]
    assert "list_pods request failed: " in texts[2] and "cloud API request failed: " in texts[3]
    for i, text in enumerate(texts[4:]):
        assert ("list_pods request failed: " if i % 2 == 0 else "cloud API request failed: ") in text
    for text in texts:
        assert KEY not in text and KEY[5:17] not in text
    assert "request failed" in log or "response" in log  # the client did log at debug
    assert KEY not in log and KEY[5:17] not in log
