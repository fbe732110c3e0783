"""bulk_create under kill -9: worker processes bulk-create batches into one
table (one SQLite file, one PostgreSQL table) and note each batch the call
acknowledged; all of them are killed at a random moment, round after round.
Afterwards every acknowledged batch is there whole, no batch is there in
part, the SQLite file is sound, and no PostgreSQL staging table outlives its
session. QUORVEL_KILL_ROUNDS and QUORVEL_KILL_BATCH make the run longer
(the default is a few rounds of small batches)."""
import os
import random
import signal
import sqlite3
import subprocess
import sys
import time

import pytest
from express_support import make_express_db

WORKERS = 8
ROUNDS = int(os.environ.get("QUORVEL_KILL_ROUNDS", "4"))
BATCH = int(os.environ.get("QUORVEL_KILL_BATCH", "5000"))

WORKER = r"""
import os, sys
from quorvel import _quorvel as q
url, worker, batch, acks = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
public = q.DataClassification.public()
m = q.ModelDefinition("Row", "kill_rows")
m.field("id", q.FieldType.integer(), primary_key=True, classification=public)
m.field("batch", q.FieldType.text(), classification=public)
m.field("n", q.FieldType.integer(), classification=public)
m.field("body", q.FieldType.text(), nullable=True, classification=public)
ex = q.ZantoriaExpressSync(url)
ex.register_model(m)
if worker == "setup":
    ex.close()
    sys.exit(0)
fd = os.open(acks, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
os.write(fd, b"ready\n")
seq = 0
while True:
    tag = f"{worker}-{os.getpid()}-{seq}"
    rows = ex.bulk_create("Row", [{"batch": tag, "n": i, "body": None if i % 3 else "x" * (i % 200)}
                                  for i in range(batch)])
    assert len(rows) == batch
    os.write(fd, (tag + "\n").encode())
    seq += 1
"""


def acknowledged(path):
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    # A line the kill cut short is no acknowledgement.
    return {line.decode() for line in lines[:-1] if line and line != b"ready"}


def kill_rounds(tmp_path, url, take_batches):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    # The table made once, before the workers race to open it.
    subprocess.run([sys.executable, "-c", WORKER, url, "setup", "0", "-"], env=env, check=True)
    acked = set()
    rng = random.Random(206)
    for r in range(ROUNDS):
        acks = [tmp_path / f"acks-{r}-{w}" for w in range(WORKERS)]
        procs = [subprocess.Popen([sys.executable, "-c", WORKER, url, str(w), str(BATCH), str(a)], env=env,
                                  stderr=subprocess.PIPE) for w, a in enumerate(acks)]
        try:
            deadline = time.monotonic() + 60
            while not all(a.exists() and a.stat().st_size for a in acks):
                dead = [p for p in procs if p.poll() is not None]
                assert not dead, dead[0].stderr.read().decode()[-2000:]
                assert time.monotonic() < deadline, "workers did not start"
                time.sleep(0.05)
            # Let some batches land, then kill mid-way through others.
            time.sleep(rng.uniform(0.2, 1.5 + BATCH / 20000))
        finally:
            for p in procs:
                p.send_signal(signal.SIGKILL)
            for p in procs:
                p.wait()
                p.stderr.close()
        for p in procs:
            assert p.returncode == -signal.SIGKILL
        this_round = set().union(*(acknowledged(a) for a in acks))
        acked |= this_round
        # The round's batches, taken out so that the table stays small.
        counts = take_batches()
        assert not this_round - counts.keys(), f"acknowledged batches lost: {sorted(this_round - counts.keys())[:5]}"
        half = {tag: n for tag, n in counts.items() if n != BATCH}
        assert not half, f"batches half written: {sorted(half.items())[:5]}"
    return acked


def test_sqlite_bulk_create_survives_kill_9_rounds(tmp_path):
    d = make_express_db("sqlite", tmp_path)
    path = tmp_path / "express.db"

    def take_batches():
        raw = sqlite3.connect(path, isolation_level=None)
        try:
            assert raw.execute("PRAGMA integrity_check").fetchone() == ("ok",)
            counts = dict(raw.execute("SELECT batch, count(*) FROM kill_rows GROUP BY batch").fetchall())
            raw.execute("DELETE FROM kill_rows")
            return counts
        finally:
            raw.close()

    try:
        acked = kill_rounds(tmp_path, d.url, take_batches)
        assert acked, "no batch was acknowledged in any round"
    finally:
        d.close()


def test_postgres_bulk_create_survives_kill_9_rounds(tmp_path):
    d = make_express_db("postgres", tmp_path)

    def sessions_gone():
        # A killed client's backend ends, and its temporary tables with it,
        # once the server sees the connection closed.
        deadline = time.monotonic() + 30
        while True:
            # This table's staging tables: those with its columns.
            left = d.execute("SELECT count(*) FROM pg_class c JOIN pg_namespace s ON s.oid = c.relnamespace "
                             "WHERE left(c.relname, 8) = 'qv_bulk_' AND left(s.nspname, 7) = 'pg_temp' AND "
                             "(SELECT count(*) FROM pg_attribute a WHERE a.attrelid = c.oid AND "
                             "a.attname IN ('batch', 'body')) = 2")[0][0]
            if left == 0:
                return
            assert time.monotonic() < deadline, f"{left} staging tables outlived their sessions"
            time.sleep(0.1)

    def take_batches():
        sessions_gone()
        counts = dict(d.execute("SELECT batch, count(*) FROM kill_rows GROUP BY batch"))
        d.execute("DELETE FROM kill_rows")
        return counts

    try:
        acked = kill_rounds(tmp_path, d.url, take_batches)
        assert acked, "no batch was acknowledged in any round"
    finally:
        d.close()
