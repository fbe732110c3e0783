"""A whole plan-monitor run from Python beside the Python a user would write.

Ours: OrchPlanMonitor.run over a mock model that answers with a 10,000-subtask
decomposition (a chain: each subtask depends on the one before), a
composition, a diagnosis and a recomposition of 100 actions; one node fails
once. Every node is executed by the same Python callable.

Peer: the same answers read with json, the plan built as a networkx DiGraph,
run in topological_generations order by a Python loop calling the same
callable; on the failure the 100 actions are applied to the graph (nodes
removed, nodes inserted with their edges) and the rest re-levelled with
topological_generations.

Both sides call the callable 10,000 times and see the failure once. Goal:
ours at least 2x faster. Several rounds (QUORVEL_BENCH_ROUNDS, default 5),
ours and the peer alternating; prints both medians, the spread and the ratio.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_plan_monitor_run.py
"""
import collections
import json

import networkx as nx

import bench_support as bs
from quorvel import _quorvel as q

ROUNDS = bs.rounds(5)
NODES = 10_000
FAILING = "step 5000"

DECOMPOSITION = json.dumps({"subtasks": [
    {"description": f"step {i}", "capabilities": [], "complexity": 0.2, "dependencies": [i - 1] if i else [],
     "required_context_keys": []} for i in range(NODES)]})
COMPOSITION = json.dumps({"name": "plan", "edges": [], "optional_nodes": []})
DIAGNOSIS = json.dumps({"category": "TRANSIENT", "root_cause": "crash", "suggested_strategy": "RESTRUCTURE",
                        "retryable": True, "context": {}})
ACTIONS = ([{"type": "remove_node", "node_id": f"node-{9900 + i}"} for i in range(50)] +
           [{"type": "add_node", "description": f"extra {i}", "capabilities": [], "depends_on": ["node-9899"]}
            for i in range(50)])
RECOMPOSITION = json.dumps({"strategy": "RESTRUCTURE", "description": "repair", "actions": ACTIONS})
REPLIES = [DECOMPOSITION, COMPOSITION, DIAGNOSIS, RECOMPOSITION]


def executor():
    state = {"calls": 0, "failed": 0}

    def execute_node(node, spec_json):
        state["calls"] += 1
        if node == FAILING and not state["failed"]:
            state["failed"] = 1
            raise RuntimeError("worker died")
        return '{"ok": true}'
    return execute_node, state


def ours():
    execute_node, state = executor()
    monitor = q.OrchPlanMonitor(q.LlmClient.mock(responses=REPLIES))
    result = monitor.run("Process the backlog", ["backlog"], execute_node)
    return result.success, result.recovery_cycles, state["calls"]


def peer():
    execute_node, state = executor()
    subtasks = json.loads(DECOMPOSITION)["subtasks"]
    json.loads(COMPOSITION)
    g = nx.DiGraph()
    for i, s in enumerate(subtasks):
        g.add_node(f"node-{i}", description=s["description"])
        for d in s["dependencies"]:
            g.add_edge(f"node-{d}", f"node-{i}")
    done, cycles = set(), 0
    pending = collections.deque(n for level in nx.topological_generations(g) for n in level)
    while pending:
        node = pending.popleft()
        try:
            execute_node(g.nodes[node]["description"], None)
            done.add(node)
        except RuntimeError:
            cycles += 1
            json.loads(DIAGNOSIS)
            for a in json.loads(RECOMPOSITION)["actions"]:
                if a["type"] == "remove_node":
                    g.remove_node(a["node_id"])
                elif a["type"] == "add_node":
                    new = f"added-{g.number_of_nodes()}"
                    g.add_node(new, description=a["description"])
                    for d in a["depends_on"]:
                        g.add_edge(d, new)
            done.add(node)
            sub = g.subgraph(n for n in g.nodes if n not in done)
            pending = collections.deque(n for level in nx.topological_generations(sub) for n in level)
    return True, cycles, state["calls"]


def main():
    print(f"plan monitor run: {NODES} nodes, one failure, a recomposition of {len(ACTIONS)} actions")
    a, b = ours(), peer()
    print(f"   ours: success={a[0]} cycles={a[1]} calls={a[2]}; peer: cycles={b[1]} calls={b[2]}")
    bs.require_equal(a[0] and a[1] == b[1] == 1 and a[2] == NODES and b[2] == NODES, "one recovery, every node called")
    ours_t, peer_t = bs.alternate(ours, peer, ROUNDS)
    bs.report_ms("ours: OrchPlanMonitor.run", ours_t)
    bs.report_ms("peer: networkx + Python loop", peer_t)
    mo, mp = bs.summary(ours_t)[0], bs.summary(peer_t)[0]
    print(f"   speed-up (peer/ours): {mp / mo:.2f}x  goal >= 2x  {bs.verdict(mp / mo >= 2, missed='MISSED')}")


if __name__ == "__main__":
    main()
