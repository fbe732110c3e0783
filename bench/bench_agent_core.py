"""The agent core's stores and tool executor beside plain Python.

1. Checkpoint: one save and one load of a 50-turn agent checkpoint through
   FileCheckpointStorage (indented JSON to a temporary, fsync, rename, then
   read and decode) beside Python writing the same record with json.dump
   (indent=2), os.fsync and os.replace and reading it with json.load.
   Goal: ours at least 2x faster.
2. SQLite memory: one store, and one retrieve, of a small JSON object in a
   PersistentMemory beside Python's sqlite3 running the same statements on
   the same table in WAL mode (autocommit, json.dumps / json.loads).
   Goals: store at least 1x, retrieve at least 2x.
3. Tools: ToolExecutor::execute_parallel of 100 trivial calls beside
   asyncio.gather of 100 trivial coroutines. Goal: ours at least 3x faster.

Ours is bench_agent_core (Google Benchmark, one repetition per round). Each
part runs several rounds, ours and the peer alternating; it prints the
median and the spread (lowest to highest round) of each and the ratio of
the medians.

Run after a build: /usr/bin/python3 bench/bench_agent_core.py
"""
import asyncio
import json
import os
import sqlite3
import tempfile
import time

import bench_support as bs

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(5)
CREATE = ("CREATE TABLE IF NOT EXISTS kv_store (\n                    key TEXT PRIMARY KEY,\n"
          "                    value TEXT NOT NULL\n                )")


def fifty_turns():
    turns = []
    for i in range(50):
        turn = {"role": "user" if i % 2 == 0 else "assistant", "content": chr(ord("a") + i % 26) * 200,
                "tool_calls": None, "tool_results": None,
                "timestamp": f"2026-01-01T00:00:{i % 60:02d}.500Z"}
        if i % 5 == 1:
            call = f"call_{i}"
            turn["tool_calls"] = [{
                "request": {"id": call, "tool_name": "search",
                            "arguments": {"limit": 10, "query": f"weather in city {i}"}},
                "result": {"call_id": call, "tool_name": "search", "content": "r" * 100, "is_error": False}}]
        turns.append(turn)
    return {"checkpoint_id": "bench", "agent_name": "bench-agent", "model": "gpt-4o", "conversation": turns,
            "memory_snapshot": None, "tool_state": None, "created_at": "2026-01-01T00:00:00+00:00",
            "metadata": {}, "parent_checkpoint_id": None, "pending_actions": [], "completed_actions": [],
            "workflow_state": None}


def peer_checkpoint(directory, n):
    record = fifty_turns()
    path = os.path.join(directory, "bench.json")
    start = time.perf_counter()
    for _ in range(n):
        temp = os.path.join(directory, ".bench.json.tmp")
        with open(temp, "w") as f:
            json.dump(record, f, indent=2)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temp, path)
        with open(path) as f:
            json.load(f)
    return (time.perf_counter() - start) / n


def small_value(i):
    return {"n": i, "note": f"remembered fact number {i}"}


def peer_sqlite(directory, n):
    conn = sqlite3.connect(os.path.join(directory, "peer.db"), isolation_level=None)
    conn.execute("PRAGMA journal_mode=WAL;")
    conn.execute(CREATE)
    start = time.perf_counter()
    for i in range(n):
        conn.execute("INSERT OR REPLACE INTO kv_store (key, value) VALUES (?1, ?2)",
                     (f"key-{i % 1000}", json.dumps(small_value(i), separators=(",", ":"), sort_keys=True)))
    stored = (time.perf_counter() - start) / n
    start = time.perf_counter()
    for i in range(n):
        row = conn.execute("SELECT value FROM kv_store WHERE key = ?1", (f"key-{i % 1000}",)).fetchone()
        json.loads(row[0])
    read = (time.perf_counter() - start) / n
    conn.close()
    return stored, read


async def add(a, b):
    return a + b


def peer_gather(n):
    loop = asyncio.new_event_loop()
    calls = [{"id": f"call_{i}", "a": i, "b": 1} for i in range(100)]

    async def batch():
        return await asyncio.gather(*(add(c["a"], c["b"]) for c in calls))

    start = time.perf_counter()
    for _ in range(n):
        loop.run_until_complete(batch())
    took = (time.perf_counter() - start) / n
    loop.close()
    return took


def main():
    ours = {k: [] for k in ("checkpoint", "store", "retrieve", "gather")}
    peer = {k: [] for k in ours}
    names = {"checkpoint": "BM_CheckpointSaveLoad", "store": "BM_SqliteStore", "retrieve": "BM_SqliteRetrieve",
             "gather": "BM_ExecuteParallel100"}
    for _ in range(ROUNDS):
        records = bs.by_run(bs.gbench("bench_agent_core", 1, build=BUILD_DIR))
        for key, name in names.items():
            ours[key].append(records[name][0])
        with tempfile.TemporaryDirectory() as d:
            peer["checkpoint"].append(peer_checkpoint(d, 200))
            stored, read = peer_sqlite(d, 5000)
            peer["store"].append(stored)
            peer["retrieve"].append(read)
        peer["gather"].append(peer_gather(2000))
    bs.report_pair("checkpoint save + load, 50 turns (peer: json.dump, fsync, os.replace, json.load)",
                   ours["checkpoint"], peer["checkpoint"], 1, "op", 2)
    bs.report_pair("SQLite memory store (peer: sqlite3, WAL)", ours["store"], peer["store"], 1, "op", 1)
    bs.report_pair("SQLite memory retrieve (peer: sqlite3, WAL)", ours["retrieve"], peer["retrieve"], 1, "op", 2)
    bs.report_pair("execute_parallel of 100 calls (peer: asyncio.gather)", ours["gather"], peer["gather"], 1,
                   "batch", 3)


if __name__ == "__main__":
    main()
