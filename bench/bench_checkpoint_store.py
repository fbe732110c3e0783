"""Checkpoint save on PostgreSQL: the store against a raw INSERT + COMMIT.

The raw figure is what psycopg needs to insert one row holding the same
JSON text (50 node outputs of 1 KB) and commit it, with 1 and 16 writer
threads on the database in QUORVEL_TEST_POSTGRES_URL. The store figure comes
from the bench_checkpoint_store program (Google Benchmark, JSON output).
Prints both rates and their ratio.
"""
import json
import os
import subprocess
import sys
import threading
import time
import uuid

import psycopg

URL = os.environ.get("QUORVEL_TEST_POSTGRES_URL")
BUILD_DIR = os.environ.get("BUILD_DIR", "build")
SECONDS = 2.0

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


def store_rates():
    exe = os.path.join(BUILD_DIR, "bench", "bench_checkpoint_store")
    out = subprocess.run([exe, "--benchmark_filter=postgres", "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    rates = {}
    for b in json.loads(out)["benchmarks"]:
        writers = int(b["name"].split("/")[2])
        rates[writers] = b["items_per_second"]
    return rates


def main():
    if not URL:
        print("QUORVEL_TEST_POSTGRES_URL is not set; run through scripts/bench.sh", file=sys.stderr)
        return 1
    store = store_rates()
    for writers in (1, 16):
        raw = raw_rate(writers)
        ours = store.get(writers, 0.0)
        print(f"checkpoint save, {writers:2d} writer(s): store {ours:9.1f}/s  "
              f"raw psycopg INSERT+COMMIT {raw:9.1f}/s  ratio {ours / raw:5.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
