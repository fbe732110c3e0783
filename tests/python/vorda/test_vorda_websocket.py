"""WebSocket routes with Python callbacks, served and driven by
python3-websockets: what each callback receives and answers, raising
callbacks that keep their connections, the route's broadcaster counting its
connections, and the WsBroadcaster and WsMessage classes."""
import asyncio
import json
import threading
import time

import pytest
import websockets

from log_support import events_of, run_logged
from quorvel import _quorvel as q
from serve_kit import SERVE_PRELUDE, bound, served


def drive(port, path, steps, headers=None):
    """Runs `steps(ws)` on a connection to `path`; gives its result."""
    async def go():
        async with websockets.connect(f"ws://127.0.0.1:{port}{path}", extra_headers=headers or {},
                                      open_timeout=20) as ws:
            return await steps(ws)
    return asyncio.run(go())


async def recv_or_none(ws, timeout=0.5):
    try:
        return await asyncio.wait_for(ws.recv(), timeout)
    except asyncio.TimeoutError:
        return None


@pytest.mark.parametrize("answer, reply", [
    (lambda cid, m: "echo:" + m, "echo:hi"),
    (lambda cid, m: None, None),
    (lambda cid, m: 42, None),
    (lambda cid, m: b"bytes", None),
])
def test_on_message_answers_only_a_str(answer, reply):
    v, port = bound()
    v.register_websocket("/ws", answer)
    with served(v, port):
        async def steps(ws):
            await ws.send("hi")
            first = await recv_or_none(ws)
            await ws.send("again")  # the connection is still open
            return first, await recv_or_none(ws)
        first, second = drive(port, "/ws", steps)
    assert first == reply
    assert (second is None) == (reply is None)


def test_on_connect_and_on_disconnect_see_the_connection():
    v, port = bound()
    seen = []
    done = threading.Event()

    def on_connect(cid, info):
        seen.append(("connect", cid, info))
        return "welcome " + cid

    def on_disconnect(cid, status):
        seen.append(("disconnect", cid, status))
        done.set()

    b = v.register_websocket("/ws", lambda cid, m: None, on_connect=on_connect, on_disconnect=on_disconnect)
    counts = []
    with served(v, port):
        async def steps(ws):
            welcome = await ws.recv()
            counts.append(b.connection_count())
            return welcome
        welcome = drive(port, "/ws", steps, {"Origin": "http://app.example", "X-Custom": "1"})
        assert done.wait(20)
        # The connection leaves the broadcaster right after on_disconnect.
        deadline = time.monotonic() + 20
        while b.connection_count() and time.monotonic() < deadline:
            time.sleep(0.01)
        counts.append(b.connection_count())
    (kind, cid, info), (kind2, cid2, status) = seen
    assert (kind, kind2, cid2, status) == ("connect", "disconnect", cid, "disconnected")
    assert welcome == "welcome " + cid
    assert list(info) == ["origin", "host", "user_agent", "headers"]
    assert info["origin"] == "http://app.example" and info["host"] == f"127.0.0.1:{bound_port(info)}"
    assert info["user_agent"].startswith("Python/") or "websockets" in info["user_agent"]
    names = list(info["headers"])
    assert names == sorted(names) and all(n == n.lower() for n in names)
    assert info["headers"]["x-custom"] == "1"
    assert counts == [1, 0]


def bound_port(info):
    return int(info["host"].rsplit(":", 1)[1])


def test_on_connect_without_origin_sees_none():
    v, port = bound()
    infos = []
    v.register_websocket("/ws", lambda cid, m: m, on_connect=lambda cid, info: infos.append(info))

    async def steps(ws):
        await ws.send("ping")
        return await ws.recv()
    with served(v, port):
        assert drive(port, "/ws", steps) == "ping"
    assert infos[0]["origin"] is None


