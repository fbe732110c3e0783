"""Pings through the stdio server beside a line-JSON server in Python.

  ours  mcp_stdio_fixture (the C++ test handler served by StdioServer over
        its standard streams, built in build/tests/cpp)
  peer  a line-JSON server on Python's standard library (a sys.stdin loop
        with json, answering ping) on Debian's python3

Each round pipes 100,000 ping requests, one per line, into a fresh process
and reads every reply; the time is the whole exchange divided by the pings,
process start included on both sides. The outputs are compared. Goal: ours
at least 3x faster. Rounds alternate between the two sides.

Run after a build: /usr/bin/python3 bench/bench_mcp_stdio_server.py
"""
import os
import subprocess
import time

import bench_support as bs

ROUNDS = bs.rounds(5)
PINGS = 100_000
FIXTURE = os.path.join(bs.build_dir(), "tests", "cpp", "mcp_stdio_fixture")
PEER = r"""
import json, sys
out = sys.stdout
for line in sys.stdin:
    if not line.strip():
        continue
    request = json.loads(line)
    if "id" in request and request.get("method") == "ping":
        out.write(json.dumps({"jsonrpc": "2.0", "id": request["id"], "result": {}}, separators=(",", ":")) + "\n")
out.flush()
"""


def exchange(cmd, payload):
    start = time.perf_counter()
    done = subprocess.run(cmd, input=payload, capture_output=True, check=True)
    return (time.perf_counter() - start) / PINGS, done.stdout


def main():
    payload = "".join('{"jsonrpc":"2.0","method":"ping","id":%d}\n' % i for i in range(PINGS)).encode()
    ours, peers = [], []
    for i in range(ROUNDS):
        seconds, out = exchange([FIXTURE], payload)
        ours.append(seconds)
        peer_seconds, peer_out = exchange(["/usr/bin/python3", "-c", PEER], payload)
        peers.append(peer_seconds)
        if i == 0:
            bs.require_equal(out == peer_out, "replies")
    print(f"MCP stdio server, {ROUNDS} rounds of {PINGS:,} pings")
    bs.report_pair("ping through the stdio server beside a Python line-JSON server (goal >= 3x)", ours, peers, 1,
                   "ping", 3)


if __name__ == "__main__":
    main()
