"""VordaAsgiEngine called directly: construction consuming the Vorda,
dispatch's conversion of scopes and messages, the WebSocket session
tables (ids, halves checked out, the pump), concurrency and a fuzz of
scope and message dicts."""
import asyncio
import concurrent.futures
import json
import random
import threading
import time

import numpy as np
import pytest

from quorvel import _quorvel as q

CONSUMED = "Vorda.start() (or an ASGI-app construction) has already been called; this Vorda instance is consumed."
GUARD = ("Vorda.start() has been called; this Vorda instance is no longer mutable. Construct a new Vorda() to "
         "register additional handlers, plugins, or routes.")


def request(body=b"", more=False):
    return {"type": "http.request", "body": body, "more_body": more}


def http(method="POST", path="/api/echo", **extra):
    out = {"type": "http", "method": method, "path": path, "headers": [(b"content-type", b"application/json")]}
    out.update(extra)
    return out


@pytest.fixture(scope="module")
def engine():
    v = q.Vorda()
    v.handler("echo", lambda d: d)
    return q.VordaAsgiEngine(v)


def test_construction_consumes_the_vorda():
    v = q.Vorda()
    e = q.VordaAsgiEngine(v)
    assert type(e).__module__ == "quorvel._quorvel"
    assert q.VordaAsgiEngine.__text_signature__ == "(vorda)"
    with pytest.raises(RuntimeError) as caught:
        q.VordaAsgiEngine(v)
    assert str(caught.value) == CONSUMED
    with pytest.raises(TypeError) as caught:
        q.VordaAsgiEngine(object())
    assert "Vorda" in str(caught.value) and "while processing 'vorda'" in caught.value.__notes__
    # A pending middleware configuration on a consumed object meets the guard first.
    w = q.Vorda()
    w.set_middleware(q.MiddlewareConfig())
    q.VordaAsgiEngine(w)
    with pytest.raises(RuntimeError) as caught:
        q.VordaAsgiEngine(w)
    assert str(caught.value) == GUARD


def test_health_over_http_1_1(engine):
    out = engine.dispatch({"type": "HTTP", "method": "GET", "path": "/health"}, [{"type": "http.request"}])
    assert out[0]["status"] == 200 and out[-1]["more_body"] is False


def test_bodies_are_joined_up_to_the_last_more_body_false(engine):
    out = engine.dispatch(http(), [request(b'{"k": "a', True), request(b"b", True), request(b'c"}', np.bool_(False)),
                                   request(b"ignored")])
    assert out[0]["status"] == 200
    assert json.loads(b"".join(m["body"] for m in out[1:])) == {"k": "abc"}


def test_a_streamed_answer_is_one_message_per_chunk():
    v = q.Vorda()
    v.register_sse("/three", lambda ctx: ["a", "b", "c"])
    out = q.VordaAsgiEngine(v).dispatch(http(method="GET", path="/three"), [request()])
    assert [m["type"] for m in out] == ["http.response.start"] + ["http.response.body"] * 3
    assert [m["more_body"] for m in out[1:]] == [True, True, False]
    assert [m["body"].strip() for m in out[1:]] == [b"data: a", b"data: b", b"data: c"]


