"""RateLimitedAPINode, HTTPBatchNode, WebhookNode, WebSocketNode and
WebScrapingNode over loopback: what goes on the wire, what comes back, and
the failures a workflow sees."""
import asyncio
import json
import os
import re
import socket
import struct
import subprocess
import sys
import threading
import time

import pytest

from net_kit import Reply
from http_support import fake  # noqa: F401 (a fixture)
from node_support import build, run
from http_support import failure_with_cause as failure

from quorvel import _quorvel as q

KIT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


# ---------------------------------------------------------------- rate limited

def test_rate_limited_sends_and_returns_text(fake):
    fake.script([Reply(503, '{"busy": true}', headers=[("X-Tag", "a"), ("X-Tag", "b")])])
    out = run("RateLimitedAPINode", {}, {"url": fake.url("/r"), "method": "patch", "body": {"k": 1},
                                         "headers": {"X-One": "1", "X-Skip": 5}})
    assert out["status_code"] == 503 and out["body"] == '{"busy": true}'  # never parsed
    assert out["headers"]["x-tag"] == "b"
    assert (out["rate_limited"], out["wait_time_ms"]) == (False, 0)
    r = fake.requests[0]
    assert r.method == "PATCH" and r.json() == {"k": 1}
    assert r.header("content-type") == "application/json" and r.header("x-one") == "1"
    assert r.header("x-skip") is None

    for body in (b"\x00\x01", [1, 2], 5):
        value = q.Bytes(body) if isinstance(body, bytes) and hasattr(q, "Bytes") else body
        run("RateLimitedAPINode", {}, {"url": fake.url("/b"), "method": "POST", "body": value})
        assert fake.requests[-1].body == b""


def test_rate_limited_method_and_send_failures(fake):
    text = failure(lambda: run("RateLimitedAPINode", {}, {"url": fake.url(), "method": "OPTIONS"}))
    assert "invalid input 'method': expected GET, POST, PUT, DELETE, PATCH, or HEAD, got OPTIONS" in text
    text = failure(lambda: run("RateLimitedAPINode", {}, {"url": fake.url(), "headers": {"X-Bad": "a\r\nInjected: 1"}}))
    assert "HTTP request failed: " in text
    assert fake.requests == []
    text = failure(lambda: run("RateLimitedAPINode", {}, {"url": "ftp://127.0.0.1/x"}))
    assert "HTTP request failed: " in text
    assert "missing required input: url" in failure(lambda: run("RateLimitedAPINode", {}, {"url": 5}))


def test_rate_limited_executions_of_one_node_share_the_limiter(fake):
    registry, workflow = build("RateLimitedAPINode", {"requests_per_second": 1, "burst_size": 2, "max_wait_ms": 0})
    runtime = q.Runtime(registry)

    def once(extra=None):
        return runtime.execute(workflow, {"url": fake.url("/s"), **(extra or {})})["results"]["n"]

    assert [once()["status_code"] for _ in range(2)] == [200, 200]
    refused = once()
    assert refused == {"status_code": 429, "body": "Rate limit exceeded", "headers": {}, "rate_limited": True,
                       "wait_time_ms": 0}
    assert len(fake.requests) == 2
    # Another quota has a limiter of its own; the same override shares it.
    assert once({"burst_size": 3})["status_code"] == 200
    # Waiting admits the request once the interval has passed (rate 5: 200 ms).
    fast = {"requests_per_second": 5, "burst_size": 1, "max_wait_ms": 2000}
    assert once(fast)["rate_limited"] is False
    waited = once(fast)
    assert waited["status_code"] == 200 and waited["rate_limited"] is True
    assert 100 <= waited["wait_time_ms"] <= 1500


# ---------------------------------------------------------------------- batch

