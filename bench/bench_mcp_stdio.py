"""tools/call round trips over stdio, the MCP client beside a Python client.

  ours  the C++ McpClient over StdioTransport (bench_mcp_stdio, Google
        Benchmark): 10,000 tools/call exchanges with the scripted peer
        tests/python/mcp/mcp_peer.py (serve), one after another.
  peer  the same exchanges from a Python client written with subprocess and
        json on Debian's python3: Content-Length frames written to the
        child's stdin and read from its stdout, each reply parsed and checked.

Both talk to the same Python peer, whose own work is in both times. Goal:
ours at least 3x faster. Prints the median and spread of each side and the
ratio of the medians; rounds alternate between the two sides.

Run after a build: /usr/bin/python3 bench/bench_mcp_stdio.py
"""
import json
import os
import subprocess
import time

import bench_support as bs

ROUNDS = bs.rounds(5)
CALLS = 10_000
PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python", "mcp", "mcp_peer.py")


class PyClient:
    def __init__(self):
        self.child = subprocess.Popen(["/usr/bin/python3", PEER, "serve"], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.next_id = 1

    def _write(self, message):
        body = json.dumps(message, separators=(",", ":")).encode()
        self.child.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body))
        self.child.stdin.write(body)
        self.child.stdin.flush()

    def request(self, method, params=None):
        message = {"jsonrpc": "2.0", "method": method, "id": self.next_id}
        self.next_id += 1
        if params is not None:
            message["params"] = params
        self._write(message)
        length = None
        while True:
            line = self.child.stdout.readline()
            if not line:
                raise SystemExit("peer closed its output")
            line = line.rstrip(b"\r\n")
            if not line:
                break
            if line.startswith(b"Content-Length: "):
                length = int(line[16:])
        reply = json.loads(self.child.stdout.read(length))
        if "error" in reply:
            raise SystemExit(reply["error"])
        return reply["result"]

    def close(self):
        self.child.stdin.close()
        self.child.wait()


def py_round():
    client = PyClient()
    client.request("initialize", {"capabilities": {}, "clientInfo": {"name": "py", "version": "0"},
                                  "protocolVersion": "2025-06-18"})
    client._write({"jsonrpc": "2.0", "method": "notifications/initialized"})
    arguments = {"n": 7, "text": "hello"}  # the key order our writer sends
    start = time.perf_counter()
    for _ in range(CALLS):
        result = client.request("tools/call", {"arguments": arguments, "name": "echo"})
    elapsed = time.perf_counter() - start
    client.close()
    return elapsed / CALLS, result


def main():
    ours, peers = [], []
    for i in range(ROUNDS):
        records = bs.gbench("bench_mcp_stdio", 1, env={"QUORVEL_BENCH_MCP_PEER": PEER})
        ours += bs.by_run(records, base=True)["BM_StdioToolCall"]
        seconds, result = py_round()
        if i == 0:
            bs.require_equal(json.loads(records[0]["label"]) == result, "tools/call result")
        peers.append(seconds)
    print(f"MCP stdio client, {ROUNDS} rounds of {CALLS:,} tools/call round trips")
    bs.report_pair("tools/call round trip beside a subprocess + json client (goal >= 3x)", ours, peers, 1,
                   "round trip", 3)


if __name__ == "__main__":
    main()
