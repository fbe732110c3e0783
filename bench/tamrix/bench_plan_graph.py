"""The layer-3 plan classes beside the Python a user would write, in one run.

1. validate: Plan.validate of a 10,000-node plan with 20,000 data and
   completion edges beside python3-networkx over the same node and edge
   lists (DiGraph built, self-loops, dangling ends, is_directed_acyclic_graph,
   roots and leaves by in/out degree). Both find the plan valid. Goal: at
   least 3x (peer time / ours).
2. json: Plan.to_json then Plan.from_json of that plan beside dataclasses
   written with json.dumps and read back with json.loads into dataclasses
   (types of every member checked, the edge type against its names). Both
   texts hold the same content. Goal: at least 2x.

Rounds alternate ours and the peer (QUORVEL_BENCH_ROUNDS, default 7); each
prints the median, the spread and the ratio. Sections run alone when named.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/tamrix/bench_plan_graph.py [validate] [json]
"""
import dataclasses
import json
import os
import random
import sys

import networkx as nx

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

from quorvel import _quorvel as q  # noqa: E402

ROUNDS = bs.rounds(7)
NODES = 10_000
EDGES = 20_000
EDGE_TYPES = ("DataDependency", "CompletionDependency", "CoStart")


def graph():
    rng = random.Random(3)
    ids = [f"node-{i}" for i in range(NODES)]
    edges = []
    for _ in range(EDGES):
        a = rng.randrange(NODES - 1)
        b = rng.randrange(a + 1, NODES)
        edges.append((ids[a], ids[b], rng.randrange(2)))
    return ids, edges


def build_plan(ids, edges):
    plan = q.Plan("big")
    spec = q.AgentSpec("worker", "Worker", capabilities=["summarise"])
    for i, node_id in enumerate(ids):
        plan.add_node(q.PlanNode(node_id, spec, optional=i % 7 == 0))
    factories = (q.PlanEdge.data, q.PlanEdge.completion)
    for a, b, kind in edges:
        plan.add_edge(factories[kind](a, b))
    return plan


def peer_validate(ids, edges):
    """The same findings with networkx."""
    if not ids:
        return ["[INV-PLAN-05] plan must have at least one node"]
    known = set(ids)
    out = [f"[INV-PLAN-01] self-edge detected: {a} -> {b}" for a, b, _ in edges if a == b]
    for a, b, _ in edges:
        if a not in known:
            out.append(f"[INV-PLAN-02] edge references non-existent source node: {a}")
        if b not in known:
            out.append(f"[INV-PLAN-02] edge references non-existent target node: {b}")
    g = nx.DiGraph()
    g.add_nodes_from(ids)
    g.add_edges_from((a, b) for a, b, _ in edges if a in known and b in known)
    if not nx.is_directed_acyclic_graph(g):
        out.append("[INV-PLAN-01] cycle detected in plan DAG")
    if all(d > 0 for _, d in g.in_degree()):
        out.append("[INV-PLAN-03] no root node found: every node has incoming Data/Completion edges")
    if all(d > 0 for _, d in g.out_degree()):
        out.append("[INV-PLAN-04] no leaf node found: every node has outgoing Data/Completion edges")
    return out


@dataclasses.dataclass
class Spec:
    spec_id: str
    name: str
    description: str
    capabilities: list
    tool_ids: list
    envelope: dict


@dataclasses.dataclass
class Node:
    node_id: str
    agent_spec: Spec
    input_mapping: dict
    state: object
    instance_id: object
    optional: bool
    retry_count: int


@dataclasses.dataclass
class Edge:
    from_: str
    to: str
    edge_type: str


@dataclasses.dataclass
class Plan:
    plan_id: str
    name: str
    envelope: dict
    gradient: dict
    nodes: dict
    edges: list
    state: object
    created_at: str
    modified_at: str
    suspension: object


def need(obj, key, kind):
    value = obj[key]
    if not isinstance(value, kind) or (kind is int and isinstance(value, bool)):
        raise ValueError(f"invalid type for {key}")
    return value


