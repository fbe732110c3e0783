"""Two orchestration calls beside the Python a user would write instead.

1. 8 threads each emitting 10,000 reasoning records through
   OrchTraceEmitter.emit into one OrchReasoningStore, beside 8 threads
   appending the same records as dicts to one list under a threading.Lock,
   each with a uuid4 id and a datetime.now timestamp. Both sides end with
   80,000 records of distinct ids. Goal: ours at least 2x faster.
2. 100,000 agent-loop events of all eight kinds read with
   OrchCallerEventWire.from_json and written back with to_json, beside
   json.loads and json.dumps of the same events as dicts. Both give the same
   texts back. Goal: ours at least as fast (1x).

Several rounds (QUORVEL_BENCH_ROUNDS, default 7), ours and the peer
alternating; prints both medians, the spread and the ratio. Name a section
(emit, events) to run only that one.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_reasoning_wire_events.py
"""
import json
import random
import threading
import uuid
from datetime import datetime, timezone

import bench_support as bs
from quorvel import _quorvel as q

ROUNDS = bs.rounds(7)
THREADS = 8
PER_THREAD = 10_000
EVENTS = 100_000


def race(ours_name, ours, peer_name, peer, goal):
    ours_t, peer_t = bs.alternate(ours, peer, ROUNDS)
    bs.report_ms(ours_name, ours_t, digits=1)
    bs.report_ms(peer_name, peer_t, digits=1)
    mo, mp = bs.summary(ours_t)[0], bs.summary(peer_t)[0]
    print(f"   speed-up (peer/ours): {mp / mo:.2f}x  goal >= {goal}x  {bs.verdict(mp / mo >= goal, missed='MISSED')}")


def in_threads(work):
    threads = [threading.Thread(target=work, args=(i,)) for i in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def emit():
    decision = q.OrchOrchestrationDecision.recomposition("Replace", 2)
    text = str(decision)
    alternatives = ["retry", "skip"]

    def ours():
        store = q.OrchReasoningStore()

        def work(i):
            emitter = q.OrchTraceEmitter(store)
            node = f"node-{i}"
            for _ in range(PER_THREAD):
                emitter.emit(decision, "the node failed twice", alternatives, 8500, node)

        in_threads(work)
        return store

    def peer():
        records, lock = [], threading.Lock()

        def work(i):
            node = f"node-{i}"
            for _ in range(PER_THREAD):
                record = {"id": str(uuid.uuid4()), "timestamp": datetime.now(timezone.utc).isoformat(),
                          "decision": text, "rationale": "the node failed twice", "confidence_bps": min(8500, 10000),
                          "alternatives": list(alternatives), "node_id": node}
                with lock:
                    records.append(record)

        in_threads(work)
        return records

    print(f"emit: {THREADS} threads x {PER_THREAD} records into one store")
    store, records = ours(), peer()
    total = THREADS * PER_THREAD
    bs.require_equal(store.len() == len(records) == total, "record counts")
    bs.require_equal(len({r.id for r in store.records()}) == total == len({r["id"] for r in records}),
                     "distinct ids")
    race("ours: OrchTraceEmitter.emit", ours, "peer: dicts under a Lock, uuid4, datetime.now", peer, 2)


def event_dicts():
    rng = random.Random(3)
    result = {"final_response": "done \u00e9", "iterations": 3, "tool_calls": ["search", "read"], "elapsed_ms": 1500,
              "prompt_tokens": 120, "completion_tokens": 48}
    makers = [
        lambda i: {"type": "text_delta", "text": f"chunk {i} of the answer"},
        lambda i: {"type": "tool_call_start", "name": "search", "id": f"call-{i}", "arguments": {"q": "x", "n": i}},
        lambda i: {"type": "tool_call_delta", "index": i % 4, "name": "search", "id": f"call-{i}",
                   "arguments_delta": '{"q":'},
        lambda i: {"type": "tool_call_done", "name": "search", "id": f"call-{i}", "result": [1, 2, i],
                   "is_error": False},
        lambda i: {"type": "iteration_start", "iteration": i % 50},
        lambda i: dict({"type": "done"}, **result),
        lambda i: {"type": "budget_exhausted", "budget_usd": 10.0, "consumed_usd": 10.5},
        lambda i: {"type": "error", "message": "rate limited", "code": None if i % 2 else "E429"},
    ]
    return [makers[rng.randrange(8)](i) for i in range(EVENTS)]


def events():
    dicts = event_dicts()
    # The texts as our writer gives them, so both sides read one input.
    texts = [q.OrchCallerEventWire.from_json(json.dumps(d)).to_json() for d in dicts]

    def ours():
        return [q.OrchCallerEventWire.from_json(t).to_json() for t in texts]

    def peer():
        return [json.dumps(json.loads(t), separators=(",", ":"), ensure_ascii=False) for t in texts]

    print(f"caller events: {EVENTS} events of 8 kinds, from_json then to_json")
    bs.require_equal(ours() == texts, "ours writes each text back")
    bs.require_equal(peer() == texts, "the peer writes each text back")
    race("ours: OrchCallerEventWire.from_json + to_json", ours, "peer: json.loads + json.dumps", peer, 1)


def main():
    with open("/proc/loadavg") as f:
        print("load:", f.read().strip())
    if bs.section_wanted("emit"):
        emit()
    if bs.section_wanted("events"):
        events()


if __name__ == "__main__":
    main()