def test_batch_results_in_order_and_per_request_errors(fake):
    fake.route("/missing", Reply(404, "gone"))
    fake.route("/json", Reply(200, {"v": 1}))
    requests = [
        {"id": "a", "url": fake.url("/json")},
        5,
        {"id": "b", "url": fake.url("/missing"), "method": "post", "body": {"x": 1}},
        {"id": "c"},
        {"id": "d", "url": fake.url("/json"), "method": "TRACE"},
        {"id": "e", "url": fake.url("/json"), "headers": {"bad name": "v"}},
        {"id": "f", "url": fake.url("/json"), "headers": {"X-Ok": "a\nb"}},
        {"url": f"http://127.0.0.1:{closed_port()}/"},
    ]
    out = run("HTTPBatchNode", {"max_concurrent": 3}, {"requests": requests})
    results = out["results"]
    assert [r["id"] for r in results] == ["a", "b", "c", "d", "e", "f", ""]
    assert results[0]["status_code"] == 200 and results[0]["body"] == {"v": 1}
    assert results[1]["status_code"] == 404 and results[1]["body"] == "gone"
    assert results[2]["error"] == "missing url"
    assert results[3]["error"] == "unsupported method: TRACE"
    assert results[4]["error"].startswith("invalid headers: invalid input 'headers'")
    assert results[5]["error"].startswith("invalid headers: ")
    assert results[6]["error"].startswith("request failed: ")
    assert all(isinstance(r["elapsed_ms"], int) for r in results)
    assert (out["success_count"], out["error_count"]) == (2, 5)
    posted = [r for r in fake.requests if r.method == "POST"][0]
    assert posted.json() == {"x": 1} and posted.header("content-type") == "application/json"

    assert run("HTTPBatchNode", {}, {"requests": []}) == {"results": [], "success_count": 0, "error_count": 0,
                                                           "total_elapsed_ms": 0}
    assert "missing required input: requests" in failure(lambda: run("HTTPBatchNode", {}, {}))
    assert "expected array of request objects, got non-array value" in failure(
        lambda: run("HTTPBatchNode", {}, {"requests": {"url": "x"}}))


@pytest.mark.parametrize("max_concurrent, bound", [(2, 2), (0, 1), (-5, 1), (2**62, 5)])
def test_batch_never_exceeds_its_permits(fake, max_concurrent, bound):
    fake.script([Reply(200, "slow", delay=0.15)])
    out = run("HTTPBatchNode", {"max_concurrent": max_concurrent},
              {"requests": [{"id": str(i), "url": fake.url(f"/{i}")} for i in range(5)]})
    assert out["success_count"] == 5
    assert fake.max_in_flight == bound
    if bound == 1:  # one permit: requests begin in list order
        assert [r.path for r in fake.requests] == [f"/{i}" for i in range(5)]


def test_batch_fail_fast_cancels_what_has_not_begun(fake):
    fake.route("/fail", Reply(raw_body=b""))  # the connection drops: a send failure
    fake.script([Reply(200, "ok", delay=0.3)])
    requests = [{"id": "0", "url": fake.url("/fail")}] + [{"id": str(i), "url": fake.url(f"/{i}")} for i in range(1, 6)]
    out = run("HTTPBatchNode", {"max_concurrent": 2, "error_mode": "FAIL_FAST"}, {"requests": requests})
    errors = [r.get("error") for r in out["results"]]
    assert errors[0].startswith("request failed: ")
    # Request 1 was under way and finishes; every later one is cancelled
    # because the failure raised the signal before a permit came free.
    assert errors[1] is None and out["results"][1]["status_code"] == 200
    assert errors[2:] == ["cancelled"] * 4
    assert all(r["elapsed_ms"] == 0 for r in out["results"][2:])
    assert len(fake.requests) == 2
    collect = run("HTTPBatchNode", {"max_concurrent": 2, "error_mode": "other"}, {"requests": requests})
    assert collect["error_count"] == 1 and collect["success_count"] == 5


