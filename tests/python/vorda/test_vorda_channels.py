"""The WebSocket and user SSE channels and the lifecycle's drain, through the
fixture served by the platform's own lifecycle, with third-party clients:
python3-websockets, httpx and wrk."""
import asyncio
import http.client
import re
import signal
import subprocess
import threading
import time

import httpx
import pytest
import websockets

from vorda_kit import FIXTURE, Platform

CHANNELS = {"threads": 2, "websockets": [{"path": "/ws/chat"}, {"path": "/ws/other"}],
            "sse": [{"path": "/ticks", "count": 3, "gap_ms": 5}, {"path": "/forever", "count": 0, "gap_ms": 50}]}


@pytest.fixture(scope="module")
def platform():
    p = Platform(CHANNELS)
    yield p
    p.stop()


def test_websocket_chat_with_a_third_party_client(platform):
    async def scenario():
        url = f"ws://127.0.0.1:{platform.port}"
        async with websockets.connect(url + "/ws/chat") as a, websockets.connect(url + "/ws/chat") as b, \
                websockets.connect(url + "/ws/other") as elsewhere:
            a_id = (await a.recv()).removeprefix("welcome ")
            b_id = (await b.recv()).removeprefix("welcome ")
            await elsewhere.recv()
            assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", a_id)
            await a.send("shout hello")
            assert await a.recv() == "sent 2"
            assert await b.recv() == "hello"
            await a.send("after")
            assert await a.recv() == "echo after"  # its own broadcast never came back
            await elsewhere.send("x")
            assert await elsewhere.recv() == "echo x"  # nothing of the chat route
            await b.send(f"to {a_id} direct")
            assert await b.recv() == "ok"
            assert await a.recv() == "direct"
            await a.send(b"\x00binary")  # calls nothing
            await a.send("ping")
            assert await a.recv() == "echo ping"
            await a.close()
            deadline = time.monotonic() + 10
            while True:
                await b.send(f"to {a_id} late")
                reply = await b.recv()
                if reply != "ok" or time.monotonic() > deadline:
                    break
                await asyncio.sleep(0.02)
            assert reply in (f"connection_id not found in registry: {a_id}", f"connection channel closed: {a_id}")
            if reply.startswith("connection channel closed"):
                await asyncio.sleep(0.2)
                await b.send(f"to {a_id} later")
                assert await b.recv() == f"connection_id not found in registry: {a_id}"
    asyncio.run(scenario())


def test_a_websocket_upgrade_that_is_not_one_is_refused(platform):
    status, _, _ = platform.request("GET", "/ws/chat")
    assert status == 400


def test_sse_bytes_as_a_client_reads_them(platform):
    headers = {"x-correlation-id": "c1", "x-request-id": "r1", "last-event-id": "41"}
    with httpx.stream("GET", platform.url("/ticks"), headers=headers, timeout=10) as r:
        assert r.status_code == 200
        assert r.headers["content-type"] == "text/event-stream"
        assert r.headers["cache-control"] == "no-cache"
        assert r.headers["x-accel-buffering"] == "no"
        body = b"".join(r.iter_raw())
    assert body == b"".join(f"id: {n}\ndata: tick {n} last=41 cid=c1\n\n".encode() for n in (42, 43, 44))


def test_sse_correlation_falls_back_past_an_unreadable_value(platform):
    with httpx.stream("GET", platform.url("/ticks"), headers={"x-correlation-id": b"bad\x80", "x-request-id": "r9"},
                      timeout=10) as r:
        body = b"".join(r.iter_raw())
    assert body.startswith(b"id: 1\ndata: tick 1 last=none cid=r9\n\n")


def test_an_endless_sse_stream_keeps_going_until_the_client_leaves(platform):
    with httpx.stream("GET", platform.url("/forever"), timeout=10) as r:
        got = b""
        for chunk in r.iter_raw():
            got += chunk
            if got.count(b"\n\n") >= 3:
                break
    assert got.startswith(b"id: 1\ndata: tick 1 last=none cid=")


def test_an_sse_route_on_the_platforms_own_stream_fails_the_build():
    p = subprocess.run([FIXTURE, '{"sse": [{"path": "/events/stream"}]}'], capture_output=True, text=True,
                       timeout=30)
    assert p.returncode == 2
    assert "/events/stream" in p.stderr


def _wrk(port, seconds, connections=32):
    return subprocess.Popen(["wrk", "-t2", f"-c{connections}", f"-d{seconds}s", f"http://127.0.0.1:{port}/"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def _checker(port, stop, outcomes):
    """Keep-alive requests until `stop`; every response read must be whole."""
    while not stop.is_set():
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        try:
            while not stop.is_set():
                conn.request("GET", "/")
                r = conn.getresponse()
                body = r.read()  # raises IncompleteRead on a cut body
                outcomes.append(("ok" if r.status == 200 and len(body) == int(r.getheader("content-length")) else
                                 "bad", r.status))
        except http.client.IncompleteRead:
            outcomes.append(("cut", 0))
        except (ConnectionError, http.client.RemoteDisconnected, OSError):
            pass  # refused or closed between responses: nothing was cut
        finally:
            conn.close()
        time.sleep(0.001)


def test_sigterm_under_full_load_drains_every_response_and_exits_in_budget():
    p = Platform({"threads": 2, "drain_ms": 2000})
    load = _wrk(p.port, 6)
    stop, outcomes = threading.Event(), []
    checkers = [threading.Thread(target=_checker, args=(p.port, stop, outcomes)) for _ in range(4)]
    for t in checkers:
        t.start()
    time.sleep(1.5)
    signalled = time.monotonic()
    p.proc.send_signal(signal.SIGTERM)
    code = p.proc.wait(timeout=30)
    took = time.monotonic() - signalled
    out = p.proc.stdout.read()
    stop.set()
    for t in checkers:
        t.join()
    load.wait(timeout=30)
    assert code == 0
    assert took < 2 + 1, took
    assert "DRAINED all" in out
    assert outcomes and all(kind == "ok" for kind, _ in outcomes), [o for o in outcomes if o[0] != "ok"][:5]


def test_a_thirty_second_soak_loses_nothing():
    p = Platform({"threads": 2})
    try:
        report = _wrk(p.port, 30, connections=64).communicate(timeout=90)[0]
    finally:
        out = p.stop()
    assert "DRAINED all" in out
    done = re.search(r"(\d+) requests in", report)
    assert done and int(done.group(1)) > 0, report
    assert "Socket errors" not in report, report
    assert "Non-2xx" not in report, report
