"""The ASGI bridge from Python: VordaAsgiEngine consumes a
Vorda and answers "http" scopes through the bridge, called directly and
served by uvicorn 0.17.6; one table of requests answered alike (a bare
platform and one with the "saas" middleware stack) through the
platform's own listener and through uvicorn, both asked by httpx."""
import concurrent.futures
import json

import httpx
import pytest

from asgi_kit import uvicorn_served
from quorvel.vorda.asgi import VordaAsgiApp
from quorvel import _quorvel as q
from serve_kit import free_port, served

ENGINE_CONSUMED = "Vorda.start() (or an ASGI-app construction) has already been called; this Vorda instance is consumed."
GUARD = ("Vorda.start() has been called; this Vorda instance is no longer mutable. Construct a new Vorda() to "
         "register additional handlers, plugins, or routes.")
INCOMPLETE = ("incomplete request body: the request-message stream ended while more_body was still true (terminal "
              "http.request event missing)")


def raise_bad(d):
    raise ValueError("bad")


def populated(v):
    v.handler("echo", lambda d: d)
    v.handler("bad", raise_bad)
    v.endpoint("/items", [q.HttpMethod.get(), q.HttpMethod.post()], lambda d: {"got": d})
    v.endpoint("/none", [q.HttpMethod.get()], lambda d: None)
    return v


@pytest.fixture(scope="module")
def engine():
    return q.VordaAsgiEngine(populated(q.Vorda()))


def scope(method="POST", path="/api/echo", **extra):
    out = {"type": "http", "http_version": "1.1", "method": method, "path": path, "raw_path": None,
           "query_string": b"", "headers": [(b"content-type", b"application/json")]}
    out.update(extra)
    return out


def request(body=b"", more=False):
    return {"type": "http.request", "body": body, "more_body": more}


def test_the_engine_consumes_the_vorda_once():
    v = populated(q.Vorda())
    q.VordaAsgiEngine(v)
    with pytest.raises(RuntimeError) as e:
        q.VordaAsgiEngine(v)
    assert str(e.value) == ENGINE_CONSUMED
    with pytest.raises(RuntimeError) as e:
        v.handler("late", lambda d: d)
    assert str(e.value) == GUARD
    with pytest.raises(RuntimeError) as e:
        v.start()
    assert "consumed" in str(e.value)


def test_answers_are_the_ordered_response_messages(engine):
    out = engine.dispatch(scope(), [request(b'{"a": ', True), request(b"1}"),
                                                   {"type": "http.disconnect"}])
    assert [list(m) for m in out] == [["type", "status", "headers"], ["type", "body", "more_body"]]
    start, body = out
    assert (start["type"], start["status"]) == ("http.response.start", 200)
    assert (b"content-type", b"application/json") in start["headers"]
    assert all(isinstance(n, bytes) and n == n.lower() for n, _ in start["headers"])
    assert (body["type"], json.loads(body["body"]), body["more_body"]) == ("http.response.body", {"a": 1}, False)


@pytest.mark.parametrize("change, status", [
    ({"type": "HTTP"}, 200),
    ({"raw_path": b"/api/echo", "path": "/a b"}, 200),  # the raw path wins over the decoded one
    ({"raw_path": b"", "path": "/api/echo"}, 200),
    ({"http_version": "1"}, 200),
    ({"http_version": "2"}, 200),
    ({"path": "/nowhere"}, 404),
    ({"method": "GET"}, 405),
    ({"method": "post"}, 405),  # an extension method, not POST
])
def test_what_of_the_scope_reaches_the_router(engine, change, status):
    out = engine.dispatch(scope(**change), [request(b"{}")])
    assert out[0]["status"] == status


def test_a_bodiless_answer_is_two_messages(engine):
    out = engine.dispatch(scope(path="/nowhere"), [request()])
    assert len(out) == 2
    assert out[1] == {"type": "http.response.body", "body": b"", "more_body": False}
    head = engine.dispatch(scope(method="HEAD", path="/items", headers=[]), [request()])
    assert head[0]["status"] == 200 and head[1]["body"] == b""