def test_batch_of_1000_against_a_server_dropping_a_third(fake):
    # No reply keeps its connection: a drop on a kept-alive connection is
    # re-sent once by the transport (the server may never have read it), which
    # would make the count below depend on how connections were shared.
    close = [("Connection", "close")]
    fake.script([Reply(200, "a", headers=close), Reply(200, "b", headers=close), Reply(raw_body=b"")] * 334)
    requests = [{"id": str(i), "url": fake.url(f"/{i}")} for i in range(1000)]
    out = run("HTTPBatchNode", {"max_concurrent": 50}, {"requests": requests})
    assert [r["id"] for r in out["results"]] == [str(i) for i in range(1000)]
    assert out["success_count"] + out["error_count"] == 1000
    assert out["error_count"] == sum(1 for r in out["results"] if "error" in r)
    assert out["error_count"] == 333, len(fake.requests)  # every third reply drops; the node retries none
    assert len(fake.requests) == 1000


# -------------------------------------------------------------------- webhook

WEBHOOK_CHILD = r"""
import json, sys
from quorvel import _quorvel as q
config, inputs = json.loads(sys.argv[1]), json.loads(sys.argv[2])
registry = q.NodeRegistry()
b = q.WorkflowBuilder()
b.add_node("WebhookNode", "n", config)
wf = b.build(registry)
runtime = q.Runtime(registry)
for _ in range(int(sys.argv[3])):
    try:
        out = runtime.execute(wf, inputs)["results"]["n"]
    except Exception as e:
        out = {"error": str(e), "cause": str(e.__cause__)}
    print(json.dumps(out), flush=True)
"""


