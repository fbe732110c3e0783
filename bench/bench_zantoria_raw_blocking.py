"""Blocking raw execution fetching 100,000 rows beside psycopg, asyncpg and
sqlite3, and the leak detector's checkout plus check-in on 16 threads.

Runs $BUILD_DIR/bench/bench_zantoria_raw_blocking (Google Benchmark, several
repetitions) and, in the same run, on the same tables:
  - PostgreSQL: execute_raw_blocking beside psycopg `fetchall` (goal: at
    most 1.2x its time); asyncpg `fetch` is printed beside them;
  - SQLite: execute_raw_blocking beside the standard library's sqlite3
    `fetchall` (goal: at most 1.5x its time);
  - leak detector: checkout plus check-in pairs per second over 16 threads
    (goal: at least 10 million);
  - a locked SQLite file (another connection holds BEGIN IMMEDIATE): the
    time until `Zantoria.execute_raw` and `ZantoriaExpressSync.create`
    report it, beside sqlite3.connect(path, timeout=5.0) running the same
    INSERT (goal: at most 1.05x; both wait the 5 s busy timeout).
Each side is measured over several rounds: median, spread (min..max), ratio
ours / peer (a time ratio: below 1 is faster). Needs
QUORVEL_TEST_POSTGRES_URL (scripts/services.sh) for the PostgreSQL rows.

    BUILD_DIR=build /usr/bin/python3 bench/bench_zantoria_raw_blocking.py
"""
import asyncio
import os
import sqlite3
import sys
import tempfile

import bench_support as bs

ROUNDS = bs.rounds(5)
ROWS = 100_000
PG_TABLE = "qv_bench_zconn"
SQLITE_TABLE = "qv_bench_raw"


def ensure_pg_table(url):
    import psycopg

    with psycopg.connect(bs.without_tls(url), autocommit=True) as conn:
        conn.execute(f"CREATE TABLE IF NOT EXISTS {PG_TABLE} (id int8 PRIMARY KEY, v int8 NOT NULL, s text NOT NULL)")
        conn.execute(f"INSERT INTO {PG_TABLE} SELECT i, i * 7, 'row-' || i FROM generate_series(1, {ROWS}) i "
                     "ON CONFLICT DO NOTHING")


def ours(env):
    times, rates = {}, {}
    for b in bs.gbench("bench_zantoria_raw_blocking", ROUNDS, env=env, skip_errors=True):
        name = b["run_name"].split("/")[0]
        if "threads:1" in b["run_name"] and "threads:16" not in b["run_name"]:
            name += "_1"
        times.setdefault(name, []).append(bs.seconds(b))
        if "items_per_second" in b:
            rates.setdefault(name, []).append(b["items_per_second"])
    return times, rates


def psycopg_fetch(url):
    import psycopg

    with psycopg.connect(bs.without_tls(url), autocommit=True) as conn:
        sql = f"SELECT id, v, s FROM {PG_TABLE}"
        conn.execute(sql).fetchall()

        def fetch():
            assert len(conn.execute(sql).fetchall()) == ROWS

        return bs.sample(fetch, ROUNDS)


def asyncpg_fetch(url):
    import asyncpg

    async def go():
        conn = await asyncpg.connect(url, ssl=False)
        sql = f"SELECT id, v, s FROM {PG_TABLE}"
        await conn.fetch(sql)

        async def fetch():
            assert len(await conn.fetch(sql)) == ROWS

        samples = await bs.sample_async(fetch, ROUNDS)
        await conn.close()
        return samples

    return asyncio.run(go())


def sqlite_fetch(path):
    conn = sqlite3.connect(path)
    sql = f"SELECT id, v, s FROM {SQLITE_TABLE}"
    conn.execute(sql).fetchall()

    def fetch():
        assert len(conn.execute(sql).fetchall()) == ROWS

    samples = bs.sample(fetch, ROUNDS)
    conn.close()
    return samples


LOCK_ROUNDS = bs.rounds(3, "QUORVEL_BENCH_LOCK_ROUNDS")


