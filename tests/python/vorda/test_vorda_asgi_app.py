"""VordaAsgiApp hosted by real ASGI servers, uvicorn 0.17.6 and hypercorn
0.13.2, each on 127.0.0.1: httpx drives routes and a streamed answer,
python3-websockets a WebSocket route (the welcome, an echo, another
client's broadcast but never its own, one on_disconnect per connection)."""
import asyncio
import json
import threading
import time

import httpx
import pytest
import websockets

from asgi_kit import hypercorn_served, uvicorn_served
from quorvel import _quorvel as q
from quorvel.vorda.asgi import VordaAsgiApp

SERVERS = {"uvicorn": uvicorn_served, "hypercorn": hypercorn_served}


def platform():
    v = q.Vorda()
    v.handler("echo", lambda d: d)
    v.register_sse("/three", lambda ctx: ["a", "b", "c"])
    seen = {"disconnects": []}
    lock = threading.Lock()

    def on_message(cid, text):
        if text.startswith("shout "):
            seen["broadcaster"].broadcast(cid, text[6:])
            return None
        return "echo:" + text

    def on_disconnect(cid, reason):
        with lock:
            seen["disconnects"].append((cid, reason))

    seen["broadcaster"] = v.register_websocket("/ws", on_message, on_connect=lambda cid, info: "welcome " + cid,
                                               on_disconnect=on_disconnect)
    return v, seen


@pytest.mark.parametrize("server", sorted(SERVERS))
def test_routes_and_a_streamed_answer(server):
    v, _ = platform()
    with SERVERS[server](VordaAsgiApp(v)) as port:
        with httpx.Client(base_url=f"http://127.0.0.1:{port}", timeout=30) as c:
            assert c.get("/health").status_code == 200
            r = c.post("/api/echo", json={"a": [1, None]})
            assert (r.status_code, r.json()) == (200, {"a": [1, None]})
            # A body sent in pieces reaches the handler whole.
            r = c.post("/api/echo", content=iter([b'{"k": ', b'"v"}']), headers={"content-type": "application/json"})
            assert (r.status_code, r.json()) == (200, {"k": "v"})
            assert c.get("/nowhere").status_code == 404
            with c.stream("GET", "/three") as s:
                assert s.status_code == 200
                text = b"".join(s.iter_bytes()).decode()
            assert [line for line in text.splitlines() if line] == ["data: a", "data: b", "data: c"]


@pytest.mark.parametrize("server", sorted(SERVERS))
def test_a_websocket_route(server):
    v, seen = platform()
    with SERVERS[server](VordaAsgiApp(v)) as port:
        url = f"ws://127.0.0.1:{port}/ws"

        async def go():
            async with websockets.connect(url, open_timeout=20) as a, websockets.connect(url, open_timeout=20) as b:
                welcome_a = await asyncio.wait_for(a.recv(), 20)
                welcome_b = await asyncio.wait_for(b.recv(), 20)
                await a.send("hi")
                echo = await asyncio.wait_for(a.recv(), 20)
                await b.send(b"shout all")  # bytes arrive as text
                heard = await asyncio.wait_for(a.recv(), 20)
                try:
                    own = await asyncio.wait_for(b.recv(), 0.5)
                except asyncio.TimeoutError:
                    own = None
                return welcome_a, welcome_b, echo, heard, own

        welcome_a, welcome_b, echo, heard, own = asyncio.run(go())
        assert welcome_a.startswith("welcome ") and welcome_b.startswith("welcome ") and welcome_a != welcome_b
        assert (echo, heard, own) == ("echo:hi", "all", None)
        deadline = time.monotonic() + 20
        while len(seen["disconnects"]) < 2 and time.monotonic() < deadline:
            time.sleep(0.02)
        cids = sorted(w[len("welcome "):] for w in (welcome_a, welcome_b))
        assert sorted(seen["disconnects"]) == [(c, "disconnected") for c in cids]
        # A connection leaves the broadcaster right after its on_disconnect.
        while seen["broadcaster"].connection_count() and time.monotonic() < deadline:
            time.sleep(0.01)
        assert seen["broadcaster"].connection_count() == 0
        async def unrouted():
            async with websockets.connect(f"ws://127.0.0.1:{port}/unrouted", open_timeout=20):
                pass
        with pytest.raises(websockets.exceptions.InvalidHandshake):
            asyncio.run(unrouted())


@pytest.mark.parametrize("server", sorted(SERVERS))
def test_lifespan_is_answered_by_the_wrapper(server):
    v, _ = platform()
    # Both servers run the lifespan protocol by default; a failure would stop them starting.
    with SERVERS[server](VordaAsgiApp(v)) as port:
        assert httpx.get(f"http://127.0.0.1:{port}/health", timeout=30).status_code == 200
