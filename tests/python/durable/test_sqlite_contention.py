"""Many processes taking entries off one SQLite file while every CPU is busy:
each entry is taken exactly once and no call fails with "database is
locked".

The suite runs a size that takes seconds. The full run (8 processes x 1,000
entries each) is

    QUORVEL_SQLITE_CONTENTION_ENTRIES=1000 pytest tests/python/durable/test_sqlite_contention.py
"""
import collections
import json
import os
import subprocess
import sys

import pytest

import quorvel._quorvel as q

TAKERS = 8
ENTRIES_PER_TAKER = int(os.environ.get("QUORVEL_SQLITE_CONTENTION_ENTRIES", "200"))

# argv: kind, url, worker name. Prints "ready" once its store is open, waits
# for a line on stdin, takes until nothing is left, then prints one JSON line.
TAKER = r"""
import json, sys
import quorvel._quorvel as q
kind, url, worker = sys.argv[1:4]
if kind == "dlq":
    store = q.PostgresDlq(url)
    take = lambda: (lambda e: None if e is None else e.run_id)(store.pop())
    left = store.len
else:
    store = q.SqlxTaskQueue(url, worker)
    take = lambda: (lambda t: None if t is None else t.task_id)(store.claim())
    left = store.pending_count
print("ready", flush=True)
sys.stdin.readline()
taken, errors = [], []
while len(errors) < 50:
    try:
        got = take()
        if got is not None:
            taken.append(got)
        elif left() == 0:
            break
    except RuntimeError as e:
        errors.append(str(e))
print(json.dumps({"taken": taken, "errors": errors}), flush=True)
"""


def fill_dlq(url, ids):
    q.PostgresDlq(url)  # makes the table
    import sqlite3

    with sqlite3.connect(url[len("sqlite://"):], timeout=30) as db:
        db.executemany(
            "INSERT INTO _quorvel_dlq (id, run_id, workflow_hash, error, inputs, partial_results, retry_count, "
            "failed_at, created_at) VALUES (?, ?, 'h', 'e', '{}', '{}', 0, '2024-01-01T00:00:00Z', ?)",
            [(f"id-{i}", name, f"2024-01-01T00:00:{i:08d}Z") for i, name in enumerate(ids)])


def fill_tasks(url, ids):
    queue = q.SqlxTaskQueue(url, "submitter")
    for name in ids:
        queue.submit(q.WorkflowTask(name, "hash-1"))


@pytest.mark.parametrize("kind,fill", [("dlq", fill_dlq), ("tasks", fill_tasks)], ids=["dlq_pop", "task_claim"])
def test_processes_under_cpu_load_take_every_entry_once(tmp_path, kind, fill):
    url = f"sqlite://{tmp_path / 'shared.db'}"
    ids = [f"e{i:05}" for i in range(TAKERS * ENTRIES_PER_TAKER)]
    fill(url, ids)

    burners = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(os.cpu_count() or 4)]
    takers = []
    try:
        takers = [subprocess.Popen([sys.executable, "-c", TAKER, kind, url, f"w{n}"], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, text=True) for n in range(TAKERS)]
        for p in takers:
            assert p.stdout.readline().strip() == "ready"
        for p in takers:
            p.stdin.write("go\n")
            p.stdin.flush()
        reports = []
        for p in takers:
            out, _ = p.communicate(timeout=600)
            assert p.returncode == 0
            reports.append(json.loads(out))
    finally:
        for p in burners + takers:
            if p.poll() is None:
                p.kill()
            p.wait()

    errors = [e for r in reports for e in r["errors"]]
    assert errors == []
    counts = collections.Counter(name for r in reports for name in r["taken"])
    assert [name for name, n in counts.items() if n > 1] == []
    assert sorted(counts) == ids