class Webhook:
    """A child process running WebhookNode executions; `port()` waits for the
    next "WebhookNode listening" event and gives its port."""

    def __init__(self, config=None, inputs=None, runs=1):
        env = {k: v for k, v in os.environ.items() if k in ("PATH", "PYTHONPATH", "LD_LIBRARY_PATH")}
        env["QUORVEL_LOG"] = "info"
        self.proc = subprocess.Popen([sys.executable, "-c", WEBHOOK_CHILD, json.dumps(config or {}),
                                      json.dumps(inputs or {}), str(runs)],
                                     env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.urls = []
        self._cv = threading.Condition()
        threading.Thread(target=self._read_log, daemon=True).start()

    def _read_log(self):
        for line in self.proc.stderr:
            m = re.search(r"WebhookNode listening.*listening_url=(\S+)", line)
            if m:
                with self._cv:
                    self.urls.append(m.group(1))
                    self._cv.notify_all()

    def port(self, n=0):
        with self._cv:
            assert self._cv.wait_for(lambda: len(self.urls) > n, timeout=30), "no listening event"
            return int(self.urls[n].split(":")[2].split("/")[0])

    def result(self):
        line = self.proc.stdout.readline()
        assert line, self.proc.stderr.read() if self.proc.poll() is not None else "no result"
        return json.loads(line)

    def close(self):
        self.proc.kill()
        self.proc.wait()


def exchange(port, data, read=True, timeout=10):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        if not read:
            return None
        s.shutdown(socket.SHUT_WR)
        chunks = []
        while True:
            b = s.recv(4096)
            if not b:
                return b"".join(chunks)
            chunks.append(b)


def test_webhook_answers_wrong_paths_and_methods_then_returns_the_request():
    hook = Webhook()
    try:
        port = hook.port()
        assert exchange(port, b"GET /webhook HTTP/1.1\r\n\r\n") == b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n"
        assert exchange(port, b"POST /other HTTP/1.1\r\n\r\n") == b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"
        # Silence does not hold the listener, and a body arriving in pieces
        # is read whole.
        with socket.create_connection(("127.0.0.1", port)), socket.create_connection(("127.0.0.1", port)) as s:
            body = b'{"k": [1, 2]}'
            s.sendall(b"post /webhook?a=1&b&&c=&a=2 HTTP/1.1\r\n X-Sig : abc \r\nContent-Length: %d\r\n\r\n" % len(body))
            time.sleep(0.2)
            s.sendall(body)
            assert s.recv(100) == b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
        out = hook.result()
        assert out == {"method": "post", "path": "/webhook", "headers": {"x-sig": "abc", "content-length": "13"},
                       "body": {"k": [1, 2]}, "query_params": {"a": "2", "b": "", "c": ""},
                       "listening_url": f"http://127.0.0.1:{port}/webhook"}
    finally:
        hook.close()


REPLY_400 = b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"
REPLY_200 = b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"


def test_webhook_start_false_and_timeout():
    assert run("WebhookNode", {}, {"start": False}) == {"listening_url": ""}
    hook = Webhook({"timeout_ms": 200, "allowed_methods": [1, 2]})
    try:
        port = hook.port(0)
        assert exchange(port, b"POST /webhook HTTP/1.1\r\n\r\n").startswith(b"HTTP/1.1 405")
        out = hook.result()
        assert "node execution timed out after 200ms" in out["error"] + out["cause"]
    finally:
        hook.close()


def reset_after(port, data):
    """Sends `data`, then ends the connection with a reset."""
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(data)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


def test_webhook_malformed_requests_get_400_and_the_wait_goes_on():
    # Any peer can reach the listener: nothing one sends may end the wait
    # of the execution for the legitimate caller.
    hook = Webhook({"timeout_ms": 30000})
    try:
        port = hook.port()
        for garbage in [b"GARBAGE\r\n\r\n", b"POST\r\n\r\n", b"\r\n\r\n", b"\xff\xfe GARBAGE\r\n\r\n",
                        b"POST /webhook HTTP/1.1\r\n\r\n\xff", b"POST /webhook HTTP/1.1\r\nX: \xc3\r\n\r\n"]:
            assert exchange(port, garbage) == REPLY_400, garbage
        reset_after(port, b"POST /webhook HTTP/1.1\r\nContent-Le")
        reset_after(port, b"POST /webhook HTTP/1.1\r\nContent-Length: 10\r\n\r\n{")
        exchange(port, b"", read=True)  # connects and closes without a byte
        reply = exchange(port, b"POST /webhook HTTP/1.1\r\nContent-Length: 7\r\n\r\n{\"a\":1}")
        assert reply == REPLY_200
        assert hook.result()["body"] == {"a": 1}
    finally:
        hook.close()


def test_webhook_slow_clients_are_cut_by_the_connection_deadline():
    # Enough connections to fill every serving slot, each trickling a byte
    # a second: without a deadline per connection they hold the listener
    # for the whole wait and the legitimate POST is never read.
    hook = Webhook({"timeout_ms": 60000})
    stop = threading.Event()
    slow = []
    try:
        port = hook.port()
        slow = [socket.create_connection(("127.0.0.1", port), timeout=10) for _ in range(256)]

        def trickle():
            while not stop.wait(1.0):
                for s in slow:
                    try:
                        s.send(b"P")
                    except OSError:
                        pass

        threading.Thread(target=trickle, daemon=True).start()
        time.sleep(0.5)  # the slow ones are accepted first
        reply = exchange(port, b"POST /webhook HTTP/1.1\r\nContent-Length: 1\r\n\r\n5", timeout=45)
        assert reply == REPLY_200
        assert hook.result()["body"] == 5
        stop.set()
        # Every slow connection was closed by the listener, with no reply.
        for s in slow:
            s.settimeout(10)
            try:
                assert s.recv(100) == b""
            except ConnectionResetError:
                pass
    finally:
        stop.set()
        for s in slow:
            s.close()
        hook.close()


def listening_addresses(pid, port):
    """The local addresses (hex, as /proc shows them) `pid` listens on at `port`."""
    found = []
    for table in ("tcp", "tcp6"):
        with open(f"/proc/{pid}/net/{table}") as f:
            for line in f.readlines()[1:]:
                local, state = line.split()[1], line.split()[3]
                address, hex_port = local.split(":")
                if state == "0A" and int(hex_port, 16) == port:
                    found.append(address)
    return found


@pytest.mark.parametrize("config, url_host, bound", [
    ({}, "127.0.0.1", ["0100007F"]),
    ({"host": "127.0.0.1"}, "127.0.0.1", ["0100007F"]),
    ({"host": "0.0.0.0"}, "0.0.0.0", ["00000000"]),
])
def test_webhook_binds_loopback_unless_told_otherwise(config, url_host, bound):
    hook = Webhook({**config, "timeout_ms": 30000})
    try:
        port = hook.port()
        assert hook.urls[0] == f"http://{url_host}:{port}/webhook"
        assert listening_addresses(hook.proc.pid, port) == bound
        assert exchange(port, b"POST /webhook HTTP/1.1\r\n\r\n") == REPLY_200
        assert hook.result()["listening_url"] == hook.urls[0]
    finally:
        hook.close()


@pytest.mark.parametrize("host", ["example.com", "localhost", "127.0.0.1:80", "", "999.1.1.1"])
def test_webhook_host_must_be_an_address(host):
    registry = q.NodeRegistry()
    b = q.WorkflowBuilder()
    b.add_node("WebhookNode", "n", {"host": host})
    with pytest.raises(RuntimeError) as e:
        b.build(registry)
    assert str(e.value.__cause__) == f"invalid input 'host': expected an IPv4 or IPv6 address, got {host}"


def test_webhook_1000_executions_behind_idle_connections_leak_nothing():
    runs = 1000
    hook = Webhook({"timeout_ms": 20000}, runs=runs)
    try:
        fds = None
        for n in range(runs):
            port = hook.port(n)
            idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(20)]
            try:
                reply = exchange(port, b"POST /webhook HTTP/1.1\r\nContent-Length: 1\r\n\r\n7")
                assert reply == b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", n
                assert hook.result()["body"] == 7
            finally:
                for s in idle:
                    s.close()
            if n == 10:
                fds = len(os.listdir(f"/proc/{hook.proc.pid}/fd"))
        time.sleep(0.2)
        assert len(os.listdir(f"/proc/{hook.proc.pid}/fd")) <= fds + 2
    finally:
        hook.close()


