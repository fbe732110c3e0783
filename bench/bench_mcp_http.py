"""tools/call round trips over HTTP, the MCP client beside python3-requests.

  ours  the C++ McpClient over HttpTransport (bench_mcp_http, Google
        Benchmark): 1,000 tools/call exchanges one after another, to the
        service under a test-routed name (so through the client's route to
        the loopback port), on one kept-alive connection.
  peer  requests.Session on Debian's python3 posting the same JSON-RPC
        bodies (json.dumps, the client's headers), each reply read with
        json.loads and its "result" taken.

The service is bench_support's keep-alive loopback server answering every
POST with the echo tool's reply for the benchmark's arguments, so the two
clients are what is measured. Goal: ours at least 2x faster. Prints the
median and spread of each side and the ratio of the medians; rounds
alternate between the two sides.

Run after a build: /usr/bin/python3 bench/bench_mcp_http.py
"""
import json
import time

import requests

import bench_support as bs

ROUNDS = bs.rounds(5)
CALLS = 1_000
RESULT = {"content": [{"type": "text", "text": '{"n":7,"text":"hello"}'}]}
REPLY = json.dumps({"jsonrpc": "2.0", "id": 1, "result": RESULT}, separators=(",", ":")).encode()


def py_round(port):
    session = requests.Session()
    url = f"http://127.0.0.1:{port}/mcp"
    headers = {"Content-Type": "application/json", "Accept": "application/json, text/event-stream"}
    arguments = {"n": 7, "text": "hello"}
    result = None
    start = time.perf_counter()
    for i in range(CALLS):
        body = json.dumps({"jsonrpc": "2.0", "method": "tools/call", "params": {"arguments": arguments, "name": "echo"},
                           "id": i + 1}, separators=(",", ":"))
        reply = json.loads(session.post(url, data=body, headers=headers).text)
        if "error" in reply:
            raise SystemExit(reply["error"])
        result = reply["result"]
    elapsed = time.perf_counter() - start
    session.close()
    return elapsed / CALLS, result


def main():
    server, port = bs.keepalive_server(REPLY)
    try:
        ours, peers = [], []
        for i in range(ROUNDS):
            records = bs.gbench("bench_mcp_http", 1, env={"QUORVEL_BENCH_MCP_PORT": str(port)})
            ours += bs.by_run(records, base=True)["BM_HttpToolCall"]
            seconds, result = py_round(port)
            if i == 0:
                bs.require_equal(json.loads(records[0]["label"]) == result == RESULT, "tools/call result")
            peers.append(seconds)
    finally:
        server.kill()
    print(f"MCP HTTP client, {ROUNDS} rounds of {CALLS:,} tools/call round trips")
    bs.report_pair("tools/call round trip beside python3-requests + json (goal >= 2x)", ours, peers, 1, "round trip", 2)


if __name__ == "__main__":
    main()
