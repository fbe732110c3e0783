"""The per-agent metrics collector and the cost tracker beside what a user
would write in Python, in one run.

1. MetricsCollector.record_latency beside prometheus_client: a labelled
   Counter.inc for the call count and a labelled Histogram.observe for the
   latency, on the same agent names. Goal: ours at least 2x the calls/s.
2. CostTracker.record beside a Python class under a threading.Lock doing
   the same pricing (5 and 15 USD per million prompt and completion tokens,
   rounded to microdollars) and counting tokens and requests. Goal: ours at
   least 3x the calls/s.

Both sides are checked to agree first. Rounds alternate ours and the peer;
each prints the median, the spread and the ratio.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/tamrix/bench_cost_metrics.py
"""
import os
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

from prometheus_client import CollectorRegistry, Counter, Histogram  # noqa: E402

from quorvel import _quorvel as q  # noqa: E402

ROUNDS = bs.rounds(9)
CALLS = 20000
AGENTS = [f"agent-{i}" for i in range(8)]


class PeerCostTracker:
    def __init__(self):
        self.cost = self.prompt = self.completion = self.requests = 0
        self.lock = threading.Lock()

    def record(self, model, prompt_tokens, completion_tokens):
        cost = prompt_tokens * 0.000005 + completion_tokens * 0.000015
        micro = round(cost * 1_000_000) if cost > 0 else 0
        with self.lock:
            self.cost += micro
            self.prompt += prompt_tokens
            self.completion += completion_tokens
            self.requests += 1


def latency_calls(record):
    def run():
        for i in range(CALLS):
            record(AGENTS[i & 7], 25)
    return run


def prometheus_record(registry):
    calls = Counter("agent_calls", "Calls per agent.", ["agent"], registry=registry)
    latency = Histogram("agent_latency_ms", "Latency per agent.", ["agent"], registry=registry)

    def record(agent, ms):
        calls.labels(agent).inc()
        latency.labels(agent).observe(ms)
    return record, calls


def cost_calls(tracker):
    def run():
        record = tracker.record
        for i in range(CALLS):
            record("gpt-4o", 100 + (i & 7), 50)
    return run


def main():
    print(f"MetricsCollector.record_latency vs prometheus Counter.inc + Histogram.observe ({CALLS} calls a round, "
          f"{ROUNDS} rounds)")
    ours = q.MetricsCollector()
    peer, peer_calls = prometheus_record(CollectorRegistry())
    latency_calls(ours.record_latency)()
    latency_calls(peer)()
    bs.require_equal(ours.get_metrics()["agent-0"]["total_calls"] == peer_calls.labels("agent-0")._value.get(),
                     "call counts")
    mine, theirs = bs.alternate(latency_calls(ours.record_latency), latency_calls(peer), ROUNDS)
    bs.report_pair("  record_latency", mine, theirs, CALLS, "call", 2)

    print(f"CostTracker.record vs a Python tracker under a threading.Lock ({CALLS} calls a round)")
    ours_c, peer_c = q.CostTracker(), PeerCostTracker()
    cost_calls(ours_c)()
    cost_calls(peer_c)()
    bs.require_equal(round(ours_c.total_cost() * 1_000_000) == peer_c.cost and
                     ours_c.total_tokens() == peer_c.prompt + peer_c.completion, "cost totals")
    mine, theirs = bs.alternate(cost_calls(ours_c), cost_calls(peer_c), ROUNDS)
    bs.report_pair("  record", mine, theirs, CALLS, "call", 3)


if __name__ == "__main__":
    main()
