"""HTTPRequestNode from Python beside the usual Python HTTP clients.

1,000 sequential GETs of a 1 KB JSON body from a loopback server in a
process of its own (a minimal keep-alive responder, so the server's own cost
stays small next to the clients'):

- ours: Runtime.execute of a one-node HTTPRequestNode workflow per call (the
  request over a kept-alive connection, the read, the JSON parse, the
  outputs as Python objects);
- requests: a requests.Session loop calling .json() on each response;
- httpx: an httpx.Client loop calling .json() on each response.

Goals: ours at least 2x faster than the requests loop and 1.5x faster than
the httpx loop. Each of ROUNDS rounds times all three in turn; the median of
the round times is reported with the spread (lowest-highest) and the ratios
of the medians.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_http_nodes.py
"""
import json
import os
import statistics
import subprocess
import sys
import time

import httpx
import requests
from quorvel import _quorvel as q

ROUNDS = int(os.environ.get("QUORVEL_BENCH_REPEATS", "5"))
CALLS = int(os.environ.get("QUORVEL_BENCH_CALLS", "1000"))

# Answers every request on a connection with the same response; one thread
# per connection, Nagle off.
SERVER = r"""
import socket, sys, threading
body = sys.stdin.buffer.read(int(sys.argv[1]))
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
listener.listen(64)
print(listener.getsockname()[1], flush=True)
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
"""


def json_body():
    """About 1 KB of JSON: objects with numbers, texts and flags."""
    items = [{"id": i, "name": f"item-{i}", "ok": i % 2 == 0, "score": i * 1.25} for i in range(17)]
    return json.dumps({"items": items, "total": len(items)}).encode()


def timed(loop):
    start = time.perf_counter()
    loop()
    return time.perf_counter() - start


def main():
    body = json_body()
    server = subprocess.Popen([sys.executable, "-c", SERVER, str(len(body))], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE)
    server.stdin.write(body)
    server.stdin.flush()
    port = int(server.stdout.readline())
    url = f"http://127.0.0.1:{port}/items"
    expected = json.loads(body)
    try:
        registry = q.NodeRegistry()
        builder = q.WorkflowBuilder()
        builder.add_node("HTTPRequestNode", "n", {})
        workflow = builder.build(registry)
        runtime = q.Runtime(registry)
        session = requests.Session()
        client = httpx.Client()
        inputs = {"url": url}

        def ours():
            for _ in range(CALLS):
                out = runtime.execute(workflow, inputs)["results"]["n"]["body"]
            assert out == expected

        def with_requests():
            for _ in range(CALLS):
                out = session.get(url).json()
            assert out == expected

        def with_httpx():
            for _ in range(CALLS):
                out = client.get(url).json()
            assert out == expected

        loops = [("HTTPRequestNode (Runtime.execute)", ours), ("requests.Session", with_requests),
                 ("httpx.Client", with_httpx)]
        for _, loop in loops:  # warm-up: connections made, code paths loaded
            timed(loop)
        times = {name: [] for name, _ in loops}
        for _ in range(ROUNDS):
            for name, loop in loops:
                times[name].append(timed(loop))
        print(f"{CALLS} sequential GETs of a {len(body)}-byte JSON body over loopback keep-alive, "
              f"{ROUNDS} rounds, median [min-max]")
        medians = {}
        for name, rounds in times.items():
            medians[name] = statistics.median(rounds)
            print(f"  {name:<36} {medians[name] * 1e3:8.1f} ms  [{min(rounds) * 1e3:.1f}-{max(rounds) * 1e3:.1f}]"
                  f"  {medians[name] / CALLS * 1e6:6.1f} us/call")
        ours_ms = medians["HTTPRequestNode (Runtime.execute)"]
        print(f"  ratio requests/ours {medians['requests.Session'] / ours_ms:.2f}x (goal >= 2x), "
              f"httpx/ours {medians['httpx.Client'] / ours_ms:.2f}x (goal >= 1.5x)")
        client.close()
        session.close()
    finally:
        server.kill()
        server.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
