"""Python <-> engine value conversion, alone and through a one-node workflow.

Four inputs:
  (a) 100,000 small flat dicts of 5 keys in a list (one shape, keys repeat)
  (b) a ~1 MB nested JSON-shaped structure (its json.dumps is ~1 MB)
  (c) 1 MB of bytes
  (d) 1,000,000 floats in a list

For each, three figures of ours:
  from_py     Python -> Value only (the value is dropped again: its release
              is counted), the `_value_from_py` test hook
  round_trip  Python -> Value -> Python, the `_value_round_trip` test hook
  noop        Runtime.execute of a one-node NoOpNode workflow with the input
              as its `data` (inputs in, the whole result dict out)

and two peers, both building a fresh deep copy of the input:
  json        json.loads(json.dumps(x)): the fair reference for (a), (b) and
              (d). Like our round trip it turns every container and leaf into
              another form and back; it is written in C as ours is.
  deepcopy    copy.deepcopy(x): a pure-Python walk with a memo dict, shown for
              scale; it shares immutable leaves (str, float, int) instead of
              copying them, so it does less work than ours on leaf-heavy data.
For (c) JSON cannot carry bytes and deepcopy returns the same object, so the
fair reference is bytes(bytearray(x)): the two 1 MB copies a round trip needs.

Each comparison runs several rounds; the figures are medians with the spread
(min..max) of the rounds and the ratio of the medians (ours over the peer;
below 1 is faster). The machine's load is printed beside each line.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_convert.py [a b c d]
"""
import copy
import gc
import json
import os
import random
import statistics
import sys
import time

from quorvel import _quorvel as q


def rounds(fn, n):
    out = []
    fn()  # warm up
    for _ in range(n):
        gc.collect()
        t0 = time.perf_counter_ns()
        fn()
        out.append(time.perf_counter_ns() - t0)
    return out


def load():
    return f"load {os.getloadavg()[0]:.1f}/{os.cpu_count()}"


def line(name, samples, peer=None, peer_name=""):
    m = statistics.median(samples)
    text = f"  {name:11s} {m / 1e6:9.3f} ms ({min(samples) / 1e6:.3f}..{max(samples) / 1e6:.3f})"
    if peer is not None:
        text += f"  {peer_name}/ratio {m / statistics.median(peer):5.2f}"
    print(text)


def small_dicts(n=100_000):
    return [{"id": i, "name": f"item-{i}", "ok": i % 2 == 0, "score": i * 0.5, "city": "Lisbon"}
            for i in range(n)]


def nested_json(target=1 << 20):
    rng = random.Random(7)
    words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]

    def record(i):
        return {
            "id": i,
            "user": {"name": f"user{i}", "email": f"user{i}@example.test", "active": rng.random() < 0.5,
                     "roles": rng.sample(words, 3)},
            "metrics": {"cpu": rng.random(), "mem": rng.randint(0, 1 << 30), "tags": {w: rng.random() for w in words[:4]}},
            "events": [{"t": rng.randint(0, 10**9), "kind": rng.choice(words), "ok": None} for _ in range(3)],
            "note": " ".join(rng.choice(words) for _ in range(6)),
        }

    out, size, i = [], 0, 0
    while size < target:
        r = record(i)
        size += len(json.dumps(r)) + 2
        out.append(r)
        i += 1
    return {"version": 1, "records": out}


def floats(n=1_000_000):
    rng = random.Random(3)
    return [rng.uniform(-1e6, 1e6) for _ in range(n)]


def noop_runner():
    reg = q.NodeRegistry()
    b = q.WorkflowBuilder()
    b.add_node("NoOpNode", "n")
    wf = b.build(reg)
    rt = q.Runtime(reg)
    return lambda x: rt.execute(wf, {"data": x})


def compare(label, data, reps, run, peers):
    assert q._value_round_trip(data) == data
    print(f"{label}  [{load()}]")
    peer_samples = {name: rounds(lambda: fn(data), reps) for name, fn in peers}
    first_peer = peers[0][0]
    ours = {
        "from_py": rounds(lambda: q._value_from_py(data), reps),
        "round_trip": rounds(lambda: q._value_round_trip(data), reps),
        "noop": rounds(lambda: run(data), reps),
    }
    for name, samples in ours.items():
        line(name, samples, peer_samples[first_peer], first_peer)
    for name, samples in peer_samples.items():
        line(name, samples)


JSON_PEERS = [("json", lambda x: json.loads(json.dumps(x))), ("deepcopy", copy.deepcopy)]

CASES = {
    "a": ("(a) 100,000 small dicts of 5 keys", small_dicts, 7, JSON_PEERS),
    "b": ("(b) ~1 MB nested JSON-shaped", nested_json, 9, JSON_PEERS),
    "c": ("(c) 1 MB bytes", lambda: os.urandom(1 << 20), 51, [("2copies", lambda x: bytes(bytearray(x)))]),
    "d": ("(d) 1,000,000 floats", floats, 7, JSON_PEERS),
}


def main():
    run = noop_runner()
    out = run(1)
    assert out["results"]["n"]["data"] == 1, out
    for key in sys.argv[1:] or list(CASES):
        label, make, reps, peers = CASES[key]
        compare(label, make(), reps, run, peers)


if __name__ == "__main__":
    main()
