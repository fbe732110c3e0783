"""Trace events: building a TraceEvent and writing its canonical JSON text,
beside the Python a caller would write for the same object: a dict of the
nineteen members, the timestamp from datetime.isoformat, written by
json.dumps(sort_keys=True, separators=(",", ":"), ensure_ascii=True).

The event is an "llm.call.end" with ids, a model, token counts, a duration,
a status and a small JSON payload (given as text, parsed on both sides).
Both sides' texts are checked to parse to the same object first. Each
round builds and writes 20,000 events; several alternating rounds, medians
and spread printed with the ratio. Goal: ours at least 3x faster.

Run after a build:
  PYTHONPATH=python /usr/bin/python3 bench/tamrix/bench_trace_event.py
"""
import datetime
import json
import os
import sys
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

from quorvel import _quorvel as q  # noqa: E402

ROUNDS = bs.rounds(7)
EVENTS = 20_000
GOAL = 3.0
PAYLOAD = '{"tool":"search","args":{"q":"weather in Paris","k":5},"score":0.875}'
STAMP = "2026-01-15T10:30:00.123456+00:00"


def ours_one():
    e = q.TraceEvent("llm.call.end", "run-7f3a", "agent-planner", timestamp=STAMP, cost_microdollars=1250,
                     trace_id="trace-01", span_id="span-02", llm_model="gpt-4o", prompt_tokens=812,
                     completion_tokens=164, duration_ms=2145.0, status="ok", payload=PAYLOAD)
    return e.serialize_canonical_json()


def peer_one():
    at = datetime.datetime.fromisoformat(STAMP).astimezone(datetime.timezone.utc)
    event = {
        "event_id": str(uuid.uuid4()), "event_type": "llm.call.end", "timestamp": at.isoformat(timespec="microseconds"),
        "run_id": "run-7f3a", "agent_id": "agent-planner", "cost_microdollars": 1250, "parent_event_id": None,
        "trace_id": "trace-01", "span_id": "span-02", "tenant_id": None, "envelope_id": None, "tool_name": None,
        "llm_model": "gpt-4o", "prompt_tokens": 812, "completion_tokens": 164, "duration_ms": 2145.0, "status": "ok",
        "payload_hash": None, "payload": json.loads(PAYLOAD),
    }
    return json.dumps(event, sort_keys=True, separators=(",", ":"), ensure_ascii=True)


def ours_round():
    for _ in range(EVENTS):
        ours_one()


def peer_round():
    for _ in range(EVENTS):
        peer_one()


def main():
    a, b = json.loads(ours_one()), json.loads(peer_one())
    a.pop("event_id"), b.pop("event_id")
    bs.require_equal(a == b, "the two canonical objects")
    ours, peer = bs.alternate(ours_round, peer_round, ROUNDS)
    print(f"TraceEvent + serialize_canonical_json, {EVENTS} events a round, {ROUNDS} rounds")
    mo = bs.report_ms("ours", ours, digits=2)
    bs.report_ms("dict + datetime.isoformat + json.dumps", peer, ours=mo, digits=2)
    med_o, med_p = bs.summary(ours)[0], bs.summary(peer)[0]
    print(f"   per event: ours {med_o / EVENTS * 1e6:.2f} us, peer {med_p / EVENTS * 1e6:.2f} us; "
          f"speed-up {med_p / med_o:.2f}x  goal >= {GOAL}x  {bs.verdict(med_p / med_o >= GOAL, missed='MISSED')}")


if __name__ == "__main__":
    main()
