"""The unified memory and the multi-agent orchestrator beside the Python a
user would write, in one run.

1. UnifiedMemory.persistent(path, "sqlite"): 10,000 keys stored, then read
   back, beside stdlib sqlite3 on the same kind of database (WAL, table
   kv_store, the same statements, one committed statement a store, values
   as JSON text). Goal: at least 1x (peer time / ours).
2. MultiAgentOrchestrator.orchestrate of 200 agents in 20 levels (each
   agent of a level depends on every agent of the level before), beside
   networkx's topological_generations with a ThreadPoolExecutor per level
   feeding each agent its dependencies' answers joined the same way.
   Goal: at least 2x.

Both sides are checked to agree first. Rounds alternate ours and the peer;
each prints the median, the spread and the ratio.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/tamrix/bench_dx.py [memory] [orchestrate]
"""
import json
import os
import sqlite3
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

import networkx as nx  # noqa: E402

from quorvel import _quorvel as q  # noqa: E402

ROUNDS = bs.rounds(5)
KEYS = 10_000
LEVELS, WIDTH = 20, 10


class PeerSqliteMemory:
    def __init__(self, path):
        self.con = sqlite3.connect(path, isolation_level=None, check_same_thread=False)
        self.con.execute("PRAGMA journal_mode=WAL;")
        self.con.execute("PRAGMA busy_timeout=5000;")
        self.con.execute("CREATE TABLE IF NOT EXISTS kv_store (key TEXT PRIMARY KEY, value TEXT NOT NULL)")

    def store(self, key, value):
        self.con.execute("INSERT OR REPLACE INTO kv_store (key, value) VALUES (?1, ?2)",
                         (key, json.dumps(value, separators=(",", ":"))))

    def retrieve(self, key):
        row = self.con.execute("SELECT value FROM kv_store WHERE key = ?1", (key,)).fetchone()
        if row is None:
            return None
        value = json.loads(row[0])
        return value if isinstance(value, str) else None


def memory_round(make):
    directory = tempfile.mkdtemp(prefix="bench-dx-")
    m = make(os.path.join(directory, "m.db"))
    keys = [f"key-{i}" for i in range(KEYS)]

    def run():
        for k in keys:
            m.store(k, "value of " + k)
        return [m.retrieve(k) for k in keys]
    return run


def bench_memory():
    print(f"UnifiedMemory sqlite: {KEYS} stores then {KEYS} reads a round")
    ours_out = memory_round(lambda p: q.UnifiedMemory.persistent(p, "sqlite"))()
    peer_out = memory_round(PeerSqliteMemory)()
    bs.require_equal(ours_out == peer_out, "read-back values")
    ours, peer = [], []
    for _ in range(ROUNDS):
        o, p = memory_round(lambda p: q.UnifiedMemory.persistent(p, "sqlite")), memory_round(PeerSqliteMemory)
        ours.append(bs.timed(o))
        peer.append(bs.timed(p))
    bs.compare_peers("UnifiedMemory (ours)", ours, {"stdlib sqlite3": (peer, 1, "rate")}, fmt=bs.fmt_us_ms)


def agent_name(level, i):
    return f"l{level:02}-a{i}"


def answer(name):
    return lambda text: f"{name}({len(text)})"


def build_ours():
    o = q.MultiAgentOrchestrator()
    for level in range(LEVELS):
        for i in range(WIDTH):
            name = agent_name(level, i)
            o.add_agent(name, answer(name))
            o.add_route("always", name)
            if level:
                for j in range(WIDTH):
                    o.add_dependency(name, agent_name(level - 1, j))
    o.set_concurrency_limit(WIDTH)
    return o


def build_peer():
    g = nx.DiGraph()
    deps = {}
    for level in range(LEVELS):
        for i in range(WIDTH):
            name = agent_name(level, i)
            g.add_node(name)
            deps[name] = [agent_name(level - 1, j) for j in range(WIDTH)] if level else []
            for d in deps[name]:
                g.add_edge(d, name)
    agents = {n: answer(n) for n in g.nodes}
    pool = ThreadPoolExecutor(max_workers=WIDTH)

    def run(task):
        results = {}
        for generation in nx.topological_generations(g):
            def one(name):
                got = [results[d] for d in deps[name] if d in results]
                return name, agents[name]("\n\n".join(got) if got else task)
            for name, response in pool.map(one, generation):
                results[name] = response
        return results
    return run


def bench_orchestrate():
    print(f"MultiAgentOrchestrator: {LEVELS * WIDTH} agents in {LEVELS} levels, one orchestration a sample")
    ours, peer = build_ours(), build_peer()
    got = ours.orchestrate("task")
    want = peer("task")
    bs.require_equal({k: v["response"] for k, v in got["agent_results"].items()} == want, "every agent's answer")
    o, p = bs.alternate(lambda: ours.orchestrate("task"), lambda: peer("task"), ROUNDS * 10)
    bs.compare_peers("orchestrate (ours)", o, {"networkx + ThreadPoolExecutor": (p, 2, "rate")}, fmt=bs.fmt_us_ms)


if __name__ == "__main__":
    if bs.section_wanted("memory"):
        bench_memory()
    if bs.section_wanted("orchestrate"):
        bench_orchestrate()