def locked_reports(tmp):
    """Seconds until each side reports the held lock, in alternating rounds."""
    from quorvel import _quorvel as q

    path = os.path.join(tmp, "locked.db")
    url = f"sqlite://{path}"
    raw = q.Zantoria(url)
    raw.execute_raw("CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT, age INTEGER)")
    express = q.ZantoriaExpressSync(url)
    ft, public = q.FieldType, q.DataClassification.public()
    m = q.ModelDefinition("User", "users")
    m.field("id", ft.integer(), primary_key=True, classification=public)
    m.field("name", ft.text(), nullable=True, classification=public)
    m.field("age", ft.integer(), nullable=True, classification=public)
    express.register_model(m)
    insert = "INSERT INTO users (name, age) VALUES ('n', 1)"

    def refused(fn):
        def run():
            try:
                fn()
            except Exception as e:  # the driver's "database is locked", in each side's own type
                assert "database is locked" in str(e), e
            else:
                raise AssertionError("the write went through a held lock")
        return run

    def stdlib():
        conn = sqlite3.connect(path, timeout=5.0)
        try:
            conn.execute(insert)
        finally:
            conn.close()

    holder = sqlite3.connect(path, isolation_level=None)
    holder.execute("BEGIN IMMEDIATE")
    try:
        return bs.alternate_all([refused(lambda: raw.execute_raw(insert)),
                                 refused(lambda: express.create("User", {"name": "n", "age": 1})),
                                 refused(stdlib)], LOCK_ROUNDS)
    finally:
        holder.execute("ROLLBACK")
        holder.close()
        express.close()
        raw.close()


def fmt(seconds):
    return f"{seconds * 1e3:10.2f} ms"


def show(label, samples):
    return bs.show(label, samples, 44, fmt)


def main():
    url = bs.service_url("postgres")
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "bench.db")
        bs.make_sqlite_rows(path, SQLITE_TABLE, ROWS)
        if url:
            ensure_pg_table(url)
        env = bs.database_env(path, url)
        times, rates = ours(env)
        print(f"blocking raw execution, 100k rows, {ROUNDS} rounds each")
        if url and "BM_RawBlockingFetchPostgres" in times:
            mine = show("ours: execute_raw_blocking (PostgreSQL)", times["BM_RawBlockingFetchPostgres"])
            peer = show("psycopg fetchall", psycopg_fetch(url))
            show("asyncpg fetch (printed only)", asyncpg_fetch(url))
            r = mine / peer
            print(f"  PostgreSQL, ours / psycopg:  {r:5.2f}x  goal <= 1.2x: {'met' if r <= 1.2 else 'missed'}")
        mine = show("ours: execute_raw_blocking (SQLite)", times["BM_RawBlockingFetchSqlite"])
        peer = show("sqlite3 fetchall", sqlite_fetch(path))
        r = mine / peer
        print(f"  SQLite, ours / sqlite3:      {r:5.2f}x  goal <= 1.5x: {'met' if r <= 1.5 else 'missed'}")
        raw_s, express_s, stdlib_s = locked_reports(tmp)
        print(f"locked SQLite file reported, {LOCK_ROUNDS} alternating rounds each")
        peer = show("sqlite3.connect(timeout=5.0) INSERT", stdlib_s)
        for label, samples in (("ours: Zantoria.execute_raw", raw_s), ("ours: ZantoriaExpressSync.create", express_s)):
            r = show(label, samples) / peer
            print(f"    ours / sqlite3: {r:5.3f}x  goal <= 1.05x: {'met' if r <= 1.05 else 'missed'}")
        pairs = rates["BM_LeakCheckoutCheckin"]
        med, lo, hi = bs.summary(pairs)
        print(f"  leak detector, 16 threads: median {med / 1e6:7.2f} M pairs/s   spread "
              f"{lo / 1e6:.2f} .. {hi / 1e6:.2f}   goal >= 10 M: {'met' if med >= 10e6 else 'missed'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
