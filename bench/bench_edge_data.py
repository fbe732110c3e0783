"""EdgeDataNode store of a 1 MB JSON value beside Python.

EdgeDataNode `store` through Runtime.execute (the value handed over from
Python, its canonical JSON text written by the engine's codec, SHA-256, the
versioned write into the process-wide store) beside
hashlib.sha256(json.dumps(v, sort_keys=True, separators=(",", ":")).encode()).
Goal: ours at least 3x faster.

Several rounds, ours and the peer alternating; prints the median and the
spread (lowest to highest round) of each and the ratio of the medians (peer
time / our time: above 1 means ours is faster).

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_edge_data.py
"""
import hashlib
import json

import bench_support as bs

ROUNDS = bs.rounds(9)
CALLS = 20


def make_value():
    # About 1 MB of canonical JSON: records of mixed kinds, keys out of order.
    rows = []
    i = 0
    while True:
        rows.append({"name": f"item-{i}", "id": i, "score": i * 0.37, "tags": ["edge", "data", str(i % 7)],
                     "active": i % 2 == 0, "meta": {"z": None, "b": i, "a": "x" * 12}})
        i += 1
        if i % 256 == 0 and len(json.dumps(rows, separators=(",", ":"))) >= 1_000_000:
            return {"rows": rows, "count": i}


def peer(v):
    return hashlib.sha256(json.dumps(v, sort_keys=True, separators=(",", ":")).encode()).hexdigest()


def calls(fn):
    """CALLS calls of fn, one round."""
    def run():
        for _ in range(CALLS):
            fn()
    return run


def main():
    value = make_value()
    size = len(json.dumps(value, sort_keys=True, separators=(",", ":")))
    runtime, workflow = bs.one_node("EdgeDataNode")
    inputs = {"operation": "store", "key": "bench-1mb", "data": value}
    out = runtime.execute(workflow, inputs)["results"]["n"]
    assert out["hash"] == peer(value), "hashes differ"

    ours_t, peer_t = bs.alternate(calls(lambda: runtime.execute(workflow, inputs)), calls(lambda: peer(value)), ROUNDS)
    (om, o_lo, o_hi), (pm, p_lo, p_hi) = (bs.summary([t / CALLS for t in s]) for s in (ours_t, peer_t))
    print(f"edge data store, {size / 1e6:.2f} MB canonical JSON, {ROUNDS} rounds x {CALLS} calls")
    print(f"  ours  median {om * 1e3:8.3f} ms  spread {o_lo * 1e3:.3f}..{o_hi * 1e3:.3f} ms")
    print(f"  peer  median {pm * 1e3:8.3f} ms  spread {p_lo * 1e3:.3f}..{p_hi * 1e3:.3f} ms")
    print(f"  ratio peer/ours {pm / om:.2f}x (goal >= 3x)")


if __name__ == "__main__":
    main()