@pytest.mark.parametrize("scope, messages, error, text", [
    ({"type": "websocket", "method": "GET"}, [request()], ValueError,
     "VordaAsgiEngine.dispatch handles only 'http' scopes, got \"websocket\" (lifespan / websocket scopes are "
     "handled by the Python wrapper)"),
    ({"type": "lifespan"}, [request()], ValueError, "ASGI http scope is missing required key 'method'"),
    (http(body=None, query_string="q"), [request()], ValueError, "expected ASGI bytes/bytearray, got str"),
    (http(client=("127.0.0.1", 70000)), [request()], OverflowError, None),
    (http(server=("127.0.0.1", -1)), [request()], OverflowError, None),
    (http(client=(1, 80)), [request()], TypeError, None),
    (http(client=("h",)), [request()], IndexError, None),
    (http(headers=5), [request()], TypeError, None),
    (http(), [request(more=1)], TypeError, None),
    (http(), [request(body="x")], ValueError, "expected ASGI bytes/bytearray, got str"),
    (http(), [{"body": b""}], ValueError, "unexpected ASGI request message type \"\" (expected 'http.request')"),
    (http(), [], RuntimeError,
     "ASGI dispatch failed: incomplete request body: the request-message stream ended while more_body was still "
     "true (terminal http.request event missing)"),
    (http(), [{"type": "http.disconnect"}, request()], RuntimeError,
     "ASGI dispatch failed: unexpected ASGI message: expected http.request, got http.disconnect"),
])
def test_dispatch_refusals(engine, scope, messages, error, text):
    with pytest.raises(error) as caught:
        engine.dispatch(scope, messages)
    if text is not None:
        assert str(caught.value) == text


def test_addresses_with_no_port_and_in_range_are_read(engine):
    for client in [("127.0.0.1", None), ("127.0.0.1", 0), ("::1", 65535), None]:
        assert engine.dispatch(http(client=client, server=client, scheme="https", root_path="/r"),
                               [request(b"{}")])[0]["status"] == 200


def test_arguments_are_typed(engine):
    with pytest.raises(TypeError):
        engine.dispatch([], [])
    with pytest.raises(TypeError):
        engine.dispatch({}, ())
    with pytest.raises(TypeError):
        engine.dispatch(scope={})


def ws_vorda(**callbacks):
    v = q.Vorda()
    broadcaster = v.register_websocket("/ws", callbacks.pop("on_message", lambda cid, m: "echo:" + m), **callbacks)
    return v, broadcaster


def ws(path="/ws", **extra):
    out = {"type": "websocket", "path": path, "headers": [(b"origin", b"http://a.example")]}
    out.update(extra)
    return out


def test_sessions_are_numbered_from_one_and_unrouted_takes_none():
    v, _ = ws_vorda()
    e = q.VordaAsgiEngine(v)
    assert e.ws_connect(ws("/other")) == (False, 0, [])
    assert e.ws_connect(ws(type="WebSocket"))[:2] == (True, 1)
    assert e.ws_connect(ws())[:2] == (True, 2)


@pytest.mark.parametrize("scope, error, text", [
    ({"path": "/ws"}, ValueError, "VordaAsgiEngine.ws_connect handles only 'websocket' scopes, got \"\""),
    ({"type": "http", "path": "/ws"}, ValueError,
     "VordaAsgiEngine.ws_connect handles only 'websocket' scopes, got \"http\""),
    ({"type": "websocket", "path": 3}, TypeError, None),
    ({"type": "websocket", "path": "/ws", "headers": [("a", b"b")]}, ValueError,
     "expected ASGI bytes/bytearray, got str"),
])
def test_ws_connect_refusals(scope, error, text):
    v, _ = ws_vorda()
    e = q.VordaAsgiEngine(v)
    with pytest.raises(error) as caught:
        e.ws_connect(scope)
    if text is not None:
        assert str(caught.value) == text


def test_a_session_from_connect_to_disconnect():
    seen = []
    v, b = ws_vorda(on_connect=lambda cid, info: seen.append(("connect", cid, info["origin"])) or "hello " + cid,
                    on_disconnect=lambda cid, reason: seen.append(("disconnect", cid, reason)))
    e = q.VordaAsgiEngine(v)
    ok, sid, welcome = e.ws_connect(ws())
    assert ok and len(seen) == 1
    cid = seen[0][1]
    assert seen[0][2] == "http://a.example" and welcome == ["hello " + cid]
    assert e.ws_receive(sid, "x") == ["echo:x"]
    assert e.ws_poll(sid) == []
    b.broadcast("someone-else", "all")
    b.send_to(cid, "direct")
    assert e.ws_poll(sid) == ["direct", "all"]
    b.broadcast(cid, "own")
    assert e.ws_poll(sid) == []
    b.send_to(cid, "later")
    assert e.ws_wait_outbound(sid) == ["later"]
    assert e.ws_disconnect(sid) is None
    assert e.ws_disconnect(sid) is None
    assert seen[1:] == [("disconnect", cid, "disconnected")]
    assert b.connection_count() == 0
    with pytest.raises(RuntimeError) as caught:
        e.ws_receive(sid, "x")
    assert str(caught.value) == f"unknown websocket session id {sid}"
    assert (e.ws_poll(sid), e.ws_wait_outbound(sid)) == ([], None)


