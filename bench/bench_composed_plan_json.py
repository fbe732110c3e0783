"""A composed plan's JSON form read and written again: OrchComposedPlan.from_json
then to_json of a 10,000-node plan with 20,000 edges, beside the Python a
user would write: json.loads into dataclasses (every key checked, the edge
type checked against its two names), then dataclasses back to dicts and
json.dumps without whitespace. Both sides give the same text back; goal:
ours at least 2x faster.

Several rounds (QUORVEL_BENCH_ROUNDS, default 7), ours and the peer
alternating; prints both medians, the spread and the ratio.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_composed_plan_json.py
"""
import dataclasses
import json
import random

import bench_support as bs
from quorvel import _quorvel as q

ROUNDS = bs.rounds(7)
NODES = 10_000
EDGES = 20_000
EDGE_TYPES = ("data_dependency", "completion_dependency")


@dataclasses.dataclass
class Node:
    node_id: str
    subtask_index: int
    description: str
    optional: bool


@dataclasses.dataclass
class Edge:
    from_: str
    to: str
    edge_type: str


@dataclasses.dataclass
class Plan:
    name: str
    nodes: list
    edges: list


def need(obj, key, kind):
    value = obj[key]
    if not isinstance(value, kind) or (kind is int and isinstance(value, bool)):
        raise ValueError(f"invalid type for {key}")
    return value


def peer_read(text):
    doc = json.loads(text)
    nodes = [Node(need(n, "node_id", str), need(n, "subtask_index", int), need(n, "description", str),
                  need(n, "optional", bool)) for n in need(doc, "nodes", list)]
    edges = []
    for e in need(doc, "edges", list):
        kind = need(e, "edge_type", str)
        if kind not in EDGE_TYPES:
            raise ValueError(f"unknown edge type {kind}")
        edges.append(Edge(need(e, "from", str), need(e, "to", str), kind))
    return Plan(need(doc, "name", str), nodes, edges)


def peer_write(plan):
    return json.dumps({
        "name": plan.name,
        "nodes": [dataclasses.asdict(n) for n in plan.nodes],
        "edges": [{"from": e.from_, "to": e.to, "edge_type": e.edge_type} for e in plan.edges],
    }, separators=(",", ":"), ensure_ascii=False)


def plan_text():
    rng = random.Random(3)
    nodes = [{"node_id": f"node-{i}", "subtask_index": i, "description": f"step {i}: fetch and summarise \u00e9",
              "optional": i % 7 == 0} for i in range(NODES)]
    edges = []
    for _ in range(EDGES):
        a = rng.randrange(NODES - 1)
        b = rng.randrange(a + 1, NODES)
        edges.append({"from": f"node-{a}", "to": f"node-{b}", "edge_type": EDGE_TYPES[rng.randrange(2)]})
    return json.dumps({"name": "big", "nodes": nodes, "edges": edges}, separators=(",", ":"), ensure_ascii=False)


def main():
    text = plan_text()
    print(f"composed plan JSON round trip: {NODES} nodes, {EDGES} edges, {len(text) / 1e6:.1f} MB")
    ours = lambda: q.OrchComposedPlan.from_json(text).to_json()
    peer = lambda: peer_write(peer_read(text))
    bs.require_equal(ours() == text and peer() == text, "text read and written back")
    ours_t, peer_t = bs.alternate(ours, peer, ROUNDS)
    bs.report_ms("ours: from_json + to_json", ours_t, digits=2)
    bs.report_ms("peer: json + dataclasses", peer_t, digits=2)
    mo, mp = bs.summary(ours_t)[0], bs.summary(peer_t)[0]
    print(f"   speed-up (peer/ours): {mp / mo:.2f}x  goal >= 2x  {bs.verdict(mp / mo >= 2, missed='MISSED')}")


if __name__ == "__main__":
    main()
