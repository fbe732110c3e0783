"""The generated CreateUser and ReadUser nodes, each run as a one-node
workflow through the Runtime, 10,000 operations per round, beside Django 3.2
and the SQLAlchemy 1.4 ORM, and beside the same statements sent through raw
psycopg and sqlite3.

Runs $BUILD_DIR/bench/bench_zantoria_crud (Google Benchmark, several
repetitions) and, in the same run, on SQLite (a file in a temporary folder)
and PostgreSQL (QUORVEL_TEST_POSTGRES_URL, scripts/services.sh):
  - ours / Django:          operations per second, goal at least 3x;
  - ours / SQLAlchemy ORM:  operations per second, goal at least 2x;
  - ours / raw driver:      time per operation, goal at most 3x.
A create is ours: INSERT (RETURNING on PostgreSQL, last_insert_rowid on
SQLite) and the read-back SELECT in one transaction; the raw peer sends the
same statements in one transaction. A read is one SELECT by primary key.
Each side is measured over several rounds: median, spread (min..max), ratio.

    BUILD_DIR=build /usr/bin/python3 bench/bench_zantoria_crud.py
"""
import os
import sqlite3
import sys
import tempfile

import bench_support as bs

ROUNDS = bs.rounds(5)
OPS = 10_000


def ours(env):
    return bs.by_run(bs.gbench("bench_zantoria_crud", ROUNDS, env=env, skip_errors=True), base=True)


def per_op(fn):
    return [t / OPS for t in bs.sample(fn, ROUNDS)]


# --- Django ---------------------------------------------------------------

def django_peer(sqlite_path, pg_url):
    import django
    from django.conf import settings

    databases = {"default": {"ENGINE": "django.db.backends.sqlite3", "NAME": sqlite_path}}
    if pg_url:
        databases["pg"] = bs.django_postgres(pg_url)
    settings.configure(DATABASES=databases, INSTALLED_APPS=[], USE_TZ=True)
    django.setup()
    from django.db import connections, models
    from django.db.backends.signals import connection_created

    def pragmas(sender, connection, **kwargs):
        if connection.vendor == "sqlite":
            with connection.cursor() as c:
                for p in bs.SQLITE_PRAGMAS:
                    c.execute(p)

    connection_created.connect(pragmas)

    class DjUser(models.Model):
        name = models.TextField()
        email = models.TextField()

        class Meta:
            app_label = "qvbench"
            db_table = "qv_bench_users_dj"

    def run(alias):
        with connections[alias].cursor() as c:
            c.execute("DROP TABLE IF EXISTS qv_bench_users_dj")
        with connections[alias].schema_editor() as ed:
            ed.create_model(DjUser)
        objects = DjUser.objects.using(alias)

        def create():
            for _ in range(OPS):
                objects.create(name="user", email="user@example.com")

        def read():
            for i in range(OPS):
                objects.get(pk=i % OPS + 1)

        return per_op(create), per_op(read)

    out = {"sqlite": run("default")}
    if pg_url:
        out["postgres"] = run("pg")
    return out


# --- SQLAlchemy ORM -------------------------------------------------------

def sqlalchemy_peer(url):
    from sqlalchemy import Column, Integer, Text, create_engine
    from sqlalchemy.orm import Session, declarative_base

    base = declarative_base()

    class SaUser(base):
        __tablename__ = "qv_bench_users_sa"
        id = Column(Integer, primary_key=True)
        name = Column(Text, nullable=False)
        email = Column(Text, nullable=False)

    engine = create_engine(url)
    if url.startswith("sqlite"):
        from sqlalchemy import event

        @event.listens_for(engine, "connect")
        def pragmas(dbapi_conn, _record):
            for p in bs.SQLITE_PRAGMAS:
                dbapi_conn.execute(p)
    base.metadata.drop_all(engine)
    base.metadata.create_all(engine)

    def create():
        for _ in range(OPS):
            with Session(engine) as s:
                u = SaUser(name="user", email="user@example.com")
                s.add(u)
                s.commit()
                assert u.id is not None  # reloads the row, as our read-back does

    def read():
        for i in range(OPS):
            with Session(engine) as s:
                assert s.get(SaUser, i % OPS + 1) is not None

    result = per_op(create), per_op(read)
    engine.dispose()
    return result


# --- raw drivers, the statements ours sends --------------------------------

