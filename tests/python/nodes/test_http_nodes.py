"""HTTPRequestNode and GraphQLNode against a loopback fake: what goes on the
wire (method, path and query, headers, body), retries, redirects, response
reading, and the failures a workflow sees."""
import socket

import pytest

from log_support import run_logged
from net_kit import Reply
from http_support import fake  # noqa: F401 (a fixture)
from node_support import run
from http_support import failure_with_cause as failure


def http(config, inputs):
    return run("HTTPRequestNode", config, inputs)


def test_retries_send_failures_and_5xx_only(fake):
    fake.script([Reply(500, "a"), Reply(500, "b"), Reply(200, {"ok": True})])
    out = http({"retry_backoff_ms": 10}, {"url": fake.url("/r")})
    assert len(fake.requests) == 3
    assert out["status_code"] == 200 and out["body"] == {"ok": True}
    assert out["headers"]["content-type"] == "application/json"
    assert out["elapsed_ms"] >= 9 + 22 - 2  # two waits: 9 and 22 ms, each truncated at worst

    fake.script([Reply(404, "gone")])
    out = http({"retry_backoff_ms": 10}, {"url": fake.url("/missing")})
    assert out["status_code"] == 404 and out["body"] == "gone"
    assert len(fake.requests) == 4

    # The last attempt's 5xx is an output, not an error.
    fake.script([Reply(503, "busy")])
    out = http({"max_retries": 0}, {"url": fake.url("/busy")})
    assert out["status_code"] == 503 and len(fake.requests) == 5


def test_a_send_failure_on_the_last_attempt_fails_with_the_masked_url(fake):
    fake.close()
    text = failure(lambda: http({"max_retries": 1, "retry_backoff_ms": 1},
                                {"url": f"http://user:secret@127.0.0.1:{fake.port}/p?api_key=k3y"}))
    assert f"HTTP GET http://***@127.0.0.1:{fake.port}/p?api_key=*** failed: could not connect" in text
    assert "secret" not in text and "k3y" not in text


def test_methods(fake):
    text = failure(lambda: http({"method": "TRACE"}, {"url": fake.url()}))
    assert "invalid input 'method': expected one of: GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS, got TRACE" in text
    assert fake.requests == []
    http({"method": "post"}, {"url": fake.url("/a")})
    http({}, {"url": fake.url("/b"), "method": "delete"})
    http({"method": "PUT"}, {"url": fake.url("/c"), "method": 7})  # not a String: the configured one
    assert [(r.method, r.path) for r in fake.requests] == [("POST", "/a"), ("DELETE", "/b"), ("PUT", "/c")]


def test_redirects_followed_or_returned(fake):
    fake.route("/old", Reply(301, location="/new"))
    fake.route("/new", Reply(200, "moved here"))
    out = http({"follow_redirects": False}, {"url": fake.url("/old")})
    assert out["status_code"] == 301 and out["headers"]["location"] == "/new"
    out = http({}, {"url": fake.url("/old")})
    assert out["status_code"] == 200 and out["body"] == "moved here"
    assert [r.path for r in fake.requests] == ["/old", "/old", "/new"]


def test_query_headers_and_bodies_on_the_wire(fake):
    http({"default_headers": {"X-A": "1", "X-B": "1", "X-N": 5}},
         {"url": fake.url("/q?x=1"), "query_params": {"b": 2, "a": True, "c": None, "f": 0.5, "s": "a b&c"},
          "headers": {"x-a": "2"}})
    first = fake.requests[0]
    assert first.target == "/q?x=1&a=true&b=2&f=0.5&s=a+b%26c"
    assert [v for k, v in first.headers if k.lower() == "x-a"] == ["2"]
    assert first.header("x-b") == "1" and first.header("x-n") is None

    http({"method": "POST"}, {"url": fake.url("/json"), "body": {"k": 1}})
    http({"method": "POST"}, {"url": fake.url("/text"), "body": "raw text"})
    http({"method": "POST"}, {"url": fake.url("/bytes"), "body": b"\x00\xff"})
    http({"method": "PUT"}, {"url": fake.url("/typed"), "body": [1], "headers": {"Content-Type": "text/x-mine"}})
    http({"method": "POST"}, {"url": fake.url("/null"), "body": None})
    json_req, text_req, bytes_req, typed_req, null_req = fake.requests[1:]
    assert json_req.body == b'{"k":1}' and json_req.header("content-type") == "application/json"
    assert text_req.body == b"raw text" and text_req.header("content-type") is None
    assert bytes_req.body == b"\x00\xff" and bytes_req.header("content-type") is None
    assert typed_req.body == b"[1]" and typed_req.header("content-type") == "text/x-mine"
    assert null_req.body == b"null" and null_req.header("content-type") == "application/json"


def test_bad_headers_fail_before_sending(fake):
    for config, inputs in [({}, {"headers": {"X-Bad": "a\nb"}}), ({"default_headers": {"X-Bad": "a\rb"}}, {})]:
        text = failure(lambda: http(config, {"url": fake.url(), **inputs}))
        assert "expected valid HTTP header value" in text
    text = failure(lambda: http({}, {"url": fake.url(), "headers": {"bad name": "v"}}))
    assert "invalid header name 'bad name'" in text
    assert fake.requests == []
    assert "missing required input: url" in failure(lambda: http({}, {"url": 5}))


