"""The JSON-RPC record classes from Python, each beside what a Python program
would do instead:

  - JsonRpcRequest.from_json(text).to_json() of a 1 KB tools/call request,
    beside json.dumps(json.loads(text), separators=(",", ":")); goal: at
    least 2x as fast;
  - JsonRpcRequest("tools/call", params, 1) with a 1 KB params dict, beside
    the same peer (json.dumps of the params runs inside ours); goal: at
    least as fast.

Ours and the peer alternate round by round; per side the median and the
spread over the rounds, then the ratio.

    PYTHONPATH=python /usr/bin/python3 bench/bench_mcp_records_py.py
"""
import json
import time

import bench_support as bs
from quorvel._quorvel import JsonRpcRequest

ROUNDS = bs.rounds(7)
CALLS = 20_000


def request_text():
    rows = [{"id": i, "sku": f"item-{i:03d}", "qty": i % 7 + 1, "price": 19.25 + i, "ok": i % 2 == 0, "note": None}
            for i in range(13)]
    params = {"name": "inventory.update", "arguments": {"warehouse": "w-eu-1", "rows": rows, "dry_run": False}}
    return json.dumps({"jsonrpc": "2.0", "method": "tools/call", "params": params, "id": 17}, separators=(",", ":"))


def main():
    text = request_text()
    data = json.loads(text)
    params = data["params"]
    dumps, loads = json.dumps, json.loads
    # Both sides write the same content (ours sorts keys, the peer keeps them).
    bs.require_equal(loads(JsonRpcRequest.from_json(text).to_json()) == data, "from_json + to_json content")
    bs.require_equal(loads(JsonRpcRequest("tools/call", params, 17).to_json()) == data, "constructed content")

    def peer():
        return dumps(loads(text), separators=(",", ":"))

    print(f"tools/call request of {len(text.encode())} bytes (per call)")
    for label, ours_fn, goal in [
        ("from_json + to_json", lambda: JsonRpcRequest.from_json(text).to_json(), 2.0),
        ("JsonRpcRequest(method, params, id)", lambda: JsonRpcRequest("tools/call", params, 17), 1.0),
    ]:
        ours, theirs = bs.alternate(lambda: [ours_fn() for _ in range(CALLS)], lambda: [peer() for _ in range(CALLS)],
                                    ROUNDS)
        bs.compare_peers(label, [t / CALLS for t in ours],
                         {"json.dumps(json.loads(text))": ([t / CALLS for t in theirs], goal, "rate")})


if __name__ == "__main__":
    start = time.perf_counter()
    main()
    print(f"({time.perf_counter() - start:.1f} s)")
