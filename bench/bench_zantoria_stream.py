"""Streaming 1,000,000 rows in chunks of 1,000, each row's key summed, beside
a psycopg named cursor, SQLAlchemy 1.4's yield_per and sqlite3.

Runs $BUILD_DIR/bench/bench_zantoria_stream (Google Benchmark, one stream
per repetition) and, in the same run, on the same tables:
  - PostgreSQL: Zantoria::stream (a server-side cursor, FETCH FORWARD 1000)
    beside a psycopg 3 named cursor with itersize 1000 (goal: at least as
    fast, 1x) and SQLAlchemy 1.4 ORM `query(...).yield_per(1000)` over
    psycopg2 (goal: at least 2x as fast); stream_keyset is printed beside
    them (PostgreSQL pages it through the same cursor);
  - SQLite: stream_keyset on "id" beside sqlite3 iterating its cursor
    (printed only: no goal).
Memory: the growth of the peak resident size over the streams (ours from
the C++ program, which also prints its whole peak); a flat stream holds one
chunk at a time, so the growth stays a few MiB while the whole table's rows
would take hundreds.
Each side runs several rounds: median, spread (min..max), and the speed-up
peer time / ours (above 1 is faster). Needs QUORVEL_TEST_POSTGRES_URL
(scripts/services.sh) for the PostgreSQL rows.

    BUILD_DIR=build /usr/bin/python3 bench/bench_zantoria_stream.py
"""
import os
import resource
import sqlite3
import sys
import tempfile
from urllib.parse import urlsplit, urlunsplit

import bench_support as bs

ROUNDS = bs.rounds(3)
ROWS = 1_000_000
CHUNK = 1000
TABLE = "qv_bench_stream"
SQL = f"SELECT id, v, s FROM {TABLE}"
KEY_SUM = ROWS * (ROWS + 1) // 2


def ensure_pg_table(url):
    import psycopg

    with psycopg.connect(bs.without_tls(url), autocommit=True) as conn:
        conn.execute(f"CREATE TABLE IF NOT EXISTS {TABLE} (id int8 PRIMARY KEY, v int8 NOT NULL, s text NOT NULL)")
        if conn.execute(f"SELECT COUNT(*) FROM {TABLE}").fetchone()[0] != ROWS:
            conn.execute(f"TRUNCATE {TABLE}")
            conn.execute(f"INSERT INTO {TABLE} SELECT i, i * 7, 'row-' || i FROM generate_series(1, {ROWS}) i")
            conn.execute(f"VACUUM ANALYZE {TABLE}")


def ours(env):
    times, growth, peak = {}, {}, 0.0
    for b in bs.gbench("bench_zantoria_stream", ROUNDS, env=env, skip_errors=True):
        if b.get("rows") != ROWS:
            raise SystemExit(f"{b['name']}: {b.get('rows')} rows streamed, {ROWS} expected")
        name = b["run_name"].split("/")[0]
        times.setdefault(name, []).append(bs.seconds(b))
        growth.setdefault(name, []).append(b["peak_rss_growth_mib"])
        peak = max(peak, b["peak_rss_mib"])
    return times, growth, peak


def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def measured(round_fn):
    """ROUNDS timed rounds and the growth of the peak resident size over them."""
    before = peak_mib()
    samples = bs.sample(round_fn, ROUNDS)
    return samples, peak_mib() - before


def psycopg_named_cursor(url):
    import psycopg

    with psycopg.connect(bs.without_tls(url)) as conn:

        def stream():
            total = 0
            with conn.cursor(name="qv_bench_named") as cur:
                cur.itersize = CHUNK
                cur.execute(SQL)
                for row in cur:
                    total += row[0]
            conn.commit()
            assert total == KEY_SUM

        return measured(stream)


def sqlalchemy_yield_per(url):
    import sqlalchemy as sa
    from sqlalchemy.orm import Session, declarative_base

    Base = declarative_base()

    class StreamRow(Base):
        __tablename__ = TABLE
        id = sa.Column(sa.BigInteger, primary_key=True)
        v = sa.Column(sa.BigInteger, nullable=False)
        s = sa.Column(sa.Text, nullable=False)

    parts = urlsplit(bs.without_tls(url))
    engine = sa.create_engine(urlunsplit(("postgresql+psycopg2",) + tuple(parts[1:])))
    try:
        def stream():
            total = 0
            with Session(engine) as session:
                for row in session.query(StreamRow).yield_per(CHUNK):
                    total += row.id
            assert total == KEY_SUM

        return measured(stream)
    finally:
        engine.dispose()


def sqlite_cursor(path):
    conn = sqlite3.connect(path)

    def stream():
        total = 0
        for row in conn.execute(SQL):
            total += row[0]
        assert total == KEY_SUM

    try:
        return measured(stream)
    finally:
        conn.close()


def fmt(seconds):
    return f"{seconds * 1e3:10.1f} ms"


def show(label, samples, growth):
    med = bs.show(label, samples, 46, fmt)
    print(f"  {'':<46} peak memory growth {growth:7.1f} MiB")
    return med


def speedup(label, mine, peer, goal):
    r = peer / mine
    print(f"  {label:<34} {r:5.2f}x  goal >= {goal}x: {bs.verdict(r >= goal)}")


def main():
    url = bs.service_url("postgres")
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "bench.db")
        bs.make_sqlite_rows(path, TABLE, ROWS)
        if url:
            ensure_pg_table(url)
        env = bs.database_env(path, url)
        times, growth, peak = ours(env)
        print(f"streaming {ROWS:,} rows in chunks of {CHUNK}, {ROUNDS} rounds each")
        print(f"  ours: peak resident size of the whole program {peak:.1f} MiB")
        if url and "BM_StreamPostgres" in times:
            mine = show("ours: stream (PostgreSQL cursor)", times["BM_StreamPostgres"],
                        max(growth["BM_StreamPostgres"]))
            show("ours: stream_keyset (PostgreSQL)", times["BM_StreamKeysetPostgres"],
                 max(growth["BM_StreamKeysetPostgres"]))
            named = show("psycopg 3 named cursor", *psycopg_named_cursor(url))
            orm = show("SQLAlchemy 1.4 ORM yield_per", *sqlalchemy_yield_per(url))
            speedup("speed-up over psycopg named:", mine, named, 1)
            speedup("speed-up over SQLAlchemy yield_per:", mine, orm, 2)
        mine = show("ours: stream_keyset (SQLite)", times["BM_StreamKeysetSqlite"],
                    max(growth["BM_StreamKeysetSqlite"]))
        peer = show("sqlite3 cursor iteration", *sqlite_cursor(path))
        print(f"  {'speed-up over sqlite3 (no goal):':<34} {peer / mine:5.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
