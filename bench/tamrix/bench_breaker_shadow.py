"""Circuit breakers and the shadow enforcer beside plain Python.

1. CircuitBreakerRegistry.can_execute + a no-op call + record_success for
   100 agents in turn, beside python3-circuitbreaker's CircuitBreaker
   guarding the same no-op function, one breaker per agent. Goal: ours
   at least 2x the calls a second.
2. TamrixShadowEnforcer.evaluate of mixed actions and usage, beside a
   Python reference of the same two gradient evaluations (trust check,
   unbounded limits, peak utilisation, the thresholds, the reasons and a
   UUID for held verdicts) and a collections.deque(maxlen) history of
   records. Goal: ours at least 1x.

Each part first holds both sides' outcomes equal, then runs several
rounds, ours and the peer alternating; it prints the median and spread per
call of each and the ratio of the medians.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/tamrix/bench_breaker_shadow.py
"""
import collections
import datetime
import os
import sys
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from circuitbreaker import CircuitBreaker  # noqa: E402

import bench_support as bs  # noqa: E402
from quorvel import _quorvel as q  # noqa: E402

ROUNDS = bs.rounds(7)
CALLS = 20000
EVALS = 5000
AGENTS = ["agent-%d" % i for i in range(100)]


def noop():
    return None


def breaker_part():
    r = q.CircuitBreakerRegistry(q.CircuitBreakerConfig())
    guarded = {a: CircuitBreaker(failure_threshold=5, recovery_timeout=30, name=a)(noop) for a in AGENTS}
    order = [AGENTS[i % len(AGENTS)] for i in range(CALLS)]
    calls = [guarded[a] for a in order]

    def ours():
        can, ok = r.can_execute, r.record_success
        for a in order:
            if can(a):
                noop()
                ok(a)

    def peer():
        for g in calls:
            g()

    ours()
    peer()
    bs.require_equal(all(r.state(a) == "Closed" for a in AGENTS), "every breaker still closed")
    o, p = bs.alternate(ours, peer, ROUNDS)
    bs.report_pair("can_execute + no-op + record_success (peer: python3-circuitbreaker)", o, p, CALLS, "call", 2)


# The Python reference of the gradient, as a user would write it.
ACTION_MIN = {"llm_call": 1, "tool_call": 2, "data_access": 2, "sub_agent_spawn": 3, "user_interaction": 1,
              "policy_decision": 1}
DIMENSIONS = ("llm_calls", "tool_calls", "tokens", "execution_secs")
UNBOUNDED = 2**64 - 1


def gradient(flag, hold, action, level, used, limits):
    need = ACTION_MIN[action]
    if level < need:
        return "blocked", "requires trust level %d, current: %d" % (need, level)
    if limits[0] == limits[1] == limits[2] == UNBOUNDED:
        return "auto_approved", "resource limits are unlimited"
    peak, dim = 0.0, "none"
    for name, u, lim in zip(DIMENSIONS, used, limits):
        if lim and lim != UNBOUNDED:
            ratio = u / lim
            if ratio >= peak:
                peak, dim = ratio, name
    if peak >= hold:
        return "held", "%s at %d%% of limit" % (dim, round(peak * 100)), str(uuid.uuid4())
    if peak >= flag:
        return "flagged", "%s approaching limit" % dim
    return "auto_approved", "within safe bounds (%d%% peak utilization)" % round(peak * 100)


class PyShadow:
    def __init__(self, prod, shadow, max_records):
        self.prod, self.shadow = prod, shadow
        self.history = collections.deque(maxlen=max_records)

    def evaluate(self, action, level, used, limits=(50, 20, 100000, 300)):
        p = gradient(*self.prod, action, level, used, limits)
        s = gradient(*self.shadow, action, level, used, limits)
        self.history.append((action, level, p, s, p[0] != s[0], datetime.datetime.now(datetime.timezone.utc)))
        return {"variant": p[0], "is_auto_approved": p[0] == "auto_approved", "is_blocked": p[0] == "blocked"}


def shadow_part():
    names = ["untrusted", "restricted", "supervised", "autonomous", "full"]
    actions = list(ACTION_MIN)
    cases = []
    for i in range(EVALS):
        lvl = 1 + i % 4
        used = (i % 50, i % 20, (i * 37) % 100000, i % 300)
        cases.append((actions[i % 6], lvl, used))
    ours_cases = [(a, getattr(q.TrustLevel, names[lvl])(), q.ResourceUsageSnapshot(*u)) for a, lvl, u in cases]
    e = q.TamrixShadowEnforcer(q.VerificationConfig(0.80, 0.95), q.VerificationConfig(0.50, 0.70), 1000)
    ref = PyShadow((0.80, 0.95), (0.50, 0.70), 1000)

    got = [e.evaluate(*c) for c in ours_cases]
    want = [ref.evaluate(*c) for c in cases]
    bs.require_equal(got == want, "the same production verdicts")
    bs.require_equal([r.divergent for r in e.records()] == [h[4] for h in ref.history], "the same divergences")

    def ours():
        ev = e.evaluate
        for a, lvl, u in ours_cases:
            ev(a, lvl, u)

    def peer():
        ev = ref.evaluate
        for a, lvl, u in cases:
            ev(a, lvl, u)

    o, p = bs.alternate(ours, peer, ROUNDS)
    bs.report_pair("TamrixShadowEnforcer.evaluate (peer: Python gradient twice + deque history)", o, p, EVALS,
                   "evaluation", 1)


if __name__ == "__main__":
    if bs.section_wanted("breaker"):
        breaker_part()
    if bs.section_wanted("shadow"):
        shadow_part()
