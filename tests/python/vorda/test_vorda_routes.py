"""The registrations beside handler(): endpoints, extractor handlers,
workflows, routers, sub-applications, WebSocket and SSE routes, served over
a real socket where they answer requests, and the guard every one of them
keeps once start() has taken the core."""
import json
import re
import socket
import threading
import time

import pytest

from log_support import events_of, run_logged
from quorvel import _quorvel as q
from serve_kit import SERVE_PRELUDE, bound, post, served

GUARD = ("Vorda.start() has been called; this Vorda instance is no longer mutable. Construct a new Vorda() to "
         "register additional handlers, plugins, or routes.")


def workflow():
    b = q.WorkflowBuilder()
    b.add_node("NoOpNode", "n0")
    return b.build(q.NodeRegistry())


class EventStream:
    """The platform's /events/stream on a raw socket, its event JSON texts
    collected on a thread as they arrive."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.sock.sendall(b"GET /events/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        self.received = b""
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        self.wait_for(lambda text: text.startswith(b"HTTP/1.1 200"))

    def _read(self):
        try:
            while chunk := self.sock.recv(65536):
                self.received += chunk
        except OSError:
            pass  # closed under the reader

    def wait_for(self, predicate, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate(self.received):
                return self.received
            time.sleep(0.02)
        raise AssertionError(f"not seen in {self.received!r}")

    def events(self):
        return [json.loads(line[6:]) for line in self.received.split(b"\n") if line.startswith(b"data: {")]

    def close(self):
        self.sock.shutdown(socket.SHUT_RDWR)
        self.sock.close()


def raise_key_error(d):
    raise KeyError("x")


async def coroutine_endpoint(d):
    return d


@pytest.mark.filterwarnings("ignore:coroutine 'coroutine_endpoint' was never awaited")
@pytest.mark.parametrize("func, event_error", [
    (raise_key_error, "invalid input: handler error: 'x'"),
    (coroutine_endpoint, "invalid input: failed to convert result: "),
])
def test_a_failing_endpoint_is_500_and_a_handler_error_event(func, event_error):
    v, port = bound()
    v.endpoint("/api/greet", [q.HttpMethod.post()], func)
    with served(v, port):
        stream = EventStream(port)
        try:
            status, _, body = post(port, "/api/greet", {"a": 1})
            stream.wait_for(lambda text: b"handler_error" in text)
            (event,) = [e for e in stream.events() if "handler_error" in json.dumps(e)]
        finally:
            stream.close()
    assert (status, json.loads(body)) == (500, {"error": "internal server error"})
    assert event_error in json.dumps(event)
    text = [value for value in _walk(event) if isinstance(value, str) and value.startswith("invalid input")]
    assert text and text[0].startswith(event_error)


def _walk(value):
    if isinstance(value, dict):
        for v in value.values():
            yield from _walk(v)
    elif isinstance(value, list):
        for v in value:
            yield from _walk(v)
    else:
        yield value


def test_endpoint_answers_with_its_methods_and_params():
    v, port = bound()
    seen = []
    v.endpoint("/api/echo", [q.HttpMethod.post(), q.HttpMethod.put()], lambda d: seen.append(d) or {"got": d},
               params=[q.HandlerParam("a", "integer")], json_response=True)
    v.endpoint("/api/text", [q.HttpMethod.post()], lambda d: [1, "x"])
    with served(v, port):
        answers = [post(port, "/api/echo", {"a": 1}, method=m) for m in ("POST", "PUT")]
        missing = post(port, "/api/echo", {"b": 1})
        wrong_method = post(port, "/api/echo", method="GET")
        text = post(port, "/api/text")
    for status, _, body in answers:
        assert (status, json.loads(body)) == (200, {"got": {"a": 1}})
    assert missing[0] == 400 and wrong_method[0] == 405
    assert seen == [{"a": 1}] * 2
    # Without json_response the result comes as the text of its value.
    assert text[0] == 200 and json.loads(json.loads(text[2])["result"]) == [1, "x"]


def test_extract_handlers_serve_the_body_dict():
    v, port = bound()
    v.handler_extract("ex", lambda body: {"body": body})
    v.endpoint_extract("items", "/items", [q.HttpMethod.post()], lambda body: sorted(body))
    with served(v, port):
        by_name = post(port, "/api/ex", {"a": [1, 2]})
        empty = post(port, "/api/ex")
        by_path = post(port, "/items", {"b": 1, "a": 2})
    assert (by_name[0], json.loads(by_name[2])) == (200, {"body": {"a": [1, 2]}})
    assert (empty[0], json.loads(empty[2])) == (200, {"body": {}})
    assert (by_path[0], json.loads(by_path[2])) == (200, ["a", "b"])


def test_extract_registrations_log_at_info():
    _, lines = run_logged(SERVE_PRELUDE + """