def test_raising_callbacks_are_logged_and_keep_the_connection():
    body = SERVE_PRELUDE + """
import asyncio, websockets
def on_message(cid, m):
    if m == "ok":
        return "fine"
    raise ValueError("bad " + m)
def on_connect(cid, info):
    raise KeyError("nope")
def on_disconnect(cid, status):
    raise RuntimeError("gone")
async def never(cid, m):
    return "never"
v, port = bound()
v.register_websocket("/ws", on_message, on_connect=on_connect, on_disconnect=on_disconnect)
v.register_websocket("/async", never)
async def go():
    async with websockets.connect(f"ws://127.0.0.1:{port}/ws") as ws:
        for i in range(3):
            await ws.send(f"m{i}")
        await ws.send("ok")
        print(await ws.recv(), flush=True)
    async with websockets.connect(f"ws://127.0.0.1:{port}/async") as ws:
        await ws.send("x")
        try:
            print(await asyncio.wait_for(ws.recv(), 0.5))
        except asyncio.TimeoutError:
            print("no answer", flush=True)
import time
with served(v, port):
    asyncio.run(go())
    time.sleep(0.5)
"""
    out, lines = run_logged(body, level="warn")
    assert out.split("\n")[:2] == ["fine", "no answer"]
    ours = events_of(lines, "_quorvel::vorda")
    assert ours[0] == "WARN _quorvel::vorda: WebSocket on_connect handler raised an exception error=KeyError: 'nope'"
    assert ours[1:4] == [f"WARN _quorvel::vorda: WebSocket on_message handler raised an exception "
                         f"error=ValueError: bad m{i}" for i in range(3)]
    assert ours[4] == ("WARN _quorvel::vorda: WebSocket on_disconnect handler raised an exception "
                       "error=RuntimeError: gone")
    assert len(ours) == 5  # the coroutine answer is dropped without a word


@pytest.mark.serial
def test_callbacks_raising_under_load_keep_every_connection():
    v, port = bound()
    raised = []
    lock = threading.Lock()

    def on_message(cid, m):
        with lock:
            raised.append(m)
        raise ValueError(m)

    b = v.register_websocket("/ws", on_message)
    clients, messages = 50, 40

    async def client(i):
        async with websockets.connect(f"ws://127.0.0.1:{port}/ws", open_timeout=30) as ws:
            for n in range(messages):
                await ws.send(f"{i}-{n}")
            await asyncio.sleep(0.2)
            await ws.ping()
            return ws.state.name

    async def all_clients():
        return await asyncio.gather(*(client(i) for i in range(clients)))

    with served(v, port):
        states = asyncio.run(all_clients())
    assert states == ["OPEN"] * clients
    assert sorted(raised) == sorted(f"{i}-{n}" for i in range(clients) for n in range(messages))
    deadline = time.monotonic() + 20
    while b.connection_count() and time.monotonic() < deadline:
        time.sleep(0.01)
    assert b.connection_count() == 0


# --- the classes ---------------------------------------------------------------

@pytest.mark.parametrize("sender, content, shown", [
    ("conn-1", "hello", "WsMessage(sender=conn-1, content=hello)"),
    ("a", "x" * 50, "WsMessage(sender=a, content=" + "x" * 50 + ")"),
    ("a", "x" * 51, "WsMessage(sender=a, content=" + "x" * 50 + "...)"),
    ("a", "x" * 49 + "é!", "WsMessage(sender=a, content=" + "x" * 49 + "...)"),  # é is bytes 50-51
    ("", "", "WsMessage(sender=, content=)"),
    ('q"', "a\nb", 'WsMessage(sender=q", content=a\nb)'),
])
def test_ws_message(sender, content, shown):
    m = q.WsMessage(sender, content)
    assert (m.sender_id, m.content, repr(m)) == (sender, content, shown)
    with pytest.raises(AttributeError):
        m.content = "x"
    assert q.WsMessage(sender_id=sender, content=content).content == content
    assert m != q.WsMessage(sender, content) and bool(m)


@pytest.mark.parametrize("args, error, note", [
    ((1, "x"), TypeError, "sender_id"),
    (("x", None), TypeError, "content"),
    (("x",), TypeError, None),
])
def test_ws_message_refuses(args, error, note):
    with pytest.raises(error) as e:
        q.WsMessage(*args)
    if note:
        assert any(note in n for n in getattr(e.value, "__notes__", []))


@pytest.mark.parametrize("kwargs, error", [
    ({}, None),
    ({"capacity": 1}, None),
    ({"capacity": 0}, ValueError),
    ({"capacity": -1}, OverflowError),
    ({"capacity": 1.5}, TypeError),
    ({"capacity": (1 << 24) + 1}, ValueError),
])
def test_ws_broadcaster(kwargs, error):
    if error:
        with pytest.raises(error):
            q.WsBroadcaster(**kwargs)
        return
    b = q.WsBroadcaster(**kwargs)
    assert b.connection_count() == 0 and repr(b) == "WsBroadcaster(connections=0)"
    assert q.WsBroadcaster.__doc__.splitlines()[-3:] == [
        "WebSocket message broadcaster.", "", "Tracks active connections and broadcasts messages to all connected clients."]
    assert q.WsBroadcaster.connection_count.__doc__.endswith("Returns the number of active WebSocket connections.")


def test_ws_message_docs():
    assert q.WsMessage.__doc__.endswith("A WebSocket message wrapper with sender metadata.")
    assert q.WsMessage.sender_id.__doc__ == "The sender's connection ID."
    assert q.WsMessage.content.__doc__ == "The message content."
