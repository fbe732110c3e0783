"""The express object's create (the row inserted and read back by its new
key, as the database stored it), 10,000 calls per round, beside peers that
insert a row and then select it by the new key:

  PostgreSQL (QUORVEL_TEST_POSTGRES_URL, scripts/services.sh):
    - asyncpg: INSERT ... RETURNING id, then SELECT by id;
      goal: ours at most 1.3x its time per call;
    - Django 3.2 ORM: objects.create, then objects.get(pk=...);
      goal: ours at least 3x its operations per second;
  SQLite (a file in a temporary folder, the same journal settings each side):
    - stdlib sqlite3: INSERT, then SELECT by cursor.lastrowid;
      goal: ours at most 1.5x its time per call.

Ours sends three statements on one pooled connection outside a transaction
(INSERT, the last-insert-id query, the SELECT by key); every peer runs in
autocommit as well. Each side is measured over several rounds: median,
spread (min..max) and the ratio.

    BUILD_DIR=build /usr/bin/python3 bench/bench_zantoria_express.py
"""
import asyncio
import os
import sqlite3
import sys
import tempfile

import bench_support as bs

ROUNDS = bs.rounds(5)
OPS = 10_000
SQLITE_PRAGMAS = bs.SQLITE_PRAGMAS
TABLE = "qv_bench_express_peer"


def ours(env):
    return bs.by_run(bs.gbench("bench_zantoria_express", ROUNDS, env=env, skip_errors=True), base=True)


def per_op(fn):
    return [t / OPS for t in bs.sample(fn, ROUNDS)]


def asyncpg_peer(url):
    import asyncpg

    async def main():
        conn = await asyncpg.connect(url, ssl=False)
        await conn.execute(f"DROP TABLE IF EXISTS {TABLE}")
        await conn.execute(f"CREATE TABLE {TABLE} (id BIGSERIAL PRIMARY KEY, name TEXT NOT NULL, email TEXT NOT NULL)")
        insert = f'INSERT INTO "{TABLE}" ("name", "email") VALUES ($1, $2) RETURNING "id"'
        select = f'SELECT "id", "name", "email" FROM "{TABLE}" WHERE "id" = $1'

        async def round_():
            for _ in range(OPS):
                key = await conn.fetchval(insert, "user", "user@example.com")
                row = await conn.fetchrow(select, key)
                assert row is not None

        times = await bs.sample_async(round_, ROUNDS)
        await conn.close()
        return [t / OPS for t in times]

    return asyncio.run(main())


def django_peer(url):
    bs.configure_django_postgres(url)
    from django.db import connection, models

    class DjUser(models.Model):
        name = models.TextField()
        email = models.TextField()

        class Meta:
            app_label = "qvbench"
            db_table = "qv_bench_express_dj"

    with connection.cursor() as c:
        c.execute("DROP TABLE IF EXISTS qv_bench_express_dj")
    with connection.schema_editor() as ed:
        ed.create_model(DjUser)

    def round_():
        for _ in range(OPS):
            made = DjUser.objects.create(name="user", email="user@example.com")
            DjUser.objects.get(pk=made.pk)

    return per_op(round_)


def sqlite3_peer(path):
    conn = sqlite3.connect(path, isolation_level=None)
    for p in SQLITE_PRAGMAS:
        conn.execute(p)
    conn.execute(f"DROP TABLE IF EXISTS {TABLE}")
    conn.execute(f"CREATE TABLE {TABLE} (id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT NOT NULL)")
    insert = f'INSERT INTO "{TABLE}" ("name", "email") VALUES (?, ?)'
    select = f'SELECT "id", "name", "email" FROM "{TABLE}" WHERE "id" = ?'

    def round_():
        for _ in range(OPS):
            key = conn.execute(insert, ("user", "user@example.com")).lastrowid
            assert conn.execute(select, (key,)).fetchone() is not None

    result = per_op(round_)
    conn.close()
    return result


def fmt(seconds):
    return f"{seconds * 1e6:9.1f} us/op"


def compare(db, mine, peers):
    print(f"{db}: create (insert, then read by key), {OPS} calls per round, {ROUNDS} rounds each")
    bs.compare_peers("ours: ZantoriaExpress::create", mine, peers, fmt)


def main():
    url = bs.service_url("postgres")
    with tempfile.TemporaryDirectory() as tmp:
        mine = ours(bs.database_env(os.path.join(tmp, "ours.db"), url))
        if "BM_CreateSqlite" in mine:
            compare("SQLite", mine["BM_CreateSqlite"],
                    {"sqlite3 INSERT + SELECT": (sqlite3_peer(os.path.join(tmp, "peer.db")), 1.5, "time")})
        if url and "BM_CreatePostgres" in mine:
            compare("PostgreSQL", mine["BM_CreatePostgres"],
                    {"asyncpg INSERT RETURNING + SELECT": (asyncpg_peer(url), 1.3, "time"),
                     "Django 3.2 create + get": (django_peer(url), 3, "rate")})
    return 0


if __name__ == "__main__":
    sys.exit(main())