# ------------------------------------------------------------------ websocket

class WsServer:
    """python3-websockets on 127.0.0.1: echoes, closes with 1000 "bye" on
    /bye, stays silent on /silent, and records what it received."""

    def __init__(self):
        import websockets

        self.received = []
        self.loop = asyncio.new_event_loop()
        ready = threading.Event()

        async def handler(ws, path=None):
            path = path or ws.path
            if path == "/bye":
                await ws.close(1000, "bye")
                return
            if path == "/silent":
                await ws.wait_closed()
                return
            async for message in ws:
                self.received.append(message)
                await ws.send(message)

        async def main():
            self.server = await websockets.serve(handler, "127.0.0.1", 0)
            self.port = self.server.sockets[0].getsockname()[1]
            ready.set()

        self.thread = threading.Thread(target=lambda: (self.loop.run_until_complete(main()), self.loop.run_forever()),
                                       daemon=True)
        self.thread.start()
        ready.wait(10)

    def url(self, path="/"):
        return f"ws://127.0.0.1:{self.port}{path}"

    def close(self):
        async def stop():
            self.server.close()
            await self.server.wait_closed()

        asyncio.run_coroutine_threadsafe(stop(), self.loop).result(10)
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(5)


@pytest.fixture
def ws_server():
    server = WsServer()
    yield server
    server.close()


def ws(config, inputs):
    return run("WebSocketNode", config, inputs)


def test_websocket_actions(ws_server):
    out = ws({"url": ws_server.url()}, {"action": "send_and_receive", "message": {"a": 1}})
    assert out == {"status": "received", "message": {"a": 1}}
    assert ws_server.received[-1] == '{"a":1}'
    assert ws({"url": ws_server.url()}, {"action": "Send_And_Receive", "message": "plain"})["message"] == "plain"
    assert ws({"url": ws_server.url()}, {"action": "send_and_receive", "message": "42"})["message"] == 42
    assert ws({"url": ws_server.url()}, {"action": "send_and_receive", "message": None})["message"] is None
    assert ws_server.received[-1] == "null"
    assert ws({"url": ws_server.url()}, {"action": "SEND", "message": 5}) == {"status": "sent"}
    assert ws({"url": ws_server.url()}, {"action": "connect"}) == {"status": "connected"}
    assert ws({"url": ws_server.url("/bye")}, {"action": "receive"}) == {"status": "received", "message": "close: 1000 bye"}
    dead = f"ws://user:pw@127.0.0.1:{closed_port()}/"
    assert ws({"url": dead}, {"action": "close"}) == {"status": "disconnected"}
    text = failure(lambda: ws({"url": dead}, {"action": "connect"}))
    assert "WebSocket connection to ws://***@127.0.0.1:" in text and "pw" not in text
    assert "WebSocket connection failed: " in failure(lambda: ws({"url": dead}, {"action": "receive"}))
    assert "WebSocket connection failed: " in failure(lambda: ws({"url": "http://127.0.0.1/"}, {"action": "receive"}))


