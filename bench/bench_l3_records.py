"""The layer-3 records beside the Python a caller would write instead.

1. Plan check and levels: Plan::validate plus topo_sort of a 10,000-step
   plan (a random DAG of 30,000 edges) in bench_l3_records, beside
   networkx's is_directed_acyclic_graph plus topological_generations on the
   same graph. Goal: ours at least 10x faster.
2. Scope read: one key read through eight ancestor scopes under glob
   projections (allow "user.*", "level*", "config.{a,b}", deny
   "user.password"), beside a ChainMap of nine dicts with the same allow
   and deny test done by fnmatch.fnmatchcase. Goal: ours at least 5x faster.

Each part runs several rounds, ours and the peer alternating; it prints the
median and the spread of each and the ratio of the medians.

Run after a build: /usr/bin/python3 bench/bench_l3_records.py
"""
import os
import random
import statistics
import tempfile
import time
from collections import ChainMap
from fnmatch import fnmatchcase

import networkx as nx

import bench_support as bs

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(7)
NODES = 10000


def graph():
    rng = random.Random(30000)
    edges = []
    while len(edges) < 30000:
        a, b = rng.randrange(NODES), rng.randrange(NODES)
        if a == b:
            continue
        edges.append((min(a, b), max(a, b)))
    return edges


def plan_part():
    edges = graph()
    g = nx.DiGraph()
    g.add_nodes_from(f"n{i}" for i in range(NODES))
    g.add_edges_from((f"n{a}", f"n{b}") for a, b in edges)
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write("".join(f"{a} {b}\n" for a, b in edges))
        path = f.name
    try:
        ours, peer = [], []
        for _ in range(ROUNDS):
            ours += bs.benchmark_seconds("bench_l3_records", 1, "BM_PlanValidateAndTopoSort",
                                         env={"QUORVEL_L3_GRAPH": path})
            t0 = time.perf_counter()
            assert nx.is_directed_acyclic_graph(g)
            levels = list(nx.topological_generations(g))
            peer.append(time.perf_counter() - t0)
            assert sum(len(level) for level in levels) == NODES
    finally:
        os.unlink(path)
    bs.report_pair(f"1. plan check + levels, {NODES} steps, {len(edges)} edges ({ROUNDS} rounds)",
                   ours, peer, 1, "plan", 10)


ALLOW = ["user.*", "level*", "config.[ab]"]
DENY = ["user.password"]
READS = 200000


def scope_part():
    maps = [{"user.profile.name": "Alice"}] + [{f"level{i}.note": i} for i in range(8)]
    chain = ChainMap(*reversed(maps))

    def read(key):
        if not any(fnmatchcase(key, p) for p in ALLOW) or any(fnmatchcase(key, p) for p in DENY):
            return None
        return chain.get(key)

    ours, peer = [], []
    for _ in range(ROUNDS):
        ours += [s * READS for s in bs.benchmark_seconds("bench_l3_records", 1, "BM_ScopeReadThroughEightLevels")]
        t0 = time.perf_counter()
        for _ in range(READS):
            value = read("user.profile.name")
        peer.append(time.perf_counter() - t0)
        assert value == "Alice"
    bs.report_pair(f"2. scope read through 8 ancestors ({ROUNDS} rounds)", ours, peer, READS, "read", 5)


if __name__ == "__main__":
    if bs.section_wanted("plan"):
        plan_part()
    if bs.section_wanted("scope"):
        scope_part()
