"""The MCP wire codec beside Python's json module.

There is no Python binding of MCP yet, so our side is the C++ program
bench_mcp (Google Benchmark, time per operation) and the peer is timed here
in Python; rounds alternate between the two sides.

  request  reading and writing a 1 KB JSON-RPC tools/call request
           (json_rpc_request_from_json + to_json) beside
           json.dumps(json.loads(text), separators=(",", ":")) on Debian's
           python3. Goal: ours at least 5x faster. The request has ASCII
           text, no floats and key-ordered params, where both sides write the
           same bytes; the written texts are compared.

Prints the median and spread of each side and the ratio of the medians.

Run after a build: /usr/bin/python3 bench/bench_mcp.py
"""
import json
import os
import tempfile
import time

import bench_support as bs

ROUNDS = bs.rounds(7)


def make_request():
    """About 1 KB: a tools/call request with nested arguments."""
    arguments = {"path": "/srv/data/reports/2026/q4/summary.csv", "encoding": "utf-8", "limit": 500,
                 "filters": [{"column": f"col_{i}", "op": "eq", "value": f"v{i}", "negate": i % 2 == 0}
                             for i in range(6)],
                 "options": {"header": True, "delimiter": ",", "quote": "\"", "skip": 0, "tags": ["a", "b", "c"]}}
    request = {"jsonrpc": "2.0", "method": "tools/call",
               "params": {"_meta": {"progressToken": "tok-42"}, "arguments": arguments, "name": "read_table"},
               "id": 17}
    text = json.dumps(request, separators=(",", ":"))
    while len(text) < 1024:
        arguments["filters"].append({"column": "pad", "op": "ne", "value": "x" * 20, "negate": False})
        text = json.dumps(request, separators=(",", ":"))
    # Our writer puts a free value's keys in order; so does this text.
    request["params"] = json.loads(json.dumps(request["params"], sort_keys=True))
    return json.dumps(request, separators=(",", ":"))


def peer(text):
    return json.dumps(json.loads(text), separators=(",", ":"))


def per_call(fn, calls):
    start = time.perf_counter()
    for _ in range(calls):
        fn()
    return (time.perf_counter() - start) / calls


def main():
    text = make_request()
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        f.write(text)
        path = f.name
    ours, peers = [], []
    try:
        for i in range(ROUNDS):
            records = bs.gbench("bench_mcp", 1, env={"QUORVEL_BENCH_MCP_REQUEST": path})
            if i == 0:
                size, written = records[0]["label"].split(" ", 1)
                bs.require_equal(written == peer(text) and int(size) == len(written), "written request text")
            ours += bs.by_run(records, base=True)["BM_RequestReadWrite"]
            peers.append(per_call(lambda: peer(text), 20000))
    finally:
        os.unlink(path)
    print(f"MCP wire codec, {ROUNDS} rounds (request {len(text)} bytes)")
    bs.report_pair("read + write a JSON-RPC request beside json.loads + json.dumps (goal >= 5x)",
                   ours, peers, 1, "request", 5)


if __name__ == "__main__":
    main()
