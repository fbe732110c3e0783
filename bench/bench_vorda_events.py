"""Platform events to one Python subscriber against a Python peer,
alternating rounds, each side's rate, the ratio and the spread.

- delivery: 100,000 custom events published on a Vorda's EventBus (bus
  capacity 131072, so none is lost) to one subscribed callback, beside a
  Python thread draining a queue.Queue of the same event dicts into the
  same callback. Events/s = events / seconds from the first publish to the
  last call. Goal: 1x.
"""
import os
import queue
import statistics
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_support import alternate, rounds  # noqa: E402

from quorvel import _quorvel as q  # noqa: E402

EVENTS = 100_000


class Counter:
    def __init__(self):
        self.n, self.done = 0, threading.Event()

    def __call__(self, event):
        self.n += 1
        if self.n == EVENTS:
            self.done.set()


def ours_round():
    v = q.Vorda(q.VordaConfig(event_bus_capacity=131072))
    bus = v.event_bus()
    counter = Counter()
    bus.subscribe(counter)
    payload = {"i": 1}

    def run():
        for _ in range(EVENTS):
            bus.publish("tick", payload)
        assert counter.done.wait(120), counter.n
    return run


def peer_round():
    counter = Counter()
    inbox = queue.Queue()

    def drain():
        while True:
            event = inbox.get()
            if event is None:
                return
            counter(event)
    worker = threading.Thread(target=drain, daemon=True)
    worker.start()
    payload = {"i": 1}

    def run():
        for _ in range(EVENTS):
            inbox.put({"type": "tick", "payload": dict(payload)})
        assert counter.done.wait(120), counter.n
        inbox.put(None)
        worker.join()
    return run


def main():
    n = rounds(5)
    ours, peer = [], []
    for _ in range(n):
        o, p = alternate(ours_round(), peer_round(), 1)
        ours += o
        peer += p
    rate = lambda times: [EVENTS / t for t in times]  # noqa: E731
    o, p = rate(ours), rate(peer)
    mo, mp = statistics.median(o), statistics.median(p)
    print(f"delivery  ours {mo:,.0f} events/s (spread {min(o):,.0f}..{max(o):,.0f})  "
          f"queue.Queue thread {mp:,.0f} events/s (spread {min(p):,.0f}..{max(p):,.0f})  ratio {mo / mp:.2f}x  "
          f"goal 1x")


if __name__ == "__main__":
    main()
