"""Plan.validate against a networkx reference on random graphs, the JSON readers under
mutated input, and a large plan's round trip."""
import json
import random

import networkx as nx
import pytest

from quorvel import _quorvel as q

P, N, E = q.Plan, q.PlanNode, q.PlanEdge
SPEC = q.AgentSpec("worker", "Worker")
POOL = ["a", "b", "c", "d", "e", "f", "g", "ab", "x", "y"]
FACTORIES = {"data": E.data, "completion": E.completion, "co_start": E.co_start}


def reference(nodes, edges):
    """The findings the invariants give, worked out with networkx."""
    if not nodes:
        return ["[INV-PLAN-05] plan must have at least one node"]
    out = [f"[INV-PLAN-01] self-edge detected: {f} -> {t}" for f, t, _ in edges if f == t]
    for f, t, _ in edges:
        if f not in nodes:
            out.append(f"[INV-PLAN-02] edge references non-existent source node: {f}")
        if t not in nodes:
            out.append(f"[INV-PLAN-02] edge references non-existent target node: {t}")
    every = nx.DiGraph()
    every.add_nodes_from(nodes)
    every.add_edges_from((f, t) for f, t, _ in edges if f in nodes and t in nodes)
    deps = nx.DiGraph()
    deps.add_nodes_from(nodes)
    deps.add_edges_from((f, t) for f, t, k in edges if k != "co_start" and f in nodes and t in nodes)
    assert nx.number_of_selfloops(every) == len({(f, t) for f, t, _ in edges if f == t and f in nodes})
    if not nx.is_directed_acyclic_graph(every):
        out.append("[INV-PLAN-01] cycle detected in plan DAG")
    if all(d > 0 for _, d in deps.in_degree()):
        out.append("[INV-PLAN-03] no root node found: every node has incoming Data/Completion edges")
    if all(d > 0 for _, d in deps.out_degree()):
        out.append("[INV-PLAN-04] no leaf node found: every node has outgoing Data/Completion edges")
    return out


def test_validate_agrees_with_networkx_on_random_graphs():
    rng = random.Random(20261231)
    kinds = {"cycle": 0, "self": 0, "dangling": 0, "valid": 0}
    for _ in range(2000):
        nodes = set(rng.sample(POOL[:8], rng.randint(0, 8)))
        edges = []
        for _ in range(rng.randint(0, 12)):
            f = rng.choice(POOL) if rng.random() < 0.9 else rng.choice(sorted(nodes) or POOL)
            t = rng.choice(POOL) if rng.random() < 0.9 else f
            edges.append((f, t, rng.choice(list(FACTORIES))))
        p = P("random")
        for n in sorted(nodes, key=lambda _: rng.random()):
            p.add_node(N(n, SPEC))
        for f, t, k in edges:
            p.add_edge(FACTORIES[k](f, t))
        found = P.validate(p)
        assert found == reference(nodes, edges), (sorted(nodes), edges)
        kinds["cycle"] += any("cycle" in m for m in found)
        kinds["self"] += any("self-edge" in m for m in found)
        kinds["dangling"] += any("non-existent" in m for m in found)
        kinds["valid"] += not found
    assert all(count > 50 for count in kinds.values()), kinds  # every kind of finding was exercised


def mutate(rng, text):
    for _ in range(rng.randint(1, 4)):
        i = rng.randrange(len(text) + 1)
        op = rng.randrange(6)
        if op == 0:
            text = text[:i] + text[i + 1:]
        elif op == 1:
            text = text[:i] + rng.choice('{}[]":,0-9eE.nulltruefalse\\ \x00é') + text[i:]
        elif op == 2 and i < len(text):
            text = text[:i] + chr(rng.randrange(1, 0x3000)) + text[i + 1:]
        elif op == 3:
            text = text[:i]
        elif op == 4:
            j = rng.randrange(len(text) + 1)
            text = text[:i] + text[min(i, j):max(i, j)] + text[i:]
        else:
            text = text.replace(rng.choice(['"Pending"', "0", "null", "false", '"a"', "true", "2"]),
                                rng.choice(['"Running"', "-1", "1.5", "[]", "{}", "1e999", '"x"', "null"]), 1)
    return text


def sample_plan():
    p = P("sample")
    a = N("a", q.AgentSpec("sa", "A", max_lifetime_secs=2.5, max_children=2, metadata={"m": [1, {"k": None}]}))
    b = N("b", SPEC, optional=True)
    b.add_input("doc", q.PlanNodeOutput("a", "text"))
    p.add_node(a)
    p.add_node(b)
    p.add_edge(E.data("a", "b"))
    p.add_edge(E.co_start("b", "a"))
    d = json.loads(p.to_json())
    d["suspension"] = json.loads(q.SuspensionRecord.from_plan(q.SuspensionReason.explicit_cancellation("r", "h"),
                                                              p).to_json())
    d["nodes"]["a"]["state"] = {"Completed": {"output": {"x": [1, 2.5]}}}
    return json.dumps(d, separators=(",", ":"))


@pytest.mark.parametrize("reader, text", [
    (P.from_json, sample_plan()),
    (q.AgentSpec.from_json, q.AgentSpec("s", "S", capabilities=["c"], max_depth=3, max_lifetime_secs=1.5,
                                        metadata={"k": [True, None, 1.0]}).to_json()),
], ids=["plan", "spec"])
def test_mutated_texts_raise_only_value_error(reader, text):
    rng = random.Random(93)
    accepted = refused = 0
    for _ in range(10000):
        try:
            reader(mutate(rng, text))
            accepted += 1
        except ValueError:
            refused += 1
    assert refused > 1000 and accepted > 10, (accepted, refused)


def test_large_plan_round_trips():
    rng = random.Random(7)
    p = P("large")
    n = 10000
    sources = [None] + [rng.randrange(i) for i in range(1, n)]
    for i in range(n):
        node = N(f"n{i}", q.AgentSpec(f"s{i % 17}", "S"), optional=i % 5 == 0)
        if i:
            node.add_input(f"in{i % 3}", q.PlanNodeOutput(f"n{sources[i]}", "out"))
        p.add_node(node)
    for i in range(1, n):
        p.add_edge(E.data(f"n{sources[i]}", f"n{i}"))
    d = json.loads(p.to_json())
    states = ["Pending", "Ready", "Running", {"Completed": {"output": {"v": 1}}}, {"Failed": {"error": "e"}},
              {"Skipped": {"reason": "r"}}]
    for i in range(n):
        d["nodes"][f"n{i}"]["state"] = states[i % len(states)]
        d["nodes"][f"n{i}"]["retry_count"] = i % 4
    d["state"] = "Suspended"
    first = P.from_json(json.dumps(d))
    rec = q.SuspensionRecord.from_plan(q.SuspensionReason.human_approval_gate("n2", "review"), first)
    assert [len(rec.pending_nodes), len(rec.ready_nodes), len(rec.running_nodes)] == \
        [sum(1 for i in range(n) if i % 6 == k) for k in range(3)]
    d["suspension"] = json.loads(rec.to_json())
    back = P.from_json(json.dumps(d))
    out = json.loads(back.to_json())
    assert out == d
    assert json.loads(P.from_json(back.to_json()).to_json()) == d
    assert P.validate(back) == [] and back.node_count == n and back.edge_count == n - 1
