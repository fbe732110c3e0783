"""Per-level checkpoints on a 2,000-level chain, set against their peers.

Runs the bench_checkpoint_chain program (Google Benchmark, JSON output) for
REPEATS rounds, its cases taken in turn within each round so that a slow
patch of the machine falls on all of them alike:

- in memory: the run with a checkpoint after every level into the in-memory
  store, against the same run without checkpoints ("taken" is the run with
  checkpoints handed to a store that keeps nothing: the runtime's share);
- local file: the run with a checkpoint after every level into
  SqliteCheckpointStore, against Python's sqlite3 writing the very texts that
  run wrote (read back from its file) into a fresh file of the same schema,
  pragmas (WAL, the default synchronous FULL) and statements, one
  INSERT OR REPLACE and COMMIT per checkpoint.

Prints each figure's median and spread (min-max over the rounds), the ratios
of the medians, and how many bytes the checkpoints of one run are.
"""
import os
import sqlite3
import statistics
import sys
import tempfile
import time

import bench_support as bs

REPEATS = bs.rounds(5, "QUORVEL_BENCH_REPEATS")

SCHEMA = (
    "CREATE TABLE workflow_checkpoints (checkpoint_id TEXT PRIMARY KEY, run_id TEXT NOT NULL,"
    " data BLOB NOT NULL, created_at TEXT NOT NULL);"
    "CREATE INDEX idx_checkpoints_run_id ON workflow_checkpoints(run_id);"
    "CREATE INDEX idx_checkpoints_created_at ON workflow_checkpoints(created_at);")
INSERT = ("INSERT OR REPLACE INTO workflow_checkpoints (checkpoint_id, run_id, data, created_at)"
          " VALUES (?, ?, ?, ?)")


def run_case(case, env=None):
    """One run of the program's case: milliseconds per whole chain run."""
    (b,) = bs.gbench("bench_checkpoint_chain", 1, [f"--benchmark_filter=BM_Chain/{case}/"], env)
    return bs.seconds(b) * 1e3


def saved_rows(path):
    c = sqlite3.connect(path)
    rows = c.execute("SELECT checkpoint_id, run_id, data, created_at FROM workflow_checkpoints ORDER BY rowid").fetchall()
    c.close()
    return rows


def sqlite3_ms(rows, directory):
    """Python's sqlite3 writing `rows` as the store does: milliseconds."""
    path = os.path.join(directory, "peer.db")
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)
    c = sqlite3.connect(path, isolation_level=None)
    c.execute("PRAGMA journal_mode=WAL")
    c.executescript(SCHEMA)
    start = time.perf_counter()
    for row in rows:
        c.execute("BEGIN")
        c.execute(INSERT, row)
        c.execute("COMMIT")
    elapsed = time.perf_counter() - start
    c.close()
    return elapsed * 1000.0


def spread(values):
    med, lo, hi = bs.summary(values)
    return f"{med:9.2f} ms [{lo:.2f}-{hi:.2f}]"


def main():
    figures = {"none": [], "taken": [], "memory": [], "local": [], "sqlite3": []}
    checkpoint_bytes = 0
    checkpoints = 0
    with tempfile.TemporaryDirectory() as d:
        env = {"QUORVEL_BENCH_CHAIN_DB": os.path.join(d, "chain.db")}
        for _ in range(REPEATS):
            for case in ("none", "taken", "memory"):
                figures[case].append(run_case(case))
            figures["local"].append(run_case("local", env))
            rows = saved_rows(env["QUORVEL_BENCH_CHAIN_DB"])
            checkpoints = len(rows)
            checkpoint_bytes = sum(len(r[2]) for r in rows)
            figures["sqlite3"].append(sqlite3_ms(rows, d))
    none = statistics.median(figures["none"])
    print(f"2,000-level chain, {REPEATS} rounds, median [min-max]")
    print(f"  no checkpoints                       {spread(figures['none'])}")
    print(f"  checkpoints taken, kept nowhere      {spread(figures['taken'])}"
          f"  ratio {statistics.median(figures['taken']) / none:5.2f}x")
    print(f"  per-level checkpoints in memory      {spread(figures['memory'])}"
          f"  ratio {statistics.median(figures['memory']) / none:5.2f}x  (goal <= 2x)")
    print(f"  per-level checkpoints, local file    {spread(figures['local'])}")
    print(f"  sqlite3 writing the same texts       {spread(figures['sqlite3'])}"
          f"  ratio {statistics.median(figures['local']) / statistics.median(figures['sqlite3']):5.2f}x"
          "  (goal <= 1.2x)")
    print(f"  one run writes {checkpoints} checkpoints, {checkpoint_bytes / 1e6:.1f} MB of text")
    return 0


if __name__ == "__main__":
    sys.exit(main())