def test_websocket_input_failures_and_timeouts(ws_server):
    assert "missing required input: action" in failure(lambda: ws({"url": ws_server.url()}, {"action": 3}))
    assert "expected one of: connect, send, receive, close, send_and_receive, got ping" in failure(
        lambda: ws({"url": ws_server.url()}, {"action": "PING"}))
    assert "missing required input: message" in failure(lambda: ws({"url": ws_server.url()}, {"action": "send"}))
    assert "missing required input: url" in failure(lambda: ws({}, {"action": "close"}))
    text = failure(lambda: ws({"url": ws_server.url("/silent"), "message_timeout_ms": 300}, {"action": "receive"}))
    assert "node execution timed out after 300ms" in text


# ------------------------------------------------------------------- scraping

LIST = '<ul><li class="x">a</li><li class="x">b <b>c</b></li></ul>'


def test_scraping_inline_html():
    out = run("WebScrapingNode", {}, {"html": LIST, "selector": "li.x", "url": "http://127.0.0.1:1/never"})
    assert out == {"results": ["a", "b c"], "count": 2, "success": True}
    assert run("WebScrapingNode", {}, {"html": LIST, "selector": "li.x", "extract": "html"})["results"] == ["a", "b <b>c</b>"]
    assert run("WebScrapingNode", {}, {"html": LIST, "selector": "li", "limit": 1})["count"] == 1
    assert run("WebScrapingNode", {}, {"html": LIST, "selector": "li", "limit": -1})["count"] == 2
    bad = run("WebScrapingNode", {}, {"html": LIST, "selector": "!!!"})
    assert bad["success"] is False and bad["results"] == [] and bad["count"] == 0
    assert bad["error"].startswith("Invalid CSS selector: ")
    assert "missing required input: selector" in failure(lambda: run("WebScrapingNode", {}, {"html": LIST}))
    assert "missing required input: url or html" in failure(lambda: run("WebScrapingNode", {}, {"selector": "p"}))


def test_scraping_fetches(fake):
    fake.route("/page", Reply(200, "<p>one</p><p>two</p>", content_type="text/html"))
    fake.route("/gone", Reply(404, "<p>not this</p>"))
    fake.route("/odd", Reply(599, "<p>x</p>"))
    out = run("WebScrapingNode", {}, {"url": fake.url("/page"), "selector": "p"})
    assert out["results"] == ["one", "two"]
    assert fake.requests[0].header("user-agent") == "quorvel-scraper/0.1"
    out = run("WebScrapingNode", {}, {"url": fake.url("/gone"), "selector": "p"})
    assert out == {"results": [], "count": 0, "success": False, "error": f"HTTP 404 Not Found from {fake.url('/gone')}"}
    assert run("WebScrapingNode", {}, {"url": fake.url("/odd"), "selector": "p"})["error"] == (
        f"HTTP 599 <unknown status code> from {fake.url('/odd')}")
    bad = run("WebScrapingNode", {}, {"url": fake.url("/page"), "selector": "!!!"})
    assert bad["error"].startswith("Invalid CSS selector: ") and len(fake.requests) == 4  # fetched first
    down = run("WebScrapingNode", {}, {"url": f"http://127.0.0.1:{closed_port()}/", "selector": "p"})
    assert down["error"].startswith("HTTP request failed: ")
