"""One request through the platform's router, handler invocation, walkers,
error answers and event stream, over a real socket to the fixture."""
import json
import socket

import pytest

from vorda_kit import Platform, json_body

SPEC = {
    "threads": 2,
    "keep_alive_ms": 300,
    "handlers": [
        {"name": "echo", "kind": "echo"},
        {"name": "greet", "kind": "echo",
         "params": [{"name": "a", "type": "integer", "required": True},
                    {"name": "b", "type": "string", "required": True},
                    {"name": "x", "type": "integer", "default": 10}]},
        {"name": "missing", "kind": "fail", "error": {"kind": "HandlerNotFound", "message": "greet"}},
        {"name": "config", "kind": "fail", "error": {"kind": "Config", "message": "db password=hunter2 unreadable"}},
        {"name": "teapot", "kind": "fail", "error": {"kind": "TypedStatus", "status": 418, "body": "{\"x\":1}"}},
        {"name": "odd", "kind": "fail", "error": {"kind": "TypedStatus", "status": 42, "body": "{\"x\":1}"}},
        {"name": "headers", "kind": "fail",
         "error": {"kind": "TypedStatusWithHeaders", "status": 201, "body": "made",
                   "headers": [["x-a", "1"], ["bad name", "2"], ["x-a", "3"], ["content-type", "text/plain"],
                               ["content-length", "99"]]}},
        {"name": "wide", "kind": "large", "n": 65537},
        {"name": "exact", "kind": "large", "n": 65536},
        {"name": "bytes_free", "kind": "value", "value": {"b": 1, "a": [True, None, 1.5]}},
    ],
    "endpoints": [
        {"path": "/items", "methods": ["GET", "POST"], "kind": "echo"},
        {"path": "/items/json", "methods": ["POST"], "kind": "echo", "json_response": True},
        {"path": "/three", "methods": ["GET"], "kind": "value", "value": 3},
        {"path": "/wide", "methods": ["GET"], "kind": "large", "n": 65537, "json_response": True},
        {"path": "/broken", "methods": ["GET"], "kind": "fail", "error": {"kind": "HandlerNotFound", "message": "x"}},
        {"path": "/needs", "methods": ["GET"], "kind": "echo",
         "params": [{"name": "a", "type": "string", "required": True}]},
        {"path": "/users/{id}", "methods": ["GET"], "kind": "echo"},
    ],
}


@pytest.fixture(scope="module")
def platform():
    p = Platform(SPEC)
    yield p
    p.stop()


def test_api_channel_reads_the_optional_json_body(platform):
    cases = [
        # (body, headers, status, expected body)
        (None, {}, 200, b"{}"),
        ("ignored", {"Content-Type": "text/plain"}, 415, b"Expected request with `Content-Type: application/json`"),
        ("[1, 2]", {"Content-Type": "application/json"}, 400,
         b'{"error":"invalid input: request body must be a JSON object","code":"INVALID_INPUT"}'),
        ("null", {"Content-Type": "application/json"}, 200, b"{}"),
        ('{"k": 1}', {"Content-Type": "application/vnd.thing+json; charset=utf-8"}, 200, b'{"k":1}'),
        ("", {"Content-Type": "application/json"}, 400, None),
        ("{nope", {"Content-Type": "application/json"}, 400, None),
    ]
    for body, headers, status, expected in cases:
        got = platform.request("POST", "/api/echo?name=x", body, headers)
        assert got[0] == status, (body, headers, got)
        if expected is not None:
            assert got[2] == expected, (body, got)
        elif status == 400:
            assert got[2].startswith(b"Failed to parse the request body as JSON"), got


def test_api_channel_applies_declared_parameters_and_walks_results(platform):
    got = platform.post_json("/api/greet", {})
    assert got[0] == 400
    assert json_body(got) == {"error": "missing required parameter: a", "code": "MISSING_PARAM"}
    assert json_body(platform.post_json("/api/greet", {"a": 1, "b": "y"})) == {"a": 1, "b": "y", "x": 10}
    assert json_body(platform.post_json("/api/greet", {"a": 1, "b": "y", "x": None}))["x"] is None

    wide = platform.post_json("/api/wide", {})
    assert wide[0] == 400
    assert json_body(wide) == {"error": "fanout exceeded (65536 array elements) while walking handler response",
                               "code": "FANOUT_EXCEEDED"}
    assert len(json_body(platform.post_json("/api/exact", {}))) == 65536
    assert platform.post_json("/api/bytes_free", {})[2] == b'{"a":[true,null,1.5],"b":1}'

    over = platform.post_json("/api/echo", {"list": list(range(1025))})
    assert json_body(over) == {"error": "fanout exceeded (1024 array elements) while walking MCP/HTTP arguments",
                               "code": "FANOUT_EXCEEDED"}
    big = platform.request("POST", "/api/echo", '{"n": 18446744073709551615}', {"Content-Type": "application/json"})
    assert big[2] == b'{"n":1.8446744073709552e19}'


