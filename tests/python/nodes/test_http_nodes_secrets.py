"""Credentials of the HTTP nodes stay with the origin they were given for,
redirects go to http(s) only, and no error text or log line shows a
credential or the password of a URL. Two host names are routed to two
loopback fakes, so a redirect really changes origin."""
import json
import os
import subprocess
import sys

import pytest
from quorvel import _quorvel as q

from net_kit import FakeHttpServer, Reply
from node_support import run

HERE = os.path.dirname(os.path.abspath(__file__))
KIT = os.path.dirname(HERE)


@pytest.fixture
def origins():
    with FakeHttpServer() as a, FakeHttpServer() as b:
        q._set_test_routes({"a.origin.test": a.port, "b.origin.test": b.port}, None)
        try:
            yield a, b
        finally:
            q._set_test_routes(None)


CREDENTIALED = [
    ({"auth_type": "bearer", "auth_credentials": "tok-1"}, {"Cookie": "sid=1", "Proxy-Authorization": "Basic eDp5"}),
    ({"auth_type": "api_key", "auth_credentials": "key-1", "auth_header_name": "X-Api-Key"}, {"cookie": "sid=2"}),
    ({"auth_type": "basic", "auth_credentials": "u:p"}, {}),
]
SECRET_HEADERS = ("authorization", "proxy-authorization", "cookie", "x-api-key")


@pytest.mark.parametrize("config, headers", CREDENTIALED)
def test_a_redirect_to_another_origin_drops_credentials(origins, config, headers):
    a, b = origins
    a.route("/start", Reply(302, location="http://b.origin.test/landing"))
    b.script([Reply(200, "landed")])
    out = run("HTTPRequestNode", {**config, "default_headers": {"X-Plain": "p"}},
              {"url": "http://a.origin.test/start", "headers": headers})
    assert out["body"] == "landed"
    sent, landed = a.requests[0], b.requests[0]
    assert any(sent.header(h) for h in SECRET_HEADERS)
    for name in SECRET_HEADERS:
        assert landed.header(name) is None, name
    assert landed.header("x-plain") == "p"


def test_a_redirect_within_the_origin_keeps_credentials(origins):
    a, _ = origins
    a.route("/start", Reply(307, location="/next"))
    a.route("/next", Reply(200, "same origin"))
    run("HTTPRequestNode", {"auth_type": "api_key", "auth_credentials": "key-1", "auth_header_name": "X-Api-Key"},
        {"url": "http://a.origin.test/start"})
    assert [r.header("x-api-key") for r in a.requests] == ["key-1", "key-1"]


def test_graphql_redirects_drop_credentials_too(origins):
    a, b = origins
    a.route("/graphql", Reply(307, location="http://b.origin.test/graphql"))
    b.script([Reply(200, {"data": {"ok": True}})])
    out = run("GraphQLNode", {"endpoint": "http://a.origin.test/graphql", "auth_type": "api_key",
                              "auth_credentials": "gk", "auth_header_name": "X-GQL-Key"}, {"query": "{ok}"})
    assert out == {"data": {"ok": True}}
    assert a.requests[0].header("x-gql-key") == "gk"
    assert b.requests[0].header("x-gql-key") is None
    assert b.requests[0].body == b'{"query":"{ok}","variables":null}'


def test_a_redirect_to_another_scheme_is_a_send_failure(origins):
    a, _ = origins
    a.route("/start", Reply(302, location="ftp://b.origin.test/file"))
    with pytest.raises(RuntimeError) as info:
        run("HTTPRequestNode", {"max_retries": 0}, {"url": "http://a.origin.test/start"})
    assert "HTTP GET http://a.origin.test/start failed: unsupported URL scheme: ftp" in str(info.value)


