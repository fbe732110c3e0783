"""One Python handler call through the service platform's handler function
object, against the same work in plain Python.

ours   `_vorda_answer(vorda, "echo", body)`: the API channel's request path
       for POST /api/echo (the JSON body read into inputs, the inputs
       converted to a dict, the job handed to a callback thread, the call,
       the result converted back and written as JSON), waited for from this
       thread with the interpreter lock released
       on this thread's own loop, so the call is made right here
worker the same request run on a worker of the platform runtime, as the
       server runs one: the call is a job of the callback pool (two thread
       hand-offs) and this thread waits for the worker (two more); shown for
       what the hand-off costs, without a goal
peer   json.loads(body), the same handler, json.dumps(result)

The body is a 10-key object; the handler returns its dict unchanged. Each
round times `CALLS` calls; the figures are the medians with the spread
(min..max) of the rounds, rounds alternating between the two sides. Goal:
ours at most 1.5x the peer's time.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_vorda_handler.py
"""
import json
import os

from bench_support import alternate_all, rounds, show, verdict
from quorvel import _quorvel as q

CALLS = 2000
GOAL = 1.5


def handler(d):
    return d


def main():
    payload = {f"key{i}": (i if i % 3 == 0 else f"value-{i}" if i % 3 == 1 else i + 0.5) for i in range(10)}
    body = json.dumps(payload)
    v = q.Vorda()
    v.handler("echo", handler)
    status, _, text = q._vorda_answer(v, "echo", body)
    assert status == 200 and json.loads(text) == payload, (status, text)

    def ours():
        for _ in range(CALLS):
            q._vorda_answer(v, "echo", body)

    def worker():
        for _ in range(CALLS // 10):
            q._vorda_answer(v, "echo", body, on_worker=True)

    def peer():
        for _ in range(CALLS):
            json.dumps(handler(json.loads(body)))

    ours(), worker(), peer()
    mine, on_worker, theirs = alternate_all([ours, worker, peer], rounds(7))
    print(f"one Python handler call, 10-key dict ({CALLS} calls a round, load {os.getloadavg()[0]:.1f})")
    m = show("ours: _vorda_answer (per call)", [t / CALLS for t in mine], 40)
    show("worker: on_worker=True (per call)", [t / (CALLS // 10) for t in on_worker], 40)
    p = show("peer: json.loads + call + json.dumps", [t / CALLS for t in theirs], 40)
    print(f"    time ours / peer: {m / p:5.2f}x (goal <= {GOAL}x: {verdict(m / p <= GOAL, missed='MISSED')})")


if __name__ == "__main__":
    main()
