"""Python <-> engine value conversion and the per-call floor of the binding frame.

Compares a round trip through the engine (Python -> Value -> Python) with
json.loads(json.dumps(x)) and copy.deepcopy(x) on the same data, and one
trivial native call with one pure-Python call. Run after `make build`:

    PYTHONPATH=python /usr/bin/python3 bench/bench_conversion.py
"""
import copy
import json
import os

from quorvel import _quorvel as q

import bench_support as bs


def compare(label, data, number):
    engine = bs.best(lambda: q._value_round_trip(data), number)
    via_json = bs.best(lambda: json.loads(json.dumps(data)), number)
    deep = bs.best(lambda: copy.deepcopy(data), number)
    print(f"{label}")
    print(f"  engine round trip   {engine * 1e3:10.3f} ms")
    print(f"  json dumps+loads    {via_json * 1e3:10.3f} ms   engine/json     = {engine / via_json:6.2f}")
    print(f"  copy.deepcopy       {deep * 1e3:10.3f} ms   engine/deepcopy = {engine / deep:6.2f}")


def main():
    small = [{"id": i, "name": f"item-{i}", "ok": i % 2 == 0, "score": i * 0.5, "tags": ["a", "b"]}
             for i in range(10_000)]
    assert q._value_round_trip(small) == small
    compare("10,000 small dicts", small, number=5)

    blob = os.urandom(1 << 20)
    assert q._value_round_trip(blob) == blob
    engine = bs.best(lambda: q._value_round_trip(blob), 50)
    deep = bs.best(lambda: copy.deepcopy(blob), 50)  # bytes are immutable: deepcopy returns the same object
    # JSON cannot carry bytes; the fair JSON figure is its text form of the same size.
    text = blob.hex()[: 1 << 20]
    via_json = bs.best(lambda: json.loads(json.dumps(text)), 50)
    print("1 MB of bytes")
    print(f"  engine round trip   {engine * 1e3:10.3f} ms")
    print(f"  json (1 MB str)     {via_json * 1e3:10.3f} ms   engine/json     = {engine / via_json:6.2f}")
    print(f"  copy.deepcopy       {deep * 1e3:10.3f} ms   engine/deepcopy = {engine / deep:6.2f}")

    class Plain:
        def noop(self):
            return None

    plain = Plain()
    native = bs.best(q._noop, 1_000_000)
    python = bs.best(plain.noop, 1_000_000)
    print("call floor (one trivial method)")
    print(f"  native (frame)      {native * 1e9:10.1f} ns")
    print(f"  pure Python         {python * 1e9:10.1f} ns   native/python   = {native / python:6.2f}")


if __name__ == "__main__":
    main()