def test_unknown_sessions():
    v, _ = ws_vorda()
    e = q.VordaAsgiEngine(v)
    with pytest.raises(RuntimeError) as caught:
        e.ws_receive(99, "x")
    assert str(caught.value) == "unknown websocket session id 99"
    assert (e.ws_poll(99), e.ws_wait_outbound(99), e.ws_disconnect(99)) == ([], None, None)
    with pytest.raises(OverflowError):
        e.ws_poll(-1)
    with pytest.raises(OverflowError):
        e.ws_poll(2 ** 64)


def test_without_callbacks_there_are_no_frames():
    v = q.Vorda()
    v.register_websocket("/ws", None)
    e = q.VordaAsgiEngine(v)
    ok, sid, welcome = e.ws_connect(ws())
    assert (ok, welcome, e.ws_receive(sid, "x")) == (True, [], [])


def test_a_wait_ends_with_none_when_the_session_closes():
    v, b = ws_vorda()
    e = q.VordaAsgiEngine(v)
    _, sid, _ = e.ws_connect(ws())
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        waiting = pool.submit(e.ws_wait_outbound, sid)
        time.sleep(0.1)
        # The outbound half is checked out; the inbound one is free.
        assert e.ws_poll(sid) == [] and e.ws_receive(sid, "y") == ["echo:y"]
        e.ws_disconnect(sid)
        assert waiting.result(20) is None


def pumped(engine, sid, batches, loop_runs):
    """Starts the pump into a queue on a loop of its own thread."""
    loop = asyncio.new_event_loop()
    queue = asyncio.Queue()
    done = threading.Event()

    async def drain():
        while True:
            batch = await queue.get()
            batches.append(batch)
            if batch is None:
                done.set()
                return

    thread = threading.Thread(target=lambda: loop.run_until_complete(drain()), daemon=True)
    thread.start()
    loop_runs.append((loop, thread))
    engine.ws_start_outbound_pump(sid, loop, queue.put_nowait)
    return done


def test_the_pump_hands_batches_then_none_once():
    v, b = ws_vorda(on_connect=lambda cid, info: None)
    e = q.VordaAsgiEngine(v)
    _, sid, _ = e.ws_connect(ws())
    _, other, _ = e.ws_connect(ws())
    batches, runs = [], []
    done = pumped(e, sid, batches, runs)
    assert e.ws_poll(sid) == [] and e.ws_wait_outbound(sid) is None
    b.broadcast("x", "one")
    deadline = time.monotonic() + 20
    while not batches and time.monotonic() < deadline:
        time.sleep(0.01)
    e.ws_disconnect(sid)
    assert done.wait(20)
    runs[0][1].join(20)
    assert [f for batch in batches[:-1] for f in batch] == ["one"] and batches[-1] is None
    # The other session still gets its frames.
    assert e.ws_poll(other) == ["one"]
    runs[0][0].close()


def test_the_pump_of_an_unknown_session_hands_none_at_once():
    v, _ = ws_vorda()
    e = q.VordaAsgiEngine(v)
    batches, runs = [], []
    assert pumped(e, 7, batches, runs).wait(20)
    assert batches == [None]
    runs[0][1].join(20)
    runs[0][0].close()


