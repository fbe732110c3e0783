"""The orchestration governance managers from Python beside the same work
in plain Python.

  cascade  OrchCascadeManager.trigger_cascade on a 10,000-agent tree (a
           complete 4-ary tree spawned through OrchAgentLifecycleManager)
           beside networkx's bfs_tree over the same tree plus a dict of
           agent states updated for every agent reached and the event as a
           dict. Goal: ours at least 5x faster.
  audit    100,000 OrchAuditTrail.record calls (a small JSON context, an
           agent id) and one records() beside a list of dicts built with
           uuid4, datetime.now and json.loads, then copied. Goal: ours at
           least 2x faster.

Both sides are checked to reach the same agents first. Building the trees
is not timed; each round starts from a fresh tree or trail. Rounds
alternate ours and the peer.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_orchestration_governance.py [cascade audit]
"""
import datetime
import json
import os
import time
import uuid

import networkx as nx

import bench_support as bs

from quorvel import _quorvel as q

ROUNDS = bs.rounds(7)
AGENTS = 10_000
RECORDS = 100_000
CONTEXT = '{"node": "fetch", "cost_usd": 0.25, "tags": ["a", "b"]}'
AGENT = "6f1c2e4a-8b3d-4c5e-9f70-112233445566"


def our_tree():
    m = q.OrchAgentLifecycleManager()
    ids = [m.spawn_for_node("n0", "spec")]
    for i in range(1, AGENTS):
        ids.append(m.spawn_for_node(f"n{i}", "spec", ids[(i - 1) // 4]))
    return m, q.OrchCascadeManager(m), ids


def peer_tree():
    g = nx.DiGraph()
    ids = [str(uuid.uuid4()) for _ in range(AGENTS)]
    for i in range(1, AGENTS):
        g.add_edge(ids[(i - 1) // 4], ids[i])
    states = {a: ("running", "") for a in ids}
    return g, states, ids


def peer_cascade(g, states, events, source, reason):
    reached = list(nx.bfs_tree(g, source))
    now = datetime.datetime.now(datetime.timezone.utc)
    detail = f"cascade: parent {source} terminated: {reason}"
    for a in reached:
        if states[a][0] in ("pending", "running", "waiting"):
            states[a] = ("terminated", reason if a == source else detail, now)
    event = {"id": str(uuid.uuid4()), "timestamp": now, "source_agent": source, "affected_agents": reached,
             "budget_reclaimed_microdollars": 0, "reason": reason, "trigger": "manual_override"}
    events.append(event)
    return event


def cascade_rounds():
    trigger = q.OrchCascadeTrigger("manual_override")
    m, c, ids = our_tree()
    g, states, pids = peer_tree()
    bs.require_equal(c.trigger_cascade(ids[0], trigger, "stop").affected_agents == ids and m.count_active() == 0,
                     "ours reaches every agent breadth-first")
    bs.require_equal(peer_cascade(g, states, [], pids[0], "stop")["affected_agents"] == pids,
                     "the peer reaches every agent breadth-first")
    ours, peer = [], []
    for _ in range(ROUNDS):
        m, c, ids = our_tree()
        start = time.perf_counter()
        c.trigger_cascade(ids[0], trigger, "stop")
        ours.append(time.perf_counter() - start)
        g, states, pids = peer_tree()
        start = time.perf_counter()
        peer_cascade(g, states, [], pids[0], "stop")
        peer.append(time.perf_counter() - start)
    bs.report_pair(f"trigger_cascade over {AGENTS} agents beside networkx bfs_tree + dict states (goal >= 5x)",
                   ours, peer, 1, "cascade", 5)


def audit_rounds():
    event = q.OrchAuditEventType("governance_decision")

    def ours():
        t = q.OrchAuditTrail()
        record = t.record
        for i in range(RECORDS):
            record(event, "node finished", CONTEXT, AGENT)
        return t.records()

    def peer():
        trail = []
        now = datetime.datetime.now
        utc = datetime.timezone.utc
        for i in range(RECORDS):
            trail.append({"id": str(uuid.uuid4()), "timestamp": now(utc), "event_type": "governance_decision",
                          "agent_id": AGENT, "action": "node finished", "reasoning_trace_id": None,
                          "context": json.loads(CONTEXT)})
        return list(trail)

    bs.require_equal(len(ours()) == len(peer()) == RECORDS, "both keep every record")
    a, p = bs.alternate(ours, peer, ROUNDS)
    bs.report_pair(f"{RECORDS} record calls + records() beside dicts of uuid4, datetime.now, json.loads "
                   "(goal >= 2x)", a, p, RECORDS, "record", 2)


def main():
    print(f"orchestration governance from Python, {ROUNDS} rounds, load {os.getloadavg()[0]:.1f}")
    if bs.section_wanted("cascade"):
        cascade_rounds()
    if bs.section_wanted("audit"):
        audit_rounds()


if __name__ == "__main__":
    main()
