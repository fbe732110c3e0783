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

import aiohttp
import websockets

import bench_support as bs

ROUNDS = bs.rounds(5, "QUORVEL_BENCH_REPEATS")
REQUESTS = bs.rounds(1000, "QUORVEL_BENCH_CALLS")
MESSAGES = bs.rounds(300, "QUORVEL_BENCH_WS_CALLS")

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


def compare(title, ours_name, ours, peer_name, peer):
    for loop in (ours, peer):  # warm-up
        bs.timed(loop)
    times = dict(zip((ours_name, peer_name), bs.alternate(ours, peer, ROUNDS)))
    print(f"{title}, {ROUNDS} rounds, median [min-max]")
    medians = {}
    for name, ts in times.items():
        medians[name], lo, hi = bs.summary(ts)
        print(f"  {name:45s} {medians[name] * 1000:9.1f} ms [{lo * 1000:.1f}-{hi * 1000:.1f}]")
    print(f"  ratio {peer_name} / ours: {medians[peer_name] / medians[ours_name]:.2f}x (goal >= 2x)")


def bench_batch():
    server, port = bs.keepalive_server(b'{"ok": true, "n": 1}', 256)
    url = f"http://127.0.0.1:{port}/r"
    try:
        runtime, workflow = bs.one_node("HTTPBatchNode", {"max_concurrent": 50})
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
    server, port = bs.start_script(WS_SERVER)
    url = f"ws://127.0.0.1:{port}/"
    try:
        runtime, workflow = bs.one_node("WebSocketNode", {"url": url})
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