def peer_read(text):
    d = json.loads(text)
    nodes = {}
    for key, n in need(d, "nodes", dict).items():
        s = need(n, "agent_spec", dict)
        spec = Spec(need(s, "spec_id", str), need(s, "name", str), need(s, "description", str),
                    [x for x in need(s, "capabilities", list) if isinstance(x, str)],
                    [x for x in need(s, "tool_ids", list) if isinstance(x, str)], need(s, "envelope", dict))
        nodes[key] = Node(need(n, "node_id", str), spec, need(n, "input_mapping", dict), n["state"], n["instance_id"],
                          need(n, "optional", bool), need(n, "retry_count", int))
    edges = []
    for e in need(d, "edges", list):
        kind = need(e, "edge_type", str)
        if kind not in EDGE_TYPES:
            raise ValueError(f"unknown variant {kind}")
        edges.append(Edge(need(e, "from", str), need(e, "to", str), kind))
    return Plan(need(d, "plan_id", str), need(d, "name", str), need(d, "envelope", dict), need(d, "gradient", dict),
                nodes, edges, d["state"], need(d, "created_at", str), need(d, "modified_at", str), d.get("suspension"))


def spec_dict(s):
    # by hand: dataclasses.asdict would deep-copy every envelope and take 20x longer
    return {"spec_id": s.spec_id, "name": s.name, "description": s.description, "capabilities": s.capabilities,
            "tool_ids": s.tool_ids, "envelope": s.envelope}


def peer_write(p):
    return json.dumps({
        "plan_id": p.plan_id, "name": p.name, "envelope": p.envelope, "gradient": p.gradient,
        "nodes": {k: {"node_id": n.node_id, "agent_spec": spec_dict(n.agent_spec),
                      "input_mapping": n.input_mapping, "state": n.state, "instance_id": n.instance_id,
                      "optional": n.optional, "retry_count": n.retry_count} for k, n in p.nodes.items()},
        "edges": [{"from": e.from_, "to": e.to, "edge_type": e.edge_type} for e in p.edges],
        "state": p.state, "created_at": p.created_at, "modified_at": p.modified_at, "suspension": p.suspension,
    }, separators=(",", ":"), ensure_ascii=False)


def main():
    ids, edges = graph()
    plan = build_plan(ids, edges)
    if bs.section_wanted("validate"):
        print(f"Plan.validate: {NODES} nodes, {EDGES} edges")
        bs.require_equal(q.Plan.validate(plan) == [] == peer_validate(ids, edges), "both find the plan valid")
        ours_t, peer_t = bs.alternate(lambda: q.Plan.validate(plan), lambda: peer_validate(ids, edges), ROUNDS)
        mo = bs.report_ms("ours: Plan.validate", ours_t, digits=2)
        mp = bs.report_ms("peer: networkx checks", peer_t, ours=mo, digits=2)
        print(f"   speed-up (peer/ours): {mp / mo:.2f}x  goal >= 3x  {bs.verdict(mp / mo >= 3, missed='MISSED')}")
    if bs.section_wanted("json"):
        text = plan.to_json()
        model = peer_read(text)
        print(f"Plan.to_json + from_json: {NODES} nodes, {EDGES} edges, {len(text) / 1e6:.1f} MB")
        ours_text = q.Plan.from_json(plan.to_json()).to_json()
        peer_text = peer_write(peer_read(peer_write(model)))
        bs.require_equal(json.loads(ours_text) == json.loads(peer_text) == json.loads(text), "content written back")
        ours_t, peer_t = bs.alternate(lambda: q.Plan.from_json(plan.to_json()),
                                      lambda: peer_read(peer_write(model)), ROUNDS)
        mo = bs.report_ms("ours: to_json + from_json", ours_t, digits=2)
        mp = bs.report_ms("peer: json + dataclasses", peer_t, ours=mo, digits=2)
        print(f"   speed-up (peer/ours): {mp / mo:.2f}x  goal >= 2x  {bs.verdict(mp / mo >= 2, missed='MISSED')}")


if __name__ == "__main__":
    main()