v = q.Vorda()
v.handler_extract("ex", lambda b: b)
v.endpoint_extract("items", "/items", [q.HttpMethod.get()], lambda b: b)
v.endpoint("/api/e", [q.HttpMethod.post()], lambda b: b)
""", level="info")
    ours = events_of(lines, "_quorvel::vorda")
    assert ours == ["INFO _quorvel::vorda: vorda.handler_extract.registered handler=ex",
                    "INFO _quorvel::vorda: vorda.endpoint_extract.registered handler=items path=/items"]
    legacy = events_of(lines, "vorda.handler.legacy_registration")
    assert len(legacy) == 1 and "handler=/api/e" in legacy[0] and "kind=endpoint" in legacy[0]


def test_register_workflow_refuses_a_second_of_a_name():
    v = q.Vorda()
    assert v.register_workflow("w", workflow(), description="first") is None
    with pytest.raises(RuntimeError, match="^duplicate handler name: workflow 'w' is already registered$"):
        v.register_workflow("w", workflow())
    with pytest.raises(TypeError):
        v.register_workflow("x", "not a workflow")


@pytest.mark.parametrize("prefix, name, route", [
    ("/api/next/", "/greet", "/api/next/greet"),
    ("", "greet", "greet"),
    ("/", "greet", "/greet"),
    ("/beta/", "x", "/beta/x"),
    ("/v1//", "//y", "/v1/y"),
])
def test_include_router_names_each_route_under_the_prefix(prefix, name, route):
    r = q.VordaRouter(prefix)
    r.handler(name, lambda d: {"route": d.get("v")})
    v = q.Vorda()
    v.include_router(r)
    v.include_router(r)  # the router is left as it was and may be included again
    assert repr(v).startswith("Vorda(handlers=2,")
    status, _, body = q._vorda_answer(v, route, '{"v": 3}')
    assert (status, json.loads(body)) == (200, {"route": 3})
    assert r.handler_count() == 1


def test_a_router_handler_raise_is_invalid_input():
    r = q.VordaRouter("/r")
    r.handler("bad", lambda d: {}["k"])
    v = q.Vorda()
    v.include_router(r)
    status, _, body = q._vorda_answer(v, "/r/bad")
    assert (status, json.loads(body)["error"]) == (400, "invalid input: Python handler raised: 'k'")


def test_mount_serves_the_sub_application_as_it_was():
    sub = q.Vorda()
    sub.handler("inner", lambda d: "from sub")
    v, port = bound()
    v.mount("/sub", sub)
    sub.handler("later", lambda d: "late")  # does not reach the mounted router
    v.mount("/self", v)  # no deadlock
    with served(v, port):
        inner = post(port, "/sub/api/inner")
        later = post(port, "/sub/api/later")
    assert (inner[0], json.loads(inner[2])) == (200, "from sub")
    assert later[0] == 404
    assert repr(sub).startswith("Vorda(handlers=2,")  # the sub-application keeps its core


def test_mount_of_a_started_sub_application_is_refused():
    sub = q.Vorda()
    q._vorda_take_core(sub)
    with pytest.raises(RuntimeError, match="^" + re.escape(GUARD) + "$"):
        q.Vorda().mount("/sub", sub)


@pytest.mark.parametrize("register, error, message", [
    (lambda v: v.register_sse("/s", lambda c: [], capacity=0), ValueError, "^register_sse: capacity must be >= 1$"),
    (lambda v: v.register_sse("/s", lambda c: [], capacity=-1), OverflowError, ""),
    (lambda v: v.register_websocket("/w", lambda i, m: None, capacity=0), ValueError, "^capacity: must be >= 1$"),
    (lambda v: v.register_websocket("/w", lambda i, m: None, capacity=1 << 30), ValueError,
     "^capacity: must be <= 16777216$"),
    (lambda v: v.endpoint("/e", "GET", lambda d: d), TypeError, ""),
    (lambda v: v.endpoint("/e", [q.HttpMethod.get()], lambda d: d, guard=object()), TypeError, "AuthGuard"),
    (lambda v: v.endpoint_extract("n", "/p", [1], lambda d: d), TypeError, ""),
])
@pytest.mark.parametrize("started", [False, True])
def test_refused_arguments_come_before_the_guard(register, error, message, started):
    v = q.Vorda()
    if started:
        q._vorda_take_core(v)
    with pytest.raises(error, match=message):
        register(v)
    if not started:
        assert repr(v) == "Vorda(handlers=0, bind=0.0.0.0:3000)"


@pytest.mark.parametrize("register", [
    lambda v: v.endpoint("/e", [q.HttpMethod.get()], lambda d: d),
    lambda v: v.handler_extract("n", lambda d: d),
    lambda v: v.endpoint_extract("n", "/p", [q.HttpMethod.get()], lambda d: d),
    lambda v: v.register_workflow("w", workflow()),
    lambda v: v.include_router(q.VordaRouter("/r")),
    lambda v: v.mount("/m", q.Vorda()),
    lambda v: v.register_websocket("/ws", lambda i, m: None),
    lambda v: v.register_sse("/sse", lambda c: []),
])
def test_every_registration_keeps_the_guard(register):
    v = q.Vorda()
    register(v)  # accepted before the core is taken
    q._vorda_take_core(v)
    with pytest.raises(RuntimeError, match="^" + re.escape(GUARD) + "$"):
        register(v)


def test_register_websocket_returns_the_routes_broadcaster():
    v = q.Vorda()
    b = v.register_websocket("/ws", lambda i, m: None, on_connect=None, on_disconnect=None, capacity=8)
    assert type(b) is q.WsBroadcaster and b.connection_count() == 0