def psycopg_peer(url):
    import psycopg

    with psycopg.connect(bs.without_tls(url), autocommit=True) as conn:
        conn.execute("DROP TABLE IF EXISTS qv_bench_users_raw")
        conn.execute("CREATE TABLE qv_bench_users_raw (id BIGSERIAL PRIMARY KEY, name TEXT NOT NULL, email TEXT NOT NULL)")

        def create():
            for _ in range(OPS):
                with conn.transaction():
                    key = conn.execute('INSERT INTO "qv_bench_users_raw" ("name", "email") VALUES (%s, %s) '
                                       'RETURNING "id"', ("user", "user@example.com")).fetchone()[0]
                    conn.execute('SELECT "id", "name", "email" FROM "qv_bench_users_raw" WHERE "id" = %s',
                                 (key,)).fetchone()

        def read():
            for i in range(OPS):
                conn.execute('SELECT "id", "name", "email" FROM "qv_bench_users_raw" WHERE "id" = %s',
                             (i % OPS + 1,)).fetchone()

        return per_op(create), per_op(read)


def sqlite3_peer(path):
    conn = sqlite3.connect(path, isolation_level=None)
    for p in bs.SQLITE_PRAGMAS:
        conn.execute(p)
    conn.execute("DROP TABLE IF EXISTS qv_bench_users_raw")
    conn.execute("CREATE TABLE qv_bench_users_raw (id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT NOT NULL)")

    def create():
        for _ in range(OPS):
            conn.execute("BEGIN")
            conn.execute('INSERT INTO "qv_bench_users_raw" ("name", "email") VALUES (?, ?)', ("user", "user@example.com"))
            key = conn.execute("SELECT last_insert_rowid() as id").fetchone()[0]
            conn.execute('SELECT "id", "name", "email" FROM "qv_bench_users_raw" WHERE "id" = ?', (key,)).fetchone()
            conn.execute("COMMIT")

    def read():
        for i in range(OPS):
            conn.execute('SELECT "id", "name", "email" FROM "qv_bench_users_raw" WHERE "id" = ?', (i % OPS + 1,)).fetchone()

    result = per_op(create), per_op(read)
    conn.close()
    return result


def fmt(seconds):
    return f"{seconds * 1e6:9.1f} us/op"


def report(db, mine, peers):
    print(f"{db}: {OPS} operations per round, {ROUNDS} rounds each")
    for op_index, op in enumerate(("CreateUser", "ReadUser")):
        name = f"BM_{op}{'Sqlite' if db == 'SQLite' else 'Postgres'}"
        if name not in mine:
            print(f"  {op}: ours missing")
            continue
        m = bs.show(f"ours: {op} through Runtime", mine[name], 40, fmt)
        meds = {label: bs.show(label, samples[op_index], 40, fmt) for label, samples in peers.items()}
        dj, sa, raw = meds["Django 3.2"], meds["SQLAlchemy 1.4 ORM"], meds[next(k for k in meds if k.startswith("raw"))]
        print(f"  {op}: ops/s ours / Django {dj / m:5.2f}x (goal >= 3x: {bs.verdict(dj / m >= 3)}), "
              f"ours / SQLAlchemy {sa / m:5.2f}x (goal >= 2x: {bs.verdict(sa / m >= 2)}), "
              f"time ours / raw {m / raw:5.2f}x (goal <= 3x: {bs.verdict(m / raw <= 3)})")
    direct = f"BM_ReadNodeDirect{'Sqlite' if db == 'SQLite' else 'Postgres'}"
    if direct in mine:
        bs.show("ReadUser node without Runtime (printed only)", mine[direct], 40, fmt)


def main():
    url = bs.service_url("postgres")
    with tempfile.TemporaryDirectory() as tmp:
        ours_path = os.path.join(tmp, "ours.db")
        peer_path = os.path.join(tmp, "peers.db")
        mine = ours(bs.database_env(ours_path, url))
        dj = django_peer(peer_path, url)
        report("SQLite", mine, {"Django 3.2": dj["sqlite"], "SQLAlchemy 1.4 ORM": sqlalchemy_peer(f"sqlite:///{peer_path}"),
                                "raw sqlite3": sqlite3_peer(peer_path)})
        if url:
            report("PostgreSQL", mine, {"Django 3.2": dj["postgres"],
                                        "SQLAlchemy 1.4 ORM": sqlalchemy_peer(bs.sqlalchemy_postgres(url)),
                                        "raw psycopg": psycopg_peer(url)})
    return 0


if __name__ == "__main__":
    sys.exit(main())
