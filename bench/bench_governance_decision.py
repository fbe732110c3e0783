"""Governance decisions beside plain Python.

bench_governance_decision (Google Benchmark, one repetition per round)
measures verify_action on a role five nested departments deep with an
envelope at each level (financial and operational dimensions), warm (goal
at most 10 us), and one circuit-breaker check plus one rate-limit check of a
(subject, operation) pair (goal at most 0.5 us). The peer of verify_action
makes the same decision in plain Python over dicts: the action-text and
context checks, the address parse, the node and vacancy lookups, the
ancestor chain, the composition of the five envelopes (the same fold as
bench_governance_engine.py) and the financial and operational checks
(goal: ours at least 20x).

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_governance_decision.py
"""
import math
import os
import timeit

import bench_support as bs
from bench_governance_engine import ancestors, compose, parse, render, setup

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(7)


def verify_action(nodes, envelopes, address, action, context):
    if not action or len(action.encode()) > 640 or any(ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F for c in action):
        raise ValueError("action refused")
    for key in sorted(context):
        if not math.isfinite(context[key]):
            return ("blocked", f"action '{action}' blocked — non-finite context value for key '{key}'")
    segments = parse(address)
    node = nodes.get(address)
    if node is None:
        return ("blocked", f"action '{action}' blocked — no role found at address '{address}'")
    if node.get("vacant"):
        return ("blocked", f"action '{action}' blocked — role at address '{address}' is vacant")
    key = render(segments)
    chain = [envelopes[a] for a in ancestors(segments) + [key] if a in envelopes]
    acc = chain[0]
    for e in chain[1:]:
        acc = compose(acc, e)
    ops = acc["operational"]
    if action in ops["denied_operations"] or (ops["allowed_operations"] and action not in ops["allowed_operations"]):
        return ("blocked", f"action '{action}' blocked: operational")
    amount = context.get("transaction_amount")
    limit = acc["financial"]["max_transaction_cents"] / 100
    if amount is not None and amount > limit:
        return ("blocked", f"action '{action}' blocked: financial: blocked (transaction {amount} exceeds limit {limit})")
    if amount is not None and amount >= 0.8 * limit:
        return ("flagged", f"action '{action}' is near a boundary")
    return ("auto_approved", f"action '{action}' allowed")


def main():
    records = bs.gbench("bench_governance_decision", ROUNDS, build=BUILD_DIR)
    runs = bs.by_run(records)
    nodes, envelopes, _, address = setup()
    context = {"transaction_amount": 2.5}
    bs.require_equal(verify_action(nodes, envelopes, address, "send", context)[0] == "auto_approved",
                     "the peer's verdict")
    peer = [timeit.timeit(lambda: verify_action(nodes, envelopes, address, "send", context), number=5000) / 5000
            for _ in range(ROUNDS)]
    ours = bs.compare_peers("verify_action, 5-level chain, warm", runs["BM_VerifyAction5"],
                            {"plain Python over dicts": (peer, 20, "rate")})
    print(f"    <= 10 us: {bs.verdict(ours <= 10e-6, missed='MISSED')}")
    controls = bs.show("breaker check + rate-limit check", runs["BM_BreakerAndRateLimit"], 44)
    print(f"    <= 0.5 us: {bs.verdict(controls <= 0.5e-6, missed='MISSED')}")


if __name__ == "__main__":
    main()
