"""The platform's WebSocket broadcast and user SSE route against Python
peers, alternating rounds, each side's rate, the ratio and the spread.

- broadcast: 1,000 WebSocket clients (8 client processes on
  python3-websockets 10.4) on the fixture's chat route (tests/cpp/vorda/
  fixture, served by the platform's lifecycle, 2 threads); one more client
  sends "shout <1 KB>" 200 times and every other client must receive all
  200; beside a python3-websockets 10.4 server doing the same with
  websockets.broadcast. Messages/s = deliveries / seconds from the first
  shout to the last delivery. Goal: 3x.
- sse: 100,000 events of a user SSE route to one client reading raw bytes,
  beside FastAPI 0.92 StreamingResponse on one uvicorn 0.17.6 worker
  writing the same frames. Events/s. Goal: 3x.

Name sections on the command line to run only those.
"""
import asyncio
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_support import ROOT, build_dir, free_port, rounds, section_wanted, wait_accepting  # noqa: E402

FIXTURE = os.path.join(ROOT, build_dir(), "tests", "cpp", "vorda_fixture")
CLIENTS, PROCESSES, SHOUTS = 1000, 8, 200
PAYLOAD = "x" * 1024
EVENTS = 100_000

WS_PEER = r"""
import asyncio, sys
import websockets

CLIENTS = set()

async def chat(ws, path):
    CLIENTS.add(ws)
    try:
        await ws.send("welcome")
        async for text in ws:
            if text.startswith("shout "):
                others = [c for c in CLIENTS if c is not ws]
                websockets.broadcast(others, text[6:])
                await ws.send(f"sent {len(others)}")
            else:
                await ws.send("echo " + text)
    finally:
        CLIENTS.discard(ws)

async def main():
    async with websockets.serve(chat, "127.0.0.1", int(sys.argv[1]), max_queue=None, ping_interval=None):
        print("READY", flush=True)
        await asyncio.Future()

asyncio.run(main())
"""

WS_CLIENT = r"""
import asyncio, sys, time
import websockets

async def one(url, want, done):
    async with websockets.connect(url, max_queue=None, ping_interval=None) as ws:
        await ws.recv()
        done.append(None)
        got = 0
        last = 0.0
        while got < want:
            await ws.recv()
            got += 1
            last = time.perf_counter()
        return got, last

async def main():
    url, count, want = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    connected = []
    tasks = [asyncio.create_task(one(url, want, connected)) for _ in range(count)]
    while len(connected) < count:
        await asyncio.sleep(0.01)
    print("READY", flush=True)
    results = await asyncio.wait_for(asyncio.gather(*tasks), 120)
    print("DONE", sum(g for g, _ in results), max(t for _, t in results), flush=True)

asyncio.run(main())
"""

SSE_PEER = r"""
import sys
from fastapi import FastAPI, Request
from fastapi.responses import StreamingResponse
import uvicorn

app = FastAPI()
COUNT = int(sys.argv[2])

@app.get("/ticks")
async def ticks(request: Request):
    last = request.headers.get("last-event-id")
    cid = request.headers.get("x-correlation-id", "")
    async def frames():
        for n in range(1, COUNT + 1):
            yield f"id: {n}\ndata: tick {n} last={last or 'none'} cid={cid}\n\n"
    return StreamingResponse(frames(), media_type="text/event-stream",
                             headers={"cache-control": "no-cache", "x-accel-buffering": "no"})

uvicorn.run(app, host="127.0.0.1", port=int(sys.argv[1]), log_level="critical", access_log=False, lifespan="off")
"""


def start_ours(spec):
    p = subprocess.Popen([FIXTURE, json.dumps(spec)], stdout=subprocess.PIPE, text=True)
    line = p.stdout.readline()
    if not line.startswith("PORT "):
        raise SystemExit(f"the fixture did not start: {line!r}")
    return p, int(line.split()[1])


def start_peer(source, *args):
    path = tempfile.NamedTemporaryFile("w", suffix=".py", delete=False)
    path.write(source)
    path.close()
    port = free_port()
    p = subprocess.Popen([sys.executable, path.name, str(port), *map(str, args)], stdout=subprocess.PIPE, text=True)
    if not wait_accepting(port, 20):
        raise SystemExit(f"nothing listens on {port}")
    return p, port


