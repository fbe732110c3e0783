"""ZantoriaExpressSync from a plain thread: create (the row
inserted, its key, the row read back) and read by key, 10,000 calls per
round, beside peers running the same statements on one connection in
autocommit:

  PostgreSQL (QUORVEL_TEST_POSTGRES_URL, scripts/services.sh):
    - psycopg 3: INSERT, SELECT lastval(), SELECT by id / SELECT by id;
      goal: ours at most 1.3x its time per call;
    - Django 3.2 ORM: objects.create + objects.get / objects.get;
      goal: ours at least 3x its operations per second;
  SQLite (a file in a temporary folder, WAL and synchronous NORMAL each side):
    - stdlib sqlite3: INSERT, SELECT last_insert_rowid(), SELECT by id /
      SELECT by id; goal: ours at most 1.3x its time per call.

The bridge's own cost (run_blocking of an operation that is ready at once)
is printed as well; goal: under 5 us per call.

    BUILD_DIR=build /usr/bin/python3 bench/bench_zantoria_express_sync.py
"""
import os
import sqlite3
import sys
import tempfile

import bench_support as bs

ROUNDS = bs.rounds(5)
OPS = 10_000
SQLITE_PRAGMAS = bs.SQLITE_PRAGMAS
TABLE = "qv_bench_sync_peer"
ROW = ("user", "user@example.com")


def ours(env):
    return bs.by_run(bs.gbench("bench_zantoria_express_sync", ROUNDS, env=env, skip_errors=True), base=True)


def per_op(fn):
    return [t / OPS for t in bs.sample(fn, ROUNDS)]


def statements(placeholder, last_id):
    p = placeholder
    return (f'INSERT INTO "{TABLE}" ("name", "email") VALUES ({p}, {p})', last_id,
            f'SELECT * FROM "{TABLE}" WHERE "id" = {p}')


def psycopg_peer(url):
    import psycopg

    conn = psycopg.connect(bs.without_tls(url), autocommit=True)
    conn.execute(f"DROP TABLE IF EXISTS {TABLE}")
    conn.execute(f"CREATE TABLE {TABLE} (id BIGSERIAL PRIMARY KEY, name TEXT NOT NULL, email TEXT NOT NULL)")
    insert, last, select = statements("%s", "SELECT lastval()")
    key = [None]

    def create():
        for _ in range(OPS):
            conn.execute(insert, ROW, prepare=True)
            key[0] = conn.execute(last, prepare=True).fetchone()[0]
            assert conn.execute(select, (key[0],), prepare=True).fetchone() is not None

    def read():
        for _ in range(OPS):
            assert conn.execute(select, (key[0],), prepare=True).fetchone() is not None

    out = per_op(create), per_op(read)
    conn.close()
    return out


def django_peer(url):
    bs.configure_django_postgres(url)
    from django.db import connection, models

    class DjSyncUser(models.Model):
        name = models.TextField()
        email = models.TextField()

        class Meta:
            app_label = "qvbench"
            db_table = "qv_bench_sync_dj"

    with connection.cursor() as c:
        c.execute("DROP TABLE IF EXISTS qv_bench_sync_dj")
    with connection.schema_editor() as ed:
        ed.create_model(DjSyncUser)
    key = [None]

    def create():
        for _ in range(OPS):
            made = DjSyncUser.objects.create(name=ROW[0], email=ROW[1])
            key[0] = DjSyncUser.objects.get(pk=made.pk).pk

    def read():
        for _ in range(OPS):
            DjSyncUser.objects.get(pk=key[0])

    return per_op(create), per_op(read)


def sqlite3_peer(path):
    conn = sqlite3.connect(path, isolation_level=None)
    for p in SQLITE_PRAGMAS:
        conn.execute(p)
    conn.execute(f"CREATE TABLE {TABLE} (id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT NOT NULL)")
    insert, last, select = statements("?", "SELECT last_insert_rowid()")
    key = [None]

    def create():
        for _ in range(OPS):
            conn.execute(insert, ROW)
            key[0] = conn.execute(last).fetchone()[0]
            assert conn.execute(select, (key[0],)).fetchone() is not None

    def read():
        for _ in range(OPS):
            assert conn.execute(select, (key[0],)).fetchone() is not None

    out = per_op(create), per_op(read)
    conn.close()
    return out


def fmt(seconds):
    return f"{seconds * 1e6:9.1f} us/op"


def compare(db, op, mine, peers):
    print(f"{db}: {op}, {OPS} calls per round, {ROUNDS} rounds each")
    m = bs.show(f"ours: ZantoriaExpressSync::{op}", mine, 44, fmt)
    for label, (samples, goal, kind) in peers.items():
        p = bs.show(label, samples, 44, fmt)
        if kind == "time":
            print(f"    time ours / {label}: {m / p:5.2f}x (goal <= {goal}x: {bs.verdict(m / p <= goal, missed='MISSED')})")
        else:
            print(f"    ops/s ours / {label}: {p / m:5.2f}x (goal >= {goal}x: {bs.verdict(p / m >= goal, missed='MISSED')})")


def main():
    url = bs.service_url("postgres")
    with tempfile.TemporaryDirectory() as tmp:
        mine = ours(bs.database_env(os.path.join(tmp, "ours.db"), url))
        bridge = mine.get("BM_BridgeReady")
        if bridge:
            b = bs.show("ours: run_blocking of a ready operation", bridge, 44, fmt)
            print(f"    bridge cost per call: {b * 1e6:.2f} us (goal < 5 us: {bs.verdict(b < 5e-6, missed='MISSED')})")
        if "BM_CreateSqlite" in mine:
            create, read = sqlite3_peer(os.path.join(tmp, "peer.db"))
            compare("SQLite", "create", mine["BM_CreateSqlite"], {"sqlite3 INSERT + lastid + SELECT": (create, 1.3, "time")})
            compare("SQLite", "read", mine["BM_ReadSqlite"], {"sqlite3 SELECT by id": (read, 1.3, "time")})
        if url and "BM_CreatePostgres" in mine:
            pc, pr = psycopg_peer(url)
            dc, dr = django_peer(url)
            compare("PostgreSQL", "create", mine["BM_CreatePostgres"],
                    {"psycopg INSERT + lastval + SELECT": (pc, 1.3, "time"), "Django 3.2 create + get": (dc, 3, "rate")})
            compare("PostgreSQL", "read", mine["BM_ReadPostgres"],
                    {"psycopg SELECT by id": (pr, 1.3, "time"), "Django 3.2 get": (dr, 3, "rate")})
    return 0


if __name__ == "__main__":
    sys.exit(main())
