"""HTTPBatchNode and WebSocketNode from Python beside asyncio peers.

- batch: one HTTPBatchNode execution of 1,000 GETs at max_concurrent 50
  beside asyncio.gather of aiohttp GETs under a 50-slot semaphore (one
  ClientSession), against the same loopback keep-alive responder in a
  process of its own;
- websocket: N WebSocketNode send_and_receive executions (each opens its
  own connection, as the node is stateless) beside a python3-websockets
  loop doing connect, send, receive per message, against one echo server
  in a process of its own.

Goals: ours at least 2x faster in both. Each of ROUNDS rounds times both
sides in turn; the median of the round times is reported with the spread
(lowest-highest) and the ratio of the medians.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_http_more_nodes.py
"""
import asyncio
import os
import statistics
import subprocess
import sys
import time

import aiohttp
import websockets
from quorvel import _quorvel as q

ROUNDS = int(os.environ.get("QUORVEL_BENCH_REPEATS", "5"))
REQUESTS = int(os.environ.get("QUORVEL_BENCH_CALLS", "1000"))
MESSAGES = int(os.environ.get("QUORVEL_BENCH_WS_CALLS", "300"))

HTTP_SERVER = r"""
import socket, threading
body = b'{"ok": true, "n": 1}'
response = (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body)) + body

def serve(conn):
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    buf = b""
    with conn:
        while True:
            while b"\r\n\r\n" not in buf:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                buf += chunk
            _, buf = buf.split(b"\r\n\r\n", 1)
            conn.sendall(response)

listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(256)
print(listener.getsockname()[1], flush=True)
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
"""

WS_SERVER = r"""
import asyncio, websockets

async def echo(ws, path=None):
    async for m in ws:
        await ws.send(m)

async def main():
    server = await websockets.serve(echo, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    await asyncio.Future()

asyncio.run(main())
"""


def start(script):
    proc = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE)
    return proc, int(proc.stdout.readline())


def timed(loop):
    start_at = time.perf_counter()
    loop()
    return time.perf_counter() - start_at


def compare(title, ours_name, ours, peer_name, peer):
    for loop in (ours, peer):  # warm-up
        timed(loop)
    times = {ours_name: [], peer_name: []}
    for _ in range(ROUNDS):
        times[ours_name].append(timed(ours))
        times[peer_name].append(timed(peer))
    print(f"{title}, {ROUNDS} rounds, median [min-max]")
    medians = {}
    for name, ts in times.items():
        medians[name] = statistics.median(ts)
        print(f"  {name:45s} {medians[name] * 1000:9.1f} ms [{min(ts) * 1000:.1f}-{max(ts) * 1000:.1f}]")
    print(f"  ratio {peer_name} / ours: {medians[peer_name] / medians[ours_name]:.2f}x (goal >= 2x)")


def bench_batch():
    server, port = start(HTTP_SERVER)
    url = f"http://127.0.0.1:{port}/r"
    try:
        registry = q.NodeRegistry()
        b = q.WorkflowBuilder()
        b.add_node("HTTPBatchNode", "n", {"max_concurrent": 50})
        workflow = b.build(registry)
        runtime = q.Runtime(registry)
        inputs = {"requests": [{"id": str(i), "url": url} for i in range(REQUESTS)]}

        def ours():
            out = runtime.execute(workflow, inputs)["results"]["n"]
            assert out["success_count"] == REQUESTS

        async def gather():
            sem = asyncio.Semaphore(50)
            async with aiohttp.ClientSession() as session:
                async def one(i):
                    async with sem:
                        async with session.get(url) as r:
                            return i, r.status, await r.json()

                results = await asyncio.gather(*(one(i) for i in range(REQUESTS)))
            assert all(status == 200 for _, status, _ in results)

        compare(f"{REQUESTS} GETs, 50 at a time, loopback keep-alive", "HTTPBatchNode (Runtime.execute)", ours,
                "aiohttp + asyncio.gather, 50-slot semaphore", lambda: asyncio.run(gather()))
    finally:
        server.kill()
        server.wait()


def bench_websocket():
    server, port = start(WS_SERVER)
    url = f"ws://127.0.0.1:{port}/"
    try:
        registry = q.NodeRegistry()
        b = q.WorkflowBuilder()
        b.add_node("WebSocketNode", "n", {"url": url})
        workflow = b.build(registry)
        runtime = q.Runtime(registry)
        inputs = {"action": "send_and_receive", "message": {"a": 1}}

        def ours():
            for _ in range(MESSAGES):
                out = runtime.execute(workflow, inputs)["results"]["n"]
            assert out["message"] == {"a": 1}

        async def loop():
            for _ in range(MESSAGES):
                async with websockets.connect(url) as ws:
                    await ws.send('{"a":1}')
                    out = await ws.recv()
            assert out == '{"a":1}'

        compare(f"{MESSAGES} send_and_receive exchanges, a connection each", "WebSocketNode (Runtime.execute)", ours,
                "websockets connect/send/recv", lambda: asyncio.run(loop()))
    finally:
        server.kill()
        server.wait()


if __name__ == "__main__":
    bench_batch()
    bench_websocket()
