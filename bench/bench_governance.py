"""The governance components of governed orchestration beside Python.

1. Lifecycle: a 10,000-agent tree (agent i under agent (i - 1) // 4, one
   plan node each) spawned into a fresh registry and terminated from the
   root, beside the same registry written in Python (dicts for the agents
   and the node index, a deque for the breadth-first walk, one lock, the
   same limit and node checks). Goal: ours at least 10x faster.
2. Audit trail: GovernanceAuditTrail::record from 8 threads into one
   trail. Goal: at least 1,000,000 records/s. For scale, 8 Python threads
   appending the same record to a list under a lock.

Ours is bench_governance (Google Benchmark, one repetition per round). Each
part runs several rounds, ours and the peer alternating; it prints the
median and the spread of each and the ratio of the medians.

Run after a build: /usr/bin/python3 bench/bench_governance.py
"""
import collections
import datetime
import os
import statistics
import threading
import time
import uuid

import bench_support as bs

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(5)
AGENTS = 10_000

TERMINAL = {"completed", "failed", "terminated"}


class Registry:
    def __init__(self, max_agents=None):
        self.max_agents = max_agents
        self.lock = threading.Lock()
        self.agents = {}
        self.node_index = {}
        self.active = 0

    def spawn_for_node(self, node_id, spec_id, parent_id=None):
        agent_id = str(uuid.uuid4())
        now = datetime.datetime.now(datetime.timezone.utc)
        with self.lock:
            if self.max_agents is not None and self.active >= self.max_agents:
                raise RuntimeError(f"max agents exceeded: limit {self.max_agents}, currently active {self.active}")
            if node_id in self.node_index:
                raise RuntimeError(f"governance violation: node '{node_id}' already has an assigned agent")
            self.agents[agent_id] = {"state": "pending", "detail": "", "node_id": node_id, "spec_id": spec_id,
                                     "children": [], "agent_id": agent_id, "spawned_at": now,
                                     "finished_at": None, "parent_id": parent_id}
            if parent_id is not None and parent_id in self.agents:
                self.agents[parent_id]["children"].append(agent_id)
            self.node_index[node_id] = agent_id
            self.active += 1
        return agent_id

    def terminate(self, agent_id, reason):
        with self.lock:
            rec = self.agents.get(agent_id)
            if rec is None:
                raise KeyError(f"agent instance not found: {agent_id}")
            out = []
            queue = collections.deque(rec["children"])
            while queue:
                cid = queue.popleft()
                out.append(cid)
                c = self.agents.get(cid)
                if c is not None:
                    queue.extend(c["children"])
            now = datetime.datetime.now(datetime.timezone.utc)
            if rec["state"] not in TERMINAL:
                rec.update(state="terminated", detail=reason, finished_at=now)
                self.active -= 1
            cascade = f"cascade: parent {agent_id} terminated: {reason}"
            for cid in out:
                c = self.agents.get(cid)
                if c is not None and c["state"] not in TERMINAL:
                    c.update(state="terminated", detail=cascade, finished_at=now)
                    self.active -= 1
            return out


def peer_tree():
    nodes = [f"node-{i}" for i in range(AGENTS)]
    start = time.perf_counter()
    reg = Registry(AGENTS)
    ids = []
    for i in range(AGENTS):
        ids.append(reg.spawn_for_node(nodes[i], "spec", ids[(i - 1) // 4] if i else None))
    gone = reg.terminate(ids[0], "done")
    elapsed = time.perf_counter() - start
    assert len(gone) == AGENTS - 1
    return elapsed


def peer_audit(threads=8, per_thread=20_000):
    records, lock = [], threading.Lock()
    barrier = threading.Barrier(threads + 1)

    def work(i):
        agent = f"agent-{i}"
        barrier.wait()
        for _ in range(per_thread):
            rec = {"id": str(uuid.uuid4()), "timestamp": datetime.datetime.now(datetime.timezone.utc),
                   "agent_id": agent, "action": "orphan detected and frozen", "reasoning_trace_id": None,
                   "context": {"parent_id": agent}, "event_type": 11}
            with lock:
                records.append(rec)

    ts = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
    for t in ts:
        t.start()
    barrier.wait()
    start = time.perf_counter()
    for t in ts:
        t.join()
    return len(records) / (time.perf_counter() - start)


def main():
    ours_tree, peer_tree_s, ours_audit, peer_audit_rate = [], [], [], []
    for _ in range(ROUNDS):
        records = bs.gbench("bench_governance", 1, build=BUILD_DIR)
        for r in records:
            if r["run_name"].startswith("BM_SpawnTreeAndTerminate"):
                ours_tree.append(bs.seconds(r))
            elif r["run_name"].startswith("BM_AuditRecord"):
                ours_audit.append(r["items_per_second"])
        peer_tree_s.append(peer_tree())
        peer_audit_rate.append(peer_audit())
    bs.report_pair(f"spawn a {AGENTS}-agent tree and terminate it from the root (peer: the same registry in Python)",
                   ours_tree, peer_tree_s, AGENTS, "agent", 10)
    med = statistics.median(ours_audit)
    print("GovernanceAuditTrail::record from 8 threads")
    print(f"  ours : median {med:,.0f} records/s  spread {min(ours_audit):,.0f}..{max(ours_audit):,.0f}  "
          f"goal >= 1,000,000  {bs.verdict(med >= 1_000_000, missed='MISSED')}")
    pm = statistics.median(peer_audit_rate)
    print(f"  for scale, Python list + lock: median {pm:,.0f} records/s  spread "
          f"{min(peer_audit_rate):,.0f}..{max(peer_audit_rate):,.0f}  ratio (ours/peer) {med / pm:.2f}x")


if __name__ == "__main__":
    main()