def test_more_than_ten_redirects_is_a_send_failure(origins):
    a, _ = origins
    a.route("/loop", Reply(302, location="/loop"))
    with pytest.raises(RuntimeError) as info:
        run("HTTPRequestNode", {"max_retries": 0}, {"url": "http://a.origin.test/loop"})
    assert "failed: redirect refused: more than 10 redirects" in str(info.value)
    assert len(a.requests) == 11


CHILD = r"""
import json
from quorvel import _quorvel as q
from net_kit import FakeHttpServer, Reply

fake = FakeHttpServer()
q._set_test_routes({"a.origin.test": fake.port}, None)
CASES = [
    ("HTTPRequestNode", {"max_retries": 2, "retry_backoff_ms": 1, "auth_type": "bearer",
                         "auth_credentials": "tok-S3CR3T"},
     {"url": "http://user:secret@a.origin.test/p?token=S3CR3T"}, [Reply(500, "x")]),
    ("HTTPRequestNode", {"max_retries": 1, "retry_backoff_ms": 1, "auth_type": "basic",
                         "auth_credentials": "user:secret"},
     {"url": "http://user:secret@127.0.0.1:1/p"}, None),
    ("HTTPRequestNode", {"max_retries": 1, "retry_backoff_ms": 1, "auth_type": "api_key",
                         "auth_credentials": "secret\r\n", "auth_header_name": "X-K"},
     {"url": "http://a.origin.test/p"}, None),
    ("HTTPRequestNode", {"max_retries": 0, "timeout_ms": 200},
     {"url": "http://user:secret@a.origin.test/slow"}, [Reply(200, "late", delay=2)]),
    ("GraphQLNode", {"endpoint": "http://user:secret@127.0.0.1:1/g", "auth_type": "bearer",
                     "auth_credentials": "tok-S3CR3T"}, {"query": "{a}"}, None),
]
out = []
for type_name, config, inputs, replies in CASES:
    if replies is not None:
        fake.script(replies)
    registry = q.NodeRegistry()
    b = q.WorkflowBuilder()
    b.add_node(type_name, "n", config)
    try:
        result = q.Runtime(registry).execute(b.build(registry), inputs)["results"]["n"]
        out.append(["ok", result.get("status_code")])
    except RuntimeError as e:
        out.append(["error", str(e) + " | " + str(e.__cause__)])
fake.close()
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def logged():
    env = {k: v for k, v in os.environ.items() if k in ("PATH", "PYTHONPATH", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = os.pathsep.join([KIT, env.get("PYTHONPATH", "")])
    env["QUORVEL_LOG"] = "debug"
    proc = subprocess.run([sys.executable, "-c", CHILD], env=env, capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr[-4000:]
    return json.loads(proc.stdout), proc.stderr


def test_retries_are_logged_with_the_run_and_node(logged):
    results, log = logged
    assert results[0] == ["ok", 500]
    retries = [line for line in log.splitlines() if "retrying HTTP request" in line]
    # Two for the 500s, one for the unreachable case; the refused credentials
    # fail every attempt alike, so they fail at once.
    assert len(retries) == 3
    assert all("run_id=" in line and "node_id=n" in line and "backoff_ms=" in line for line in retries)
    # Base 1 ms: 1 × 0.9 is held at the 1 ms floor, 2 × 1.1 truncates to 2.
    assert any("attempt=1 backoff_ms=1" in line for line in retries)
    assert any("attempt=2 backoff_ms=2" in line for line in retries)


def test_no_error_text_or_log_line_shows_a_secret(logged):
    results, log = logged
    errors = [text for kind, text in results if kind == "error"]
    assert len(errors) == 4
    assert "failed: could not connect" in errors[0]
    assert "failed: invalid header: the credentials hold a line break or NUL" in errors[1]
    assert "failed: request timed out" in errors[2]
    assert "GraphQL request to http://***@127.0.0.1:1/g failed" in errors[3]
    for text in [*errors, log]:
        for secret in ("secret", "S3CR3T", "dXNlcjpzZWNyZXQ="):
            assert secret not in text
