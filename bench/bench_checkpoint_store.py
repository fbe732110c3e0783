"""Checkpoint save: each store against a raw INSERT + COMMIT of the same bytes.

PostgreSQL: the raw figure is what psycopg needs to insert one row holding
the same JSON text (50 node outputs of 1 KB) and commit it, with 1 and 16
writer threads on the database in QUORVEL_TEST_POSTGRES_URL. The local
checkpoint file (SqliteCheckpointStore): the raw figure is Python's sqlite3
saving the same bytes into a table of the same schema in WAL mode, one
INSERT OR REPLACE and COMMIT per save, from one thread (the store's one
connection takes its writers one at a time too). The store figures come from
the bench_checkpoint_store program (Google Benchmark, JSON output), each the
median of REPEATS runs. Prints the rates, their ratio and the spread
(min-max over the runs).
"""
import json
import os
import sqlite3
import statistics
import sys
import tempfile
import threading
import time
import uuid

import psycopg

import bench_support as bs

URL = bs.service_url("postgres")
SECONDS = 2.0
REPEATS = bs.rounds(5, "QUORVEL_BENCH_REPEATS")

PAYLOAD = json.dumps({
    "checkpoint_id": "x", "run_id": "bench-run", "workflow_hash": "0123456789abcdef",
    "completed_nodes": {f"node{i}": {"out": "x" * 1024} for i in range(50)},
    "pending_node_ids": ["last"], "workflow_inputs": {}, "current_level": 0,
    "created_at": "2026-01-01T00:00:00Z", "version": 1,
}, separators=(",", ":"))


def raw_rate(writers):
    with psycopg.connect(URL, autocommit=True) as c:
        c.execute("CREATE TABLE IF NOT EXISTS _bench_raw (id TEXT PRIMARY KEY, data TEXT NOT NULL)")
    counts = [0] * writers
    stop = time.monotonic() + SECONDS

    def work(i):
        with psycopg.connect(URL) as c:
            while time.monotonic() < stop:
                c.execute("INSERT INTO _bench_raw (id, data) VALUES (%s, %s)", (str(uuid.uuid4()), PAYLOAD))
                c.commit()
                counts[i] += 1

    threads = [threading.Thread(target=work, args=(i,)) for i in range(writers)]
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return sum(counts) / (time.monotonic() - start)


def sqlite_raw_rate():
    """One run of Python's sqlite3 saving PAYLOAD, one commit per save."""
    with tempfile.TemporaryDirectory() as d:
        c = sqlite3.connect(os.path.join(d, "raw.db"), isolation_level=None)
        c.execute("PRAGMA journal_mode=WAL")
        c.executescript(
            "CREATE TABLE workflow_checkpoints (checkpoint_id TEXT PRIMARY KEY, run_id TEXT NOT NULL,"
            " data BLOB NOT NULL, created_at TEXT NOT NULL);"
            "CREATE INDEX idx_checkpoints_run_id ON workflow_checkpoints(run_id);"
            "CREATE INDEX idx_checkpoints_created_at ON workflow_checkpoints(created_at);")
        data = PAYLOAD.encode()
        n = 0
        start = time.monotonic()
        stop = start + SECONDS
        while time.monotonic() < stop:
            c.execute("BEGIN")
            c.execute("INSERT OR REPLACE INTO workflow_checkpoints (checkpoint_id, run_id, data, created_at)"
                      " VALUES (?, ?, ?, ?)", (str(uuid.uuid4()), "bench-run", data, "2026-01-01T00:00:00Z"))
            c.execute("COMMIT")
            n += 1
        rate = n / (time.monotonic() - start)
        c.close()
        return rate


def store_runs(pattern):
    """Per (store, writers): the items/s of each of REPEATS runs."""
    runs = {}
    for b in bs.gbench("bench_checkpoint_store", REPEATS, [f"--benchmark_filter={pattern}"]):
        _, which, writers = b["run_name"].split("/")[:3]
        runs.setdefault((which, int(writers)), []).append(b["items_per_second"])
    return runs


def spread(rates):
    med, lo, hi = bs.summary(rates)
    return f"{med:9.1f}/s [{lo:.1f}-{hi:.1f}]"


def main():
    runs = store_runs("local/1" if not URL else "postgres|local/1")
    local = runs.get(("local", 1), [0.0])
    raw_local = [sqlite_raw_rate() for _ in range(REPEATS)]
    print(f"checkpoint save, local file, 1 writer: store {spread(local)}  "
          f"sqlite3 INSERT+COMMIT {spread(raw_local)}  "
          f"time ratio {statistics.median(raw_local) / statistics.median(local):5.2f}x")
    if not URL:
        print("QUORVEL_TEST_POSTGRES_URL is not set; PostgreSQL left out (run through scripts/bench.sh)",
              file=sys.stderr)
        return 0
    for writers in (1, 16):
        raw = [raw_rate(writers) for _ in range(REPEATS)]
        ours = runs.get(("postgres", writers), [0.0])
        print(f"checkpoint save, PostgreSQL, {writers:2d} writer(s): store {spread(ours)}  "
              f"psycopg INSERT+COMMIT {spread(raw)}  "
              f"ratio {statistics.median(ours) / statistics.median(raw):5.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
