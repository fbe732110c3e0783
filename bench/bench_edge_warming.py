"""EdgeWarmingNode `warm` beside ApacheBench, and NodeRegistry() beside
json.loads of as many registration records.

- warm: 10,000 GETs at concurrency 50 through Runtime.execute (one burst:
  its own client, 50 permits, every outcome folded in spawn order) beside
  `ab -n 10000 -c 50` (apache2-utils) on the same URL. Ours is timed around
  the whole execute call; ab's by its own "Time taken for tests". Both must
  see every request answered. Goal: our rate at least 0.8x ab's.
- registry: constructing NodeRegistry() (18 core types, the 120 library
  registration steps, the permission evaluator: 138 records) beside
  json.loads of a JSON text of 138 records of the same shape (type name,
  description, category, version, author, tags, input and output rows).
  Goal: ours no slower (at most 1x the peer's time).

The server is a small keep-alive HTTP/1.1 server in SERVER_PROCESSES
processes, each with its own listening socket on one port (SO_REUSEPORT); HTTP/1.0 requests without
keep-alive get their connection closed, as ab expects. Several rounds, the
two sides alternating; prints the median and the spread (lowest to highest
round) of each and the ratio.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_edge_warming.py
"""
import asyncio
import json
import multiprocessing
import os
import re
import shutil
import socket
import subprocess
import sys
import time

import bench_support as bs

ROUNDS = bs.rounds(5)
REQUESTS, CONCURRENCY = 10_000, 50
SERVER_PROCESSES = int(os.environ.get("QUORVEL_BENCH_SERVER_PROCESSES", "4"))
REGISTRY_CALLS = 20
GOAL_WARM, GOAL_REGISTRY = 0.8, 1.0

REPLY_KEEP = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\nok"
REPLY_CLOSE = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nok"


class _Http(asyncio.Protocol):
    def connection_made(self, transport):
        self.transport = transport
        self.buf = b""

    def data_received(self, data):
        self.buf += data
        while True:
            end = self.buf.find(b"\r\n\r\n")
            if end < 0:
                return
            head, self.buf = self.buf[:end], self.buf[end + 4:]
            lower = head.lower()
            close = (head.startswith(b"GET") and b"http/1.0" in head.split(b"\r\n", 1)[0].lower()
                     and b"connection: keep-alive" not in lower) or b"connection: close" in lower
            if close:
                self.transport.write(REPLY_CLOSE)
                self.transport.close()
                return
            self.transport.write(REPLY_KEEP)


def _serve(sock):
    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(loop.create_server(_Http, sock=sock, backlog=1024))
    loop.run_until_complete(server.serve_forever())


def start_server():
    # One listening socket per process on one port (SO_REUSEPORT), so the
    # kernel spreads connections evenly: with a shared socket, whichever
    # process wakes first takes most of the kept-alive connections.
    socks, port = [], 0
    for _ in range(SERVER_PROCESSES):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        sock.bind(("127.0.0.1", port))
        sock.listen(1024)
        port = sock.getsockname()[1]
        socks.append(sock)
    procs = [multiprocessing.Process(target=_serve, args=(sock,), daemon=True) for sock in socks]
    for p in procs:
        p.start()
    return procs, port


def warm_round(runtime, workflow, url):
    start = time.perf_counter()
    out = runtime.execute(workflow, {"operation": "warm", "url": url, "requests": REQUESTS})["results"]["n"]
    seconds = time.perf_counter() - start
    if out["success_count"] != REQUESTS:
        sys.exit(f"warm: {out['failure_count']} of {REQUESTS} requests failed")
    return REQUESTS / seconds


def ab_round(url):
    done = subprocess.run(["ab", "-q", "-n", str(REQUESTS), "-c", str(CONCURRENCY), url], capture_output=True,
                          text=True, timeout=600)
    if done.returncode != 0:
        sys.exit(f"ab failed: {done.stderr}")
    failed = int(re.search(r"Failed requests:\s+(\d+)", done.stdout).group(1))
    taken = float(re.search(r"Time taken for tests:\s+([\d.]+) seconds", done.stdout).group(1))
    if failed:
        sys.exit(f"ab: {failed} requests failed")
    return REQUESTS / taken


def records_text(names):
    def row(i, described):
        r = {"name": f"input_{i}", "type": "String", "required": i == 0}
        if described:
            r["description"] = f"The {i}th input of the node, as the user gives it"
        return r
    records = [{"type_name": n, "description": f"{n}: what the node does, in one sentence of text",
                "category": "edge", "version": "0.1.0", "author": "Quorvel Authors",
                "tags": ["edge", "http", "node", "library"],
                "inputs": [row(i, i % 2 == 0) for i in range(5)], "outputs": [row(i, False) for i in range(3)]}
               for n in names]
    return json.dumps(records)


def report(name, unit, ours, peer, goal, higher_is_better):
    (om, olo, ohi), (pm, plo, phi) = bs.summary(ours), bs.summary(peer)
    ratio = om / pm if higher_is_better else pm / om
    print(f"  ours  median {om:12.3f} {unit}  spread {olo:.3f}..{ohi:.3f}")
    print(f"  peer  median {pm:12.3f} {unit}  spread {plo:.3f}..{phi:.3f}")
    print(f"  {name} {ratio:.2f}x (goal >= {goal}x) {bs.verdict(ratio >= goal)}")


def main():
    if shutil.which("ab") is None:
        sys.exit("ab not found: install apache2-utils (scripts/deps.sh)")
    from quorvel import _quorvel as q

    procs, port = start_server()
    url = f"http://127.0.0.1:{port}/warm"
    try:
        runtime, workflow = bs.one_node("EdgeWarmingNode", {"concurrency": CONCURRENCY, "timeout_seconds": 10})
        warm_round(runtime, workflow, url)  # warm-up, not timed
        ab_round(url)
        ours, peer = [], []
        for _ in range(ROUNDS):
            ours.append(warm_round(runtime, workflow, url))
            peer.append(ab_round(url))
        print(f"edge warming: {REQUESTS} GETs at concurrency {CONCURRENCY}, {ROUNDS} rounds, "
              f"server in {SERVER_PROCESSES} processes (requests per second)")
        report("ratio ours/ab", "req/s", ours, peer, GOAL_WARM, True)
    finally:
        for p in procs:
            p.terminate()

    names = q.NodeRegistry().list_types()
    assert len(names) == 138
    text = records_text(names)

    def ours_fn():
        for _ in range(REGISTRY_CALLS):
            q.NodeRegistry()

    def peer_fn():
        for _ in range(REGISTRY_CALLS):
            json.loads(text)

    ours_t, peer_t = bs.alternate(ours_fn, peer_fn, bs.rounds(9))
    print(f"registry: NodeRegistry() beside json.loads of 138 records ({len(text)} bytes), "
          f"{REGISTRY_CALLS} calls a round (microseconds per call)")
    report("ratio json.loads/ours", "us", [t / REGISTRY_CALLS * 1e6 for t in ours_t],
           [t / REGISTRY_CALLS * 1e6 for t in peer_t], GOAL_REGISTRY, False)


if __name__ == "__main__":
    main()