def test_a_pump_on_a_closed_loop_ends_quietly():
    v, b = ws_vorda()
    e = q.VordaAsgiEngine(v)
    _, sid, _ = e.ws_connect(ws())
    loop = asyncio.new_event_loop()
    loop.close()
    e.ws_start_outbound_pump(sid, loop, lambda batch: None)
    b.broadcast("x", "after close")
    time.sleep(0.2)
    e.ws_disconnect(sid)
    # The engine answers on.
    _, sid2, _ = e.ws_connect(ws())
    assert e.ws_receive(sid2, "z") == ["echo:z"]


def test_concurrent_dispatches_run_side_by_side():
    v = q.Vorda()
    v.handler("slow", lambda d: time.sleep(0.2) or d)
    e = q.VordaAsgiEngine(v)
    start = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        outs = list(pool.map(lambda i: e.dispatch(http(path="/api/slow"), [request(b"{}")]), range(8)))
    elapsed = time.monotonic() - start
    assert all(o[0]["status"] == 200 for o in outs)
    assert elapsed < 0.6, elapsed


def test_a_thousand_sessions_leave_empty_tables():
    v, b = ws_vorda(on_disconnect=lambda cid, reason: None)
    e = q.VordaAsgiEngine(v)
    loop = asyncio.new_event_loop()
    ended = []
    thread = threading.Thread(target=loop.run_forever, daemon=True)
    thread.start()
    ids = []
    for _ in range(1000):
        ok, sid, _ = e.ws_connect(ws())
        assert ok
        ids.append(sid)
        e.ws_start_outbound_pump(sid, loop, ended.append)
    assert b.connection_count() == 1000
    for sid in ids:
        e.ws_disconnect(sid)
    deadline = time.monotonic() + 30
    while ended.count(None) < 1000 and time.monotonic() < deadline:
        time.sleep(0.02)
    loop.call_soon_threadsafe(loop.stop)
    thread.join(20)
    loop.close()
    assert ended.count(None) == 1000 and b.connection_count() == 0
    assert ids == list(range(1, 1001))
    for sid in ids[:10]:
        with pytest.raises(RuntimeError):
            e.ws_receive(sid, "x")


VALUES = [None, 0, -1, 70000, 2 ** 70, 1.5, "", "http", "websocket", "GET", "/", "/api/echo", b"", b"x",
          bytearray(b"y"), [], [(b"a", b"b")], [("a", "b")], [(b"a",)], ("h", 1), ("h", None), {}, object(),
          np.bool_(True), True, False]
SCOPE_KEYS = ["type", "method", "path", "http_version", "scheme", "root_path", "raw_path", "query_string",
              "headers", "client", "server"]
MESSAGE_KEYS = ["type", "body", "more_body"]


def test_fuzzed_scopes_and_messages_raise_only_typed_errors(engine):
    rng = random.Random(20261231)
    v, _ = ws_vorda()
    ws_engine = q.VordaAsgiEngine(v)
    for _ in range(1500):
        scope = {k: rng.choice(VALUES) for k in rng.sample(SCOPE_KEYS, rng.randint(0, len(SCOPE_KEYS)))}
        if rng.random() < 0.5:
            scope.update(type="http", method="GET")
        messages = [{k: rng.choice(VALUES + ["http.request", "http.disconnect"]) for k in
                     rng.sample(MESSAGE_KEYS, rng.randint(0, 3))} for _ in range(rng.randint(0, 3))]
        try:
            engine.dispatch(scope, messages)
        except (TypeError, ValueError, OverflowError, IndexError):
            pass
        except RuntimeError as e:
            # Only what the core refuses; never a failure of the binding.
            assert str(e).startswith("ASGI dispatch failed: "), e
        try:
            ok, sid, _ = ws_engine.ws_connect(scope)
            if ok:
                ws_engine.ws_disconnect(sid)
        except (TypeError, ValueError, OverflowError, IndexError):
            pass
    assert engine.dispatch(http(), [request(b"{}")])[0]["status"] == 200
