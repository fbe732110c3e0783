"""Every reader of the plan values takes damaged text without crashing, and
every variant of every record reads back to the text it was written as."""
import json
import random

import pytest

from quorvel import _quorvel as q

R = q.SuspensionReason

REASONS = [
    R.human_approval_gate("review", "risky"),
    R.circuit_breaker_tripped("cb", "n1"),
    R.budget_exceeded("cost", 91.5, "n2"),
    R.explicit_cancellation("pause", "tomorrow"),
]
STATES = [q.PlanState.draft(), q.PlanState.validated(), q.PlanState.executing(),
          q.PlanState.completed({"a": {"x": [1, 2.5, None, "s"]}, "b": True}), q.PlanState.failed(["a", "b"]),
          q.PlanState.suspended(), q.PlanState.cancelled()]


def gradient():
    g = q.PlanGradient(3, "Blocked", 12.25, "AutoApproved", 0.5, 0.75)
    g.set_dimension_threshold("cost", 0.1, 0.2)
    g.set_dimension_threshold("time", 0.3, 0.9)
    return g


def record(reason):
    d = {"reason": json.loads(reason.to_json()), "suspended_at": "2025-01-31T09:30:00.123456789Z",
         "running_nodes": ["r1", "r2"], "ready_nodes": ["y"], "pending_nodes": ["p1", "p2", "p3"],
         "resume_context": {"step": 4, "keys": ["a", "b"]}}
    return q.SuspensionRecord.from_json(json.dumps(d))


SAMPLES = (
    [(q.PlanState.from_json, s.to_json()) for s in STATES]
    + [(q.PlanGradient.from_json, gradient().to_json()), (q.PlanGradient.from_json, q.PlanGradient().to_json())]
    + [(R.from_json, r.to_json()) for r in REASONS]
    + [(q.SuspensionRecord.from_json, record(r).to_json()) for r in REASONS]
)


def test_every_variant_round_trips():
    for read, text in SAMPLES:
        again = read(text).to_json()
        assert json.loads(again) == json.loads(text)


PIECES = ['{', '}', '[', ']', ',', ':', '"', 'null', 'true', '1e999', '-1', '18446744073709551616', '"kind"',
          '"Completed"', '"results"', '"reason"', '"secs"', '"nanos"', '"Held"', '"x":1', '\\u0000', '\n', ' ']


def mutate(rng, text):
    choice = rng.randrange(7)
    i = rng.randrange(len(text) + 1)
    if choice == 0:
        return text[:i] + rng.choice(PIECES) + text[i:]
    if choice == 1:
        j = min(len(text), i + rng.randrange(1, 8))
        return text[:i] + text[j:]
    if choice == 2:
        return text[:i]
    if choice == 3:  # a member given twice
        body = text[1:-1]
        return "{" + body + "," + body + "}" if text.startswith("{") else text
    if choice == 4:  # a stray member
        return text[:-1] + ',"stray":[{"a":[1]}]' + text[-1] if text.startswith("{") else text
    if choice == 5:
        depth = rng.choice([126, 127, 128, 129, 200])
        return text[:i] + "[" * depth + "]" * depth + text[i:]
    return "".join(rng.sample(text, len(text))) if len(text) < 40 else text[::-1]


def test_mutated_texts_raise_only_value_errors():
    rng = random.Random(20251231)
    outcomes = {"read": 0, "refused": 0}
    for n in range(20000):
        read, text = SAMPLES[n % len(SAMPLES)]
        damaged = mutate(rng, text)
        for _ in range(rng.randrange(3)):
            damaged = mutate(rng, damaged)
        try:
            value = read(damaged)
        except (ValueError, TypeError):
            outcomes["refused"] += 1
            continue
        outcomes["read"] += 1
        again = value.to_json()  # what was read writes, and reads back alike
        assert json.loads(read(again).to_json()) == json.loads(again)
    assert outcomes["refused"] > 10000 and outcomes["read"] > 100, outcomes