def test_handler_errors_answer_with_their_status_code_and_body(platform):
    got = platform.post_json("/api/missing", {})
    assert got[0] == 404 and got[1]["content-type"] == "application/json"
    assert got[2] == b'{"error":"handler not found: greet","code":"HANDLER_NOT_FOUND"}'
    got = platform.post_json("/api/config", {})
    assert got[0] == 500
    assert got[2] == b'{"error":"internal server error","code":"CONFIG_ERROR"}'
    got = platform.post_json("/api/teapot", {})
    assert (got[0], got[2], got[1]["content-type"]) == (418, b'{"x":1}', "application/json")
    assert platform.post_json("/api/odd", {})[0] == 500
    got = platform.post_json("/api/headers", {})
    assert (got[0], got[2]) == (201, b"made")
    assert got[1]["x-a"] == "3" and got[1]["content-type"] == "text/plain"
    assert got[1]["content-length"] == "4"


def test_endpoints_read_query_and_body_into_text_inputs(platform):
    cases = [
        ("GET", "/items?limit=5", None, '{"limit": "5"}'),
        ("GET", "/items?a=1&a=2", None, '{"a": "2"}'),
        ("POST", "/items?a=1", '{"a": 2}', '{"a": 2}'),
        # The text form writes a string's characters unescaped.
        ("POST", "/items", '{"filter": {"x": 1}}', '{"filter": "{"x":1}"}'),
        ("POST", "/items", "[1]", "{}"),
        ("GET", "/items?q=a+b%21&&empty", None, '{"empty": "", "q": "a b!"}'),
        ("GET", "/users/42", None, "{}"),  # a capture never reaches the handler
    ]
    for method, path, body, text in cases:
        headers = {"Content-Type": "application/json"} if body is not None else {}
        got = platform.request(method, path, body, headers)
        assert got[0] == 200, (path, got)
        assert json_body(got) == {"result": text}, (path, got)
    assert json_body(platform.request("GET", "/three")) == {"result": "3"}
    # Nested body structures reach an endpoint as their JSON text.
    assert json_body(platform.post_json("/items/json", {"a": [1, 2]})) == {"a": "[1,2]"}
    got = platform.request("GET", "/wide")
    assert (got[0], got[2]) == (500, b'{"error":"internal server error"}')
    got = platform.request("GET", "/broken")
    assert (got[0], got[2]) == (500, b'{"error":"internal server error"}')
    got = platform.request("GET", "/needs")
    assert got[0] == 400 and json_body(got)["code"] == "MISSING_PARAM"


def test_router_answers_head_405_and_unrouted_paths(platform):
    assert platform.request("HEAD", "/events/stream?event_type=none")[0] == 200
    got = platform.request("DELETE", "/events/stream")
    assert got[0] == 405 and got[1]["allow"] == "GET,HEAD"
    assert platform.request("GET", "/api/echo")[0] == 405
    assert platform.request("GET", "/nowhere")[0] == 404


class EventStream:
    """A client of /events/stream reading frames as they come."""

    def __init__(self, platform, query="", path="/events/stream"):
        self.conn = platform.connection(timeout=10)
        self.conn.request("GET", path + query)
        self.response = self.conn.getresponse()

    def frame(self):
        lines = []
        while True:
            line = self.response.readline().decode()
            if line == "\n":
                return lines
            if line == "":
                raise EOFError("stream ended")
            lines.append(line.rstrip("\n"))

    def close(self):
        self.conn.close()


def test_endpoint_events_share_one_request_id_on_the_stream(platform):
    stream = EventStream(platform)
    try:
        assert stream.response.status == 200
        assert stream.response.getheader("content-type") == "text/event-stream"
        assert stream.response.getheader("cache-control") == "no-cache"
        platform.request("GET", "/items?x=1")
        platform.request("GET", "/needs")
        frames = [stream.frame() for _ in range(3)]
    finally:
        stream.close()
    names = [f[0] for f in frames]
    assert names == ["event: handler_called", "event: handler_completed", "event: handler_error"]
    called, completed, failed = (json.loads(f[1][len("data: "):]) for f in frames)
    assert list(called) == ["HandlerCalled", "type"]
    assert called["HandlerCalled"]["request_id"] == completed["HandlerCompleted"]["request_id"]
    assert called["HandlerCalled"]["name"] == "/items"
    assert failed["HandlerError"]["error"] == "missing required parameter: a"
    assert failed["HandlerError"]["request_id"] != called["HandlerCalled"]["request_id"]
    assert completed["HandlerCompleted"]["timestamp"].endswith("Z")


def test_event_stream_filters_by_type_and_keeps_alive(platform):
    assert platform.request("GET", "/events/stream?event_type=a&event_type=b")[0] == 400
    # The fixture's second stream of the same bus keeps alive every 300 ms.
    stream = EventStream(platform, "?event_type=Handler_Error", path="/_fixture/events/stream")
    try:
        platform.request("GET", "/needs")
        # Only the keep-alive comes, never the handler_error of another case.
        assert stream.frame() == [": keep-alive"]
        assert stream.frame() == [": keep-alive"]
    finally:
        stream.close()


def test_a_client_leaving_mid_handler_leaves_the_server_serving(platform):
    for _ in range(20):
        s = socket.create_connection(("127.0.0.1", platform.port))
        s.sendall(b'POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 10\r\n\r\n{"a"')
        s.close()
    assert json_body(platform.post_json("/api/echo", {"ok": True})) == {"ok": True}


def test_sigterm_drains_and_reports_that_every_connection_ended():
    p = Platform({"handlers": [{"name": "echo", "kind": "echo"}]})
    assert json_body(p.post_json("/api/echo", {"a": 1})) == {"a": 1}
    assert "DRAINED all" in p.stop()
    assert p.proc.returncode == 0