@pytest.mark.parametrize("change, messages, error, text", [
    ({}, [], RuntimeError, "ASGI dispatch failed: " + INCOMPLETE),
    ({}, [request(b"a", True)], RuntimeError, "ASGI dispatch failed: " + INCOMPLETE),
    ({}, [{"type": "http.disconnect"}], RuntimeError,
     "ASGI dispatch failed: unexpected ASGI message: expected http.request, got http.disconnect"),
    ({"path": "/a b"}, [request()], RuntimeError,
     'ASGI dispatch failed: invalid request URI "/a b": invalid uri character'),
    ({"method": "G T"}, [request()], RuntimeError, 'ASGI dispatch failed: invalid HTTP method "G T": invalid HTTP method'),
    ({"headers": [(b"x", b"a\nb")]}, [request()], RuntimeError,
     'ASGI dispatch failed: invalid header "x": invalid header value: failed to parse header value'),
    ({"headers": [(b"x y", b"1")]}, [request()], RuntimeError,
     'ASGI dispatch failed: invalid header "x y": invalid header name: invalid HTTP header name'),
    ({"type": "websocket"}, [request()], ValueError,
     "VordaAsgiEngine.dispatch handles only 'http' scopes, got \"websocket\" (lifespan / websocket scopes are handled "
     "by the Python wrapper)"),
    ({"method": None}, [request()], ValueError, "ASGI http scope is missing required key 'method'"),
    ({"query_string": "a=1"}, [request()], ValueError, "expected ASGI bytes/bytearray, got str"),
    ({"path": b"/x"}, [request()], TypeError, "'bytes' object is not an instance of 'str'"),
    ({}, [{"type": "http.response.start"}], ValueError,
     "unexpected ASGI request message type \"http.response.start\" (expected 'http.request')"),
    ({}, ["http.request"], ValueError, "each ASGI request message must be a dict"),
])
def test_refusals_are_typed(engine, change, messages, error, text):
    with pytest.raises(error) as e:
        engine.dispatch(scope(**change), messages)
    assert str(e.value) == text
    # The engine answers on after any refusal.
    assert engine.dispatch(scope(), [request(b"{}")])[0]["status"] == 200


def test_bytearray_bodies_and_headers_are_read():
    v = q.Vorda()
    v.handler("echo", lambda d: d)
    engine = q.VordaAsgiEngine(v)
    out = engine.dispatch(scope(headers=[(bytearray(b"Content-Type"), b"application/json")]),
                                 [request(bytearray(b'{"k": [1, 2]}'))])
    assert json.loads(out[1]["body"]) == {"k": [1, 2]}


# (method, path, body, headers): each answered through both servers.
TABLE = [
    ("POST", "/api/echo", b'{"a": 1, "b": [true, null]}', {"content-type": "application/json"}),
    ("POST", "/api/echo", None, {}),
    ("POST", "/api/echo", b"{nope", {"content-type": "application/json"}),
    ("POST", "/api/echo", b"x", {"content-type": "text/plain"}),
    ("POST", "/api/echo", json.dumps({"big": "x" * 300_000}).encode(), {"content-type": "application/json"}),
    ("POST", "/api/bad", b"{}", {"content-type": "application/json"}),
    ("GET", "/api/echo", None, {}),
    ("GET", "/items?limit=5&q=a+b%21", None, {}),
    ("POST", "/items?a=1", b'{"a": 2}', {"content-type": "application/json"}),
    ("HEAD", "/items", None, {}),
    ("DELETE", "/items", None, {}),
    ("GET", "/none", None, {}),
    ("GET", "/nowhere", None, {}),
    ("GET", "/health", None, {}),
    ("HEAD", "/events/stream", None, {}),
]


# How each server frames its answer is its own.
FRAMING = {"content-length", "transfer-encoding", "connection", "date", "server", "keep-alive"}


def answer(client, method, path, body, headers):
    r = client.request(method, path, content=body, headers=headers)
    names = sorted(set(r.headers.keys()) - FRAMING)
    kept = {k: r.headers.get(k) for k in ("content-type", "allow")}
    return r.status_code, names, kept, r.content


@pytest.mark.parametrize("preset", [None, "saas"])
def test_a_request_table_is_answered_alike_by_the_listener_and_by_uvicorn(preset):
    chosen = None if preset is None else getattr(q.Preset, preset)()
    port = free_port()
    listened = populated(q.Vorda(config=q.VordaConfig(host="127.0.0.1", port=port, graceful_shutdown_timeout_secs=5),
                                 preset=chosen))
    app = VordaAsgiApp(populated(q.Vorda(preset=chosen)))
    with served(listened, port), uvicorn_served(app) as asgi_port:
        with httpx.Client(base_url=f"http://127.0.0.1:{port}", timeout=30) as ours, \
                httpx.Client(base_url=f"http://127.0.0.1:{asgi_port}", timeout=30) as asgi:
            for row in TABLE:
                direct = answer(ours, *row)
                bridged = answer(asgi, *row)
                assert direct == bridged, row[:2]
            assert answer(asgi, *TABLE[0])[0] == 200 and answer(asgi, *TABLE[6])[0] == 405


def test_uvicorn_answers_many_threads_at_once():
    v = q.Vorda()
    v.handler("echo", lambda d: d)
    with uvicorn_served(VordaAsgiApp(v)) as port:
        def client(i):
            with httpx.Client(base_url=f"http://127.0.0.1:{port}", timeout=30) as c:
                for j in range(20):
                    r = c.post("/api/echo", json={"i": i, "j": j})
                    assert (r.status_code, r.json()) == (200, {"i": i, "j": j})
            return i

        with concurrent.futures.ThreadPoolExecutor(16) as pool:
            assert sorted(pool.map(client, range(16))) == list(range(16))