def test_response_bodies(fake):
    cases = [
        (Reply(200, b"[1,2]", content_type="Application/JSON"), [1, 2]),
        (Reply(200, b"[1,2", content_type="application/json"), "[1,2"),
        (Reply(200, b'{"a": 1}', content_type="text/plain"), '{"a": 1}'),
        (Reply(200, b'{"a": 1}', content_type="application/problem+json"), '{"a": 1}'),
        (Reply(200, b"<html><p>hi</p></html>", content_type="text/html"), "<html><p>hi</p></html>"),
    ]
    for reply, body in cases:
        fake.script([reply])
        assert http({}, {"url": fake.url()})["body"] == body
    bad = b"ok \xff\xfe \xe2\x82 \xf0\x9f\x98\x80 \xed\xa0\x80 end"
    fake.script([Reply(200, bad, content_type="text/plain")])
    assert http({}, {"url": fake.url()})["body"] == bad.decode("utf-8", "replace")
    fake.script([Reply(200, "x", headers=[("Set-Cookie", "a=1"), ("Set-Cookie", "b=2")])])
    assert http({}, {"url": fake.url()})["headers"]["set-cookie"] == "b=2"


def test_a_body_over_the_cap_is_a_read_failure(fake):
    fake.script([Reply(200, b"x" * ((64 << 20) + 1))])
    text = failure(lambda: http({"max_retries": 2, "retry_backoff_ms": 1}, {"url": fake.url()}))
    assert "failed to read response body: response body exceeds the cap of 67108864 bytes" in text
    assert len(fake.requests) == 1


def test_zero_timeout_means_already_expired(fake):
    text = failure(lambda: http({"timeout_ms": 0, "max_retries": 0}, {"url": fake.url()}))
    assert "failed: request timed out" in text and fake.requests == []


def test_https_through_the_test_ca(routed_https):
    server = routed_https(["api.http-nodes.test"])
    server.script([Reply(200, {"secure": True})])
    out = http({"auth_type": "bearer", "auth_credentials": "tok"},
               {"url": "https://api.http-nodes.test/v1?x=1", "query_params": {"y": 2}})
    assert out["body"] == {"secure": True}
    assert server.requests[0].target == "/v1?x=1&y=2"
    assert server.requests[0].header("authorization") == "Bearer tok"


@pytest.mark.parametrize("auth_type, credentials, header, value", [
    ("basic", "u:p:q", "authorization", "Basic dTpwOnE="),
    ("Bearer", "t0k", "authorization", "Bearer t0k"),
    ("API-KEY", "k1", "x-api-key", "k1"),
])
def test_authentication_headers(fake, auth_type, credentials, header, value):
    http({"auth_type": auth_type, "auth_credentials": credentials, "auth_header_name": "X-Api-Key"},
         {"url": fake.url()})
    assert fake.requests[0].header(header) == value


@pytest.mark.parametrize("auth_type, header_name, given, sent", [
    ("bearer", None, {"Authorization": "Bearer from-input"}, ("authorization", "Bearer tok")),
    ("bearer", None, {"AUTHORIZATION": "Basic eA=="}, ("authorization", "Bearer tok")),
    ("basic", None, {"authorization": "Bearer from-input"}, ("authorization", "Basic dG9rOg==")),
    ("api_key", "X-Api-Key", {"x-api-key": "other"}, ("x-api-key", "tok")),
])
def test_configured_auth_is_the_only_header_of_its_name(fake, auth_type, header_name, given, sent):
    config = {"auth_type": auth_type, "auth_credentials": "tok"}
    if header_name:
        config["auth_header_name"] = header_name
    http({**config, "default_headers": given}, {"url": fake.url("/d")})
    http(config, {"url": fake.url("/i"), "headers": given})
    for request in fake.requests:
        name, value = sent
        assert [v for k, v in request.headers if k.lower() == name] == [value], request.path


RETRY_CHILD = r"""
from quorvel import _quorvel as q
registry = q.NodeRegistry()
b = q.WorkflowBuilder()
b.add_node("HTTPRequestNode", "n", {"max_retries": 3, "retry_backoff_ms": 1})
try:
    q.Runtime(registry).execute(b.build(registry), {"url": URL})
except RuntimeError as e:
    print(e)
"""


@pytest.mark.parametrize("url, retried", [
    ("ftp://example.test/file", False),        # unsupported scheme
    ("notaurl", False),                         # not a URL
    ("http://127.0.0.1:{closed}/", True),      # nothing listens: may come up, so retried
])
def test_a_request_the_client_refuses_is_not_retried(url, retried):
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    url = url.replace("{closed}", str(closed.getsockname()[1]))
    closed.close()
    out, lines = run_logged(f"URL = {url!r}\n" + RETRY_CHILD)
    retries = [line for line in lines if "retrying HTTP request" in line]
    assert len(retries) == (3 if retried else 0), lines
    assert f"failed: HTTP GET {url} failed: " in out


