"""OvexTracker.record_action and OvexStrictEnforcer.enforce from Python,
each beside the Python a user would write instead.

  record_action  one evidence record of a tool call with three details,
                 beside a peer that draws a uuid4, stamps the time, writes
                 the same record's canonical JSON (json.dumps, sorted keys,
                 no blanks), hashes it with hashlib and signs it with
                 python3-nacl. Goal: ours at least 1x.
  8 threads      the same 8 x CALLS records from 8 threads on one tracker,
                 against one thread doing all of them. Goal: at least 4x
                 (our signing runs with the interpreter lock released).
  enforce        beside a Python function that applies the same table and
                 appends a dict under a threading.Lock. Goal: at least 2x.

Rounds alternate ours and the peer. Prints the median and spread of each
side and the ratio of the medians.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_ovex_evidence.py
"""
import datetime
import hashlib
import json
import threading
import uuid

import bench_support as bs
import nacl.signing

from quorvel import _quorvel as q

ROUNDS = bs.rounds(7)
CALLS = 500
ENFORCE_CALLS = 20000
THREADS = 8
SEED = bytes(range(32))
DETAILS = {"tool": "search", "query": "quarterly figures", "attempt": 1}


def peer_recorder():
    key = nacl.signing.SigningKey(SEED)
    kept = []
    lock = threading.Lock()

    def record():
        body = {
            "record_id": str(uuid.uuid4()),
            "agent_id": "agent-1",
            "action_type": "ToolCall",
            "action_details": DETAILS,
            "outcome": "Success",
            "resource_consumed": {"tokens_used": 42, "api_calls_made": 1, "duration_ms": 15,
                                  "estimated_cost_microdollars": None},
            "timestamp": datetime.datetime.now(datetime.timezone.utc).isoformat(),
            "parent_record_id": None,
        }
        text = json.dumps(body, sort_keys=True, separators=(",", ":")).encode()
        digest = hashlib.sha256(text).digest()
        signature = key.sign(text).signature
        with lock:
            kept.append((body, digest, signature))
            if len(kept) > 10000:
                kept.pop(0)
        return {k: body[k] for k in ("record_id", "agent_id", "timestamp")}

    return record


def ours_recorder():
    tracker = q.OvexTracker("agent-1", q.OvexKeyPair.from_seed(SEED))
    kind, ok, used = q.OvexActionType.tool_call(), q.OvexActionOutcome.success(), q.OvexResourceConsumption(42, 1, 15)
    return lambda: tracker.record_action(kind, DETAILS, ok, used)


def threaded(record, threads, calls):
    barrier = threading.Barrier(threads + 1)

    def work():
        barrier.wait()
        for _ in range(calls):
            record()

    return bs.timed_threads([threading.Thread(target=work) for _ in range(threads)], barrier)


def peer_enforcer():
    log, lock = [], threading.Lock()
    applied = {"auto_approved": "auto_approved", "flagged": "blocked", "held": "held", "blocked": "blocked"}

    def enforce(verdict):
        out = applied[verdict]
        record = {"input": verdict, "verdict": out, "allowed": out == "auto_approved",
                  "held_behavior": "queue" if out == "held" else None}
        with lock:
            log.append(record)
        return dict(record)

    return enforce


def main():
    print(f"OvexTracker and OvexStrictEnforcer from Python, {ROUNDS} rounds")
    ours, peer = ours_recorder(), peer_recorder()
    ours_t, peer_t = [], []
    for _ in range(ROUNDS):
        ours_t.append(bs.per_call(ours, CALLS))
        peer_t.append(bs.per_call(peer, CALLS))
    bs.report_pair("record_action beside uuid4 + json.dumps(sort_keys) + hashlib + nacl sign (goal >= 1x)",
                   ours_t, peer_t, 1, "record", 1)

    one, eight = [], []
    for _ in range(ROUNDS):
        one.append(threaded(ours_recorder(), 1, THREADS * CALLS // 4))
        eight.append(threaded(ours_recorder(), THREADS, CALLS // 4))
    bs.report_pair(f"record_action: {THREADS} threads (ours) beside 1 thread (peer), same {THREADS * CALLS // 4} "
                   "records (goal >= 4x)", eight, one, THREADS * CALLS // 4, "record", 4)

    enforcer, peer_enforce = q.OvexStrictEnforcer(), peer_enforcer()
    flagged = q.OvexVerdict.Flagged
    ours_e, peer_e = [], []
    for _ in range(ROUNDS):
        ours_e.append(bs.per_call(lambda: enforcer.enforce(flagged), ENFORCE_CALLS))
        peer_e.append(bs.per_call(lambda: peer_enforce("flagged"), ENFORCE_CALLS))
    bs.report_pair("enforce beside a dict appended under threading.Lock (goal >= 2x)", ours_e, peer_e, 1, "call", 2)


if __name__ == "__main__":
    main()
