"""The generated BulkCreate node, run as a one-node workflow through the
Runtime with 100,000 items (multi-row INSERTs of 1,000 rows in one
transaction, every stored row returned as a record), beside:
  - PostgreSQL (QUORVEL_TEST_POSTGRES_URL, scripts/services.sh):
      asyncpg copy_records_to_table    goal: ours >= 0.7x its rows per second
      Django 3.2 bulk_create           goal: ours >= 3x
      SQLAlchemy 1.4 ORM add_all       goal: ours >= 5x
  - SQLite (a file in a temporary folder, WAL and synchronous=NORMAL on
    every side): sqlite3 executemany in one transaction, goal ours >= 0.8x.
Every side starts from an empty table and gets its rows prebuilt. Each side
is measured over several rounds: median, spread (min..max), ratio.

    BUILD_DIR=build /usr/bin/python3 bench/bench_zantoria_bulk.py
"""
import asyncio
import os
import sqlite3
import sys
import tempfile

import bench_support as bs

ROUNDS = bs.rounds(5)
ROWS = 100_000


def rows(n=ROWS):
    return [(f"user {i}", f"user{i}@example.com", i) for i in range(n)]


def ours(env):
    return bs.by_run(bs.gbench("bench_zantoria_bulk", ROUNDS, env=env, skip_errors=True), base=True)


def sqlite3_peer(path, rounds=ROUNDS, n=ROWS):
    conn = sqlite3.connect(path, isolation_level=None)
    for p in bs.SQLITE_PRAGMAS:
        conn.execute(p)
    conn.execute("DROP TABLE IF EXISTS qv_bench_bulk_raw")
    conn.execute("CREATE TABLE qv_bench_bulk_raw (id INTEGER PRIMARY KEY, name TEXT NOT NULL, "
                 "email TEXT NOT NULL, score INTEGER)")
    data = rows(n)
    times = []
    for _ in range(rounds):
        conn.execute("DELETE FROM qv_bench_bulk_raw")

        def run():
            conn.execute("BEGIN")
            conn.executemany("INSERT INTO qv_bench_bulk_raw (name, email, score) VALUES (?, ?, ?)", data)
            conn.execute("COMMIT")

        times.append(bs.timed(run))
    conn.close()
    return times


def asyncpg_peer(url):
    import asyncpg

    async def main():
        conn = await asyncpg.connect(bs.without_tls(url))
        await conn.execute("DROP TABLE IF EXISTS qv_bench_bulk_copy")
        await conn.execute("CREATE TABLE qv_bench_bulk_copy (id BIGSERIAL PRIMARY KEY, name TEXT NOT NULL, "
                           "email TEXT NOT NULL, score BIGINT)")
        data = rows()
        times = []
        loop = asyncio.get_running_loop()
        for _ in range(ROUNDS):
            await conn.execute("TRUNCATE qv_bench_bulk_copy")
            start = loop.time()
            await conn.copy_records_to_table("qv_bench_bulk_copy", records=data, columns=["name", "email", "score"])
            times.append(loop.time() - start)
        await conn.close()
        return times

    return asyncio.run(main())


def django_peer(url):
    bs.configure_django_postgres(url)
    from django.db import connection, models, transaction

    class DjRow(models.Model):
        name = models.TextField()
        email = models.TextField()
        score = models.BigIntegerField(null=True)

        class Meta:
            app_label = "qvbench"
            db_table = "qv_bench_bulk_dj"

    with connection.cursor() as c:
        c.execute("DROP TABLE IF EXISTS qv_bench_bulk_dj")
    with connection.schema_editor() as ed:
        ed.create_model(DjRow)
    times = []
    for _ in range(ROUNDS):
        with connection.cursor() as c:
            c.execute("TRUNCATE qv_bench_bulk_dj")
        objs = [DjRow(name=n, email=e, score=s) for n, e, s in rows()]

        def run():
            with transaction.atomic():
                DjRow.objects.bulk_create(objs, batch_size=1000)

        times.append(bs.timed(run))
    return times


def sqlalchemy_peer(url):
    from sqlalchemy import BigInteger, Column, Integer, Text, create_engine, text
    from sqlalchemy.orm import Session, declarative_base

    base = declarative_base()

    class SaRow(base):
        __tablename__ = "qv_bench_bulk_sa"
        id = Column(Integer, primary_key=True)
        name = Column(Text, nullable=False)
        email = Column(Text, nullable=False)
        score = Column(BigInteger)

    engine = create_engine(bs.sqlalchemy_postgres(url))
    base.metadata.drop_all(engine)
    base.metadata.create_all(engine)
    times = []
    for _ in range(ROUNDS):
        with engine.begin() as c:
            c.execute(text("TRUNCATE qv_bench_bulk_sa"))
        objs = [SaRow(name=n, email=e, score=s) for n, e, s in rows()]

        def run():
            with Session(engine) as s:
                s.add_all(objs)
                s.commit()

        times.append(bs.timed(run))
    engine.dispose()
    return times


def fmt(seconds):
    return f"{ROWS / seconds:10.0f} rows/s"


def compare(db, mine, peers):
    print(f"{db}: BulkCreate of {ROWS} rows, {ROUNDS} rounds each")
    name = f"BM_BulkCreate{'Sqlite' if db == 'SQLite' else 'Postgres'}"
    if name not in mine:
        print("  ours missing")
        return
    m = bs.show("ours: BulkCreate through Runtime", mine[name], 40, fmt)
    for label, (samples, goal) in peers.items():
        p = bs.show(label, samples, 40, fmt)
        ratio = p / m
        print(f"  rows/s ours / {label}: {ratio:5.2f}x (goal >= {goal}x: {bs.verdict(ratio >= goal)})")


def main():
    url = bs.service_url("postgres")
    with tempfile.TemporaryDirectory() as tmp:
        mine = ours(bs.database_env(os.path.join(tmp, "ours.db"), url))
        compare("SQLite", mine, {"sqlite3 executemany": (sqlite3_peer(os.path.join(tmp, "peer.db")), 0.8)})
        if url:
            compare("PostgreSQL", mine, {"asyncpg copy_records_to_table": (asyncpg_peer(url), 0.7),
                                         "Django 3.2 bulk_create": (django_peer(url), 3),
                                         "SQLAlchemy 1.4 ORM add_all": (sqlalchemy_peer(url), 5)})
    return 0


if __name__ == "__main__":
    sys.exit(main())
