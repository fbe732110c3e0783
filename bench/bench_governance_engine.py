"""The governance engine core beside plain Python.

bench_governance_engine (Google Benchmark, one repetition per round)
measures: compiling an organisation of 1,000 roles (goal at most 5 ms);
get_context on a role five nested departments deep with an envelope at
each level (financial and operational dimensions) and a clearance; and a
"**" path pattern over a 20-segment path (goal at most 1 us). The peer of
get_context does the same in plain Python over dicts: parse the address,
find the node, build the ancestor chain, fetch the five envelopes, compose
them (minima, sorted intersections and unions, the deny-override filter),
read the clearance and take the lower level (goal: ours at least 20x).

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_governance_engine.py
"""
import os
import re
import timeit

import bench_support as bs

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(7)
SEGMENT = re.compile(r"^\s*([DdTtRr])\+?(\d+)\s*$")


def parse(text):
    out = []
    for piece in text.strip().split("-"):
        m = SEGMENT.match(piece)
        out.append((m.group(1).upper(), int(m.group(2))))
    return out


def render(segments):
    return "-".join(f"{k}{n}" for k, n in segments)


def ancestors(segments):
    out = []
    for k in range(1, len(segments)):
        if segments[k - 1][0] == "R":
            out.append(render(segments[:k]))
    return out


def allow(a, b):
    if not a:
        return list(b)
    if not b:
        return list(a)
    both = sorted(set(a) & set(b))
    if not both:
        raise ValueError("disjoint")
    return both


def compose(a, b):
    f, g = a["financial"], b["financial"]
    o, p = a["operational"], b["operational"]
    denied = sorted(set(o["denied_operations"]) | set(p["denied_operations"]))
    allowed = [x for x in allow(o["allowed_operations"], p["allowed_operations"]) if x not in set(denied)]
    return {"financial": {"max_transaction_cents": min(f["max_transaction_cents"], g["max_transaction_cents"]),
                          "max_cumulative_cents": min(f["max_cumulative_cents"], g["max_cumulative_cents"]),
                          "allowed_currencies": allow(f["allowed_currencies"], g["allowed_currencies"]),
                          "spending_allowed": f["spending_allowed"] and g["spending_allowed"]},
            "operational": {"allowed_operations": allowed, "denied_operations": denied,
                            "max_concurrent_operations": min(o["max_concurrent_operations"],
                                                             p["max_concurrent_operations"])}}


def setup():
    nodes, envelopes = {}, {}
    address = "D1-R1"
    for i in range(5):
        nodes[address] = {"node_id": f"h{i}"}
        envelopes[address] = {"financial": {"max_transaction_cents": 1000 - 100 * i, "max_cumulative_cents": 10000,
                                            "allowed_currencies": ["USD"], "spending_allowed": True},
                              "operational": {"allowed_operations": ["read", "write", "send"],
                                              "denied_operations": ["drop"], "max_concurrent_operations": 10}}
        if i < 4:
            address += "-D1-R1"
    return nodes, envelopes, {"h4": {"max_clearance": 3, "compartments": []}}, address


def get_context(nodes, envelopes, clearances, address, posture=1):
    segments = parse(address)
    key = render(segments)
    node = nodes[key]
    chain = [envelopes[a] for a in ancestors(segments) + [key] if a in envelopes]
    acc = chain[0]
    for e in chain[1:]:
        acc = compose(acc, e)
    c = clearances.get(node["node_id"])
    return {"allowed": set(acc["operational"]["allowed_operations"]),
            "effective_clearance": min(posture, c["max_clearance"]) if c else None, "envelope": acc}


def main():
    records = bs.gbench("bench_governance_engine", ROUNDS, build=BUILD_DIR)
    runs = bs.by_run(records)
    nodes, envelopes, clearances, address = setup()
    ctx = get_context(nodes, envelopes, clearances, address)
    bs.require_equal(ctx["allowed"] == {"read", "send", "write"} and ctx["effective_clearance"] == 1,
                     "the peer's context")
    peer = [timeit.timeit(lambda: get_context(nodes, envelopes, clearances, address), number=5000) / 5000
            for _ in range(ROUNDS)]
    compile_ms = bs.show("compile_org, 1,000 roles", runs["BM_CompileOrg1000"], 44, bs.fmt_us_ms)
    print(f"    <= 5 ms: {bs.verdict(compile_ms <= 5e-3, missed='MISSED')}")
    bs.compare_peers("get_context, 5-level chain", runs["BM_GetContext5"],
                     {"plain Python over dicts": (peer, 20, "rate")})
    pattern = bs.show("path_pattern_matches, ** over 20 segments", runs["BM_PathPattern20"], 44)
    print(f"    <= 1 us: {bs.verdict(pattern <= 1e-6, missed='MISSED')}")


if __name__ == "__main__":
    main()