def test_a_foreign_error_is_the_source_and_printed_once():
    # The chain names the node's failure, then the client's own error once.
    with pytest.raises(RuntimeError) as e:
        http({"max_retries": 0}, {"url": "ftp://example.test/f"})
    why = "unsupported URL scheme: ftp in ftp://example.test/f"
    assert str(e.value) == ("workflow execution failed: node 'n' failed -> node execution failed: "
                            f"HTTP GET ftp://example.test/f failed: {why} -> {why}")
    assert str(e.value).count("node execution failed") == 1


def test_credentials_with_line_breaks_never_reach_the_wire(fake):
    for config in [{"auth_type": "bearer", "auth_credentials": "a\r\nX-Injected: 1"},
                   {"auth_type": "basic", "auth_credentials": "u:p\n"},
                   {"auth_type": "api_key", "auth_credentials": "k", "auth_header_name": "X-Key\r\nX-Injected"}]:
        text = failure(lambda: http({**config, "max_retries": 0}, {"url": fake.url("/p")}))
        assert f"HTTP GET {fake.url('/p')} failed: invalid header: " in text
        assert "X-Injected: 1" not in text
    text = failure(lambda: run("GraphQLNode", {"endpoint": fake.url("/g"), "auth_type": "bearer",
                                               "auth_credentials": "a\nb"}, {"query": "{a}"}))
    assert f"GraphQL request to {fake.url('/g')} failed: invalid header: " in text
    assert fake.requests == []


def test_bad_configuration_fails_at_build():
    with pytest.raises(RuntimeError) as info:
        run("HTTPRequestNode", {"auth_type": "apikey"}, {"url": "http://x.test/"})
    assert str(info.value.__cause__) == ("invalid input 'auth_header_name': expected non-empty header name for "
                                         "api_key auth, got empty or missing")
    with pytest.raises(RuntimeError) as info:
        run("HTTPRequestNode", {"auth_type": "digest"}, {"url": "http://x.test/"})
    assert str(info.value.__cause__) == "invalid input 'auth_type': expected one of: basic, bearer, api_key, got digest"


# GraphQL.

def graphql(fake, inputs, config=None):
    return run("GraphQLNode", {"endpoint": fake.url("/graphql"), **(config or {})}, inputs)


def test_graphql_request_document(fake):
    fake.script([Reply(200, {"data": {"a": 1}})])
    assert graphql(fake, {"query": "{a}"}) == {"data": {"a": 1}}
    graphql(fake, {"query": "query Q($v: Int) { a(v: $v) }", "variables": {"v": 1}, "operation_name": "Q"},
            {"auth_type": "api_key", "auth_credentials": "gk", "auth_header_name": "X-Key"})
    graphql(fake, {"query": "{a}", "variables": {}})
    plain, named, empty = fake.requests
    assert plain.method == "POST" and plain.path == "/graphql"
    assert plain.body == b'{"query":"{a}","variables":null}'
    assert plain.header("content-type") == "application/json"
    assert named.body == b'{"operationName":"Q","query":"query Q($v: Int) { a(v: $v) }","variables":{"v":1}}'
    assert named.header("x-key") == "gk"
    assert empty.body == b'{"query":"{a}","variables":{}}'
    assert "missing required input: query" in failure(lambda: graphql(fake, {"query": 1}))


def test_graphql_replies(fake):
    cases = [
        (Reply(200, {"data": {"a": 1}, "errors": [{"message": "partial"}], "extensions": {"cost": 3}}),
         {"data": {"a": 1}, "errors": [{"message": "partial"}], "extensions": {"cost": 3}}),
        (Reply(500, {"data": {"a": 2}}), {"data": {"a": 2}}),
        (Reply(200, [1, 2]), {"data": None}),
        (Reply(200, {}), {"data": None}),
    ]
    for reply, outputs in cases:
        fake.script([reply])
        assert graphql(fake, {"query": "{a}"}) == outputs
    fake.script([Reply(200, {"data": None, "errors": [{"message": "no", "path": ["a"]}]})])
    assert 'GraphQL errors: [{"message":"no","path":["a"]}]' in failure(lambda: graphql(fake, {"query": "{a}"}))
    fake.script([Reply(502, "<html>bad gateway</html>", content_type="text/html")])
    assert "GraphQL response is not valid JSON (status 502): " in failure(lambda: graphql(fake, {"query": "{a}"}))


def test_graphql_send_failure_names_the_masked_endpoint(fake):
    fake.close()
    endpoint = f"http://me:hunter2@127.0.0.1:{fake.port}/graphql"
    text = failure(lambda: run("GraphQLNode", {"endpoint": endpoint}, {"query": "{a}"}))
    assert f"GraphQL request to http://***@127.0.0.1:{fake.port}/graphql failed: could not connect" in text
    assert "hunter2" not in text


def test_inputs_of_the_wrong_kind_count_as_absent(fake):
    fake.script([Reply(200, "ok")])
    http({}, {"url": fake.url("/w"), "headers": "X-A: 1", "query_params": ["a"]})
    assert fake.requests[0].target == "/w" and fake.requests[0].header("x-a") is None
