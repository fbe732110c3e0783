"""RowStream from Python: 1,000,000 rows of 5 columns (id, two numbers, two
texts), each row's key summed, in batches of 1,000, beside peers:

  PostgreSQL (QUORVEL_TEST_POSTGRES_URL, scripts/services.sh):
    - Zantoria.stream (a server-side cursor) beside a psycopg 3 named
      (server-side) cursor with itersize 1000; goal: at least its rows/s (1x);
    - beside SQLAlchemy 1.4 ORM query(...).yield_per(1000) over psycopg2;
      goal: at least 2x its rows/s;
    - Zantoria.stream_keyset on the key beside the same named cursor; goal:
      at most 1.2x its time;
  SQLite (a file in a temporary folder):
    - Zantoria.stream_keyset on the key beside stdlib sqlite3 fetchmany(1000)
      of the same ordered statement, rounds alternating; goal: at most 1.2x
      its time.

Several rounds each side: median, spread (min..max) and the ratio.

    PYTHONPATH=python /usr/bin/python3 bench/bench_row_stream_py.py
"""
import os
import sqlite3
import sys
import tempfile
from urllib.parse import urlsplit, urlunsplit

import bench_support as bs

ROUNDS = bs.rounds(3)
ROWS = 1_000_000
BATCH = 1000
TABLE = "qv_bench_row_stream"
SQL = f"SELECT id, a, b, s, t FROM {TABLE}"
KEY_SUM = ROWS * (ROWS + 1) // 2


def fmt(seconds):
    return f"{seconds * 1e3:10.1f} ms"


def ensure_pg_table(url):
    import psycopg

    with psycopg.connect(url, autocommit=True) as conn:
        conn.execute(f"CREATE TABLE IF NOT EXISTS {TABLE} (id int8 PRIMARY KEY, a int8 NOT NULL, b float8 NOT NULL, "
                     "s text NOT NULL, t text NOT NULL)")
        if conn.execute(f"SELECT COUNT(*) FROM {TABLE}").fetchone()[0] != ROWS:
            conn.execute(f"TRUNCATE {TABLE}")
            conn.execute(f"INSERT INTO {TABLE} SELECT i, i * 7, i / 3.0, 'row-' || i, md5(i::text) "
                         f"FROM generate_series(1, {ROWS}) i")
            conn.execute(f"VACUUM ANALYZE {TABLE}")


def ours_round(db, sql, keyset):
    def round_():
        total = 0
        s = db.stream_keyset(sql, key_column="id", batch_size=BATCH) if keyset else db.stream(sql, batch_size=BATCH)
        with s:
            for row in s:
                total += row["id"]
        assert total == KEY_SUM

    return round_


def ours_stream(db, sql, keyset):
    return bs.sample(ours_round(db, sql, keyset), ROUNDS)


def psycopg_named(url):
    import psycopg

    with psycopg.connect(url) as conn:
        def round_():
            total = 0
            with conn.cursor(name="qv_bench_named") as cur:
                cur.itersize = BATCH
                cur.execute(SQL)
                for row in cur:
                    total += row[0]
            conn.commit()
            assert total == KEY_SUM

        return bs.sample(round_, ROUNDS)


def sqlalchemy_yield_per(url):
    import sqlalchemy as sa
    from sqlalchemy.orm import Session, declarative_base

    Base = declarative_base()

    class Row(Base):
        __tablename__ = TABLE
        id = sa.Column(sa.BigInteger, primary_key=True)
        a = sa.Column(sa.BigInteger, nullable=False)
        b = sa.Column(sa.Float, nullable=False)
        s = sa.Column(sa.Text, nullable=False)
        t = sa.Column(sa.Text, nullable=False)

    engine = sa.create_engine(urlunsplit(("postgresql+psycopg2",) + tuple(urlsplit(url)[1:])))
    try:
        def round_():
            total = 0
            with Session(engine) as session:
                for row in session.query(Row).yield_per(BATCH):
                    total += row.id
            assert total == KEY_SUM

        return bs.sample(round_, ROUNDS)
    finally:
        engine.dispose()


def make_sqlite(path):
    conn = sqlite3.connect(path)
    conn.execute(f"CREATE TABLE {TABLE} (id INTEGER PRIMARY KEY, a INTEGER, b REAL, s TEXT, t TEXT)")
    conn.executemany(f"INSERT INTO {TABLE} VALUES (?, ?, ?, ?, ?)",
                     ((i, i * 7, i / 3.0, f"row-{i}", f"{i:032x}") for i in range(1, ROWS + 1)))
    conn.commit()
    conn.close()


def sqlite_fetchmany_round(conn):
    def round_():
        total = 0
        cur = conn.execute(SQL + " ORDER BY id")
        while rows := cur.fetchmany(BATCH):
            for row in rows:
                total += row[0]
        assert total == KEY_SUM

    return round_


def main():
    from quorvel import _quorvel as q

    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "stream.db")
        make_sqlite(path)
        db = q.Zantoria(f"sqlite://{path}")
        conn = sqlite3.connect(path)
        print(f"SQLite: {ROWS} rows of 5 columns in batches of {BATCH}, {ROUNDS} alternating rounds")
        ours_t, peer_t = bs.alternate(ours_round(db, SQL, True), sqlite_fetchmany_round(conn), ROUNDS)
        bs.compare_peers("ours: Zantoria.stream_keyset", ours_t,
                         {"sqlite3 fetchmany(1000)": (peer_t, 1.2, "time")}, fmt=fmt)
        conn.close()
        db.close()
    url = bs.service_url("postgres")
    if not url:
        print("QUORVEL_TEST_POSTGRES_URL is not set: PostgreSQL rows left out", file=sys.stderr)
        return 0
    plain = bs.without_tls(url)
    ensure_pg_table(plain)
    db = q.Zantoria(plain)
    print(f"PostgreSQL: {ROWS} rows of 5 columns in batches of {BATCH}, {ROUNDS} rounds each")
    named = psycopg_named(plain)
    bs.compare_peers("ours: Zantoria.stream", ours_stream(db, SQL, False),
                     {"psycopg 3 named cursor, itersize 1000": (named, 1, "rate"),
                      "SQLAlchemy 1.4 ORM yield_per(1000)": (sqlalchemy_yield_per(plain), 2, "rate")}, fmt=fmt)
    bs.compare_peers("ours: Zantoria.stream_keyset", ours_stream(db, SQL, True),
                     {"psycopg 3 named cursor, itersize 1000": (named, 1.2, "time")}, fmt=fmt)
    db.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