def stop(p):
    p.terminate()
    try:
        p.wait(timeout=20)
    except subprocess.TimeoutExpired:
        p.kill()


def broadcast_round(url):
    """Seconds from the first shout to the last delivery; checks every
    client got every shout."""
    path = tempfile.NamedTemporaryFile("w", suffix=".py", delete=False)
    path.write(WS_CLIENT)
    path.close()
    per = CLIENTS // PROCESSES
    clients = [subprocess.Popen([sys.executable, path.name, url, str(per), str(SHOUTS)], stdout=subprocess.PIPE,
                                text=True) for _ in range(PROCESSES)]
    for c in clients:
        assert c.stdout.readline().startswith("READY")

    async def shout():
        import websockets
        async with websockets.connect(url, max_queue=None, ping_interval=None) as ws:
            await ws.recv()
            start = time.perf_counter()
            for _ in range(SHOUTS):
                await ws.send("shout " + PAYLOAD)
                reply = await ws.recv()
                # Ours counts the sender's own subscription, the peer does not.
                assert reply in (f"sent {CLIENTS}", f"sent {CLIENTS + 1}"), reply
            return start
    start = asyncio.run(shout())
    total, last = 0, 0.0
    for c in clients:
        words = c.stdout.readline().split()
        c.wait(timeout=60)
        total += int(words[1])
        last = max(last, float(words[2]))
    if total != CLIENTS * SHOUTS:
        raise SystemExit(f"deliveries lost: {total} of {CLIENTS * SHOUTS}")
    return last - start


def sse_round(port):
    s = socket.create_connection(("127.0.0.1", port))
    start = time.perf_counter()
    s.sendall(b"GET /ticks HTTP/1.1\r\nHost: b\r\nX-Correlation-Id: c\r\nConnection: close\r\n\r\n")
    got = bytearray()
    while True:
        chunk = s.recv(1 << 20)
        if not chunk:
            break
        got += chunk
    took = time.perf_counter() - start
    s.close()
    frames = got.count(b"\n\n")
    if frames < EVENTS or f"data: tick {EVENTS} last=none cid=c".encode() not in got:
        raise SystemExit(f"the stream was short: {frames} frames")
    return took


def report(label, unit_count, ours, peer, goal, unit):
    ro = [unit_count / t for t in ours]
    rp = [unit_count / t for t in peer]
    mo, mp = statistics.median(ro), statistics.median(rp)
    print(label)
    print(f"  ours : {mo:12.0f} {unit}/s  spread {min(ro):.0f}..{max(ro):.0f}")
    print(f"  peer : {mp:12.0f} {unit}/s  spread {min(rp):.0f}..{max(rp):.0f}")
    print(f"  ratio ours/peer: {mo / mp:.2f}x  goal >= {goal}x  {'met' if mo / mp >= goal else 'MISSED'}")


def main():
    n = rounds(3)
    if section_wanted("broadcast"):
        ours, port = start_ours({"threads": 2, "websockets": [{"path": "/ws/chat", "capacity": 65536}]})
        peer, peer_port = start_peer(WS_PEER)
        assert peer.stdout.readline().startswith("READY")
        try:
            mine, theirs = [], []
            for _ in range(n):
                mine.append(broadcast_round(f"ws://127.0.0.1:{port}/ws/chat"))
                theirs.append(broadcast_round(f"ws://127.0.0.1:{peer_port}/"))
        finally:
            stop(ours)
            stop(peer)
        report(f"broadcast: 1 KB to {CLIENTS} clients, {SHOUTS} messages (python3-websockets peer)",
               CLIENTS * SHOUTS, mine, theirs, 3, "messages")
    if section_wanted("sse"):
        ours, port = start_ours({"threads": 1, "sse": [{"path": "/ticks", "count": EVENTS, "gap_ms": 0}]})
        peer, peer_port = start_peer(SSE_PEER, EVENTS)
        try:
            mine, theirs = [], []
            for _ in range(n):
                mine.append(sse_round(port))
                theirs.append(sse_round(peer_port))
        finally:
            stop(ours)
            stop(peer)
        report(f"sse: {EVENTS} events to one client (FastAPI StreamingResponse peer)", EVENTS, mine, theirs, 3,
               "events")


if __name__ == "__main__":
    main()
