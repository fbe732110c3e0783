"""The database object's raw queries beside asyncpg and psycopg on PostgreSQL.

Runs $BUILD_DIR/bench/bench_zantoria_connection (Google Benchmark, several
repetitions) and, in the same run, on the same table of 100,000 rows:
  - a point read by key: ours through execute_raw_params, asyncpg
    `fetchrow` (goal: ours at most 1.3x its time per call) and psycopg with a
    prepared statement (goal: at most 1.0x);
  - the whole table: ours as row maps beside psycopg with `dict_row`
    (goal: at least 1x psycopg's speed, i.e. a time no larger).
Each side is measured over several rounds; the table shows the median, the
spread (min..max) and the ratio ours / peer (a time ratio: below 1 is faster).
Links are plaintext. Needs QUORVEL_TEST_POSTGRES_URL (scripts/services.sh).

    BUILD_DIR=build /usr/bin/python3 bench/bench_zantoria_connection.py
"""
import asyncio
import sys
import time

import bench_support as bs

ROUNDS = bs.rounds(5)
ROWS = 100_000
POINT_OPS = 3000
TABLE = "qv_bench_zconn"


def key(i):
    return 1 + (i * 7919) % ROWS


def plain(url):
    return url + ("&" if "?" in url else "?") + "sslmode=disable"


def ensure_table(url):
    import psycopg

    with psycopg.connect(plain(url), autocommit=True) as conn:
        conn.execute(f"CREATE TABLE IF NOT EXISTS {TABLE} (id int8 PRIMARY KEY, v int8 NOT NULL, s text NOT NULL)")
        conn.execute(f"INSERT INTO {TABLE} SELECT i, i * 7, 'row-' || i FROM generate_series(1, {ROWS}) i "
                     "ON CONFLICT DO NOTHING")


def ours(url):
    records = bs.gbench("bench_zantoria_connection", ROUNDS, env={"QUORVEL_TEST_POSTGRES_URL": plain(url)})
    return bs.by_run(records, base=True)


def asyncpg_point(url):
    import asyncpg

    async def go():
        conn = await asyncpg.connect(url, ssl=False)
        sql = f"SELECT v, s FROM {TABLE} WHERE id = $1"
        await conn.fetchrow(sql, 1)
        samples = []
        for _ in range(ROUNDS):
            start = time.perf_counter()
            for i in range(POINT_OPS):
                await conn.fetchrow(sql, key(i))
            samples.append((time.perf_counter() - start) / POINT_OPS)
        await conn.close()
        return samples

    return asyncio.run(go())


def psycopg_point(url):
    import psycopg

    sql = f"SELECT v, s FROM {TABLE} WHERE id = %s"
    with psycopg.connect(plain(url), autocommit=True, prepare_threshold=0) as conn:
        conn.execute(sql, (1,), prepare=True).fetchone()
        samples = []
        for _ in range(ROUNDS):
            start = time.perf_counter()
            for i in range(POINT_OPS):
                conn.execute(sql, (key(i),), prepare=True).fetchone()
            samples.append((time.perf_counter() - start) / POINT_OPS)
        return samples


def psycopg_fetch(url):
    import psycopg
    from psycopg.rows import dict_row

    sql = f"SELECT id, v, s FROM {TABLE}"
    with psycopg.connect(plain(url), autocommit=True, row_factory=dict_row) as conn:
        conn.execute(sql).fetchall()
        samples = []
        for _ in range(ROUNDS):
            start = time.perf_counter()
            rows = conn.execute(sql).fetchall()
            samples.append(time.perf_counter() - start)
            assert len(rows) == ROWS
        return samples


def show(label, samples):
    return bs.show(label, samples, 40, bs.fmt_us_ms)


def main():
    url = bs.service_url("postgres")
    if not url:
        print("QUORVEL_TEST_POSTGRES_URL is not set; source scripts/services.sh", file=sys.stderr)
        return 0
    ensure_table(url)
    runs = ours(url)
    print(f"raw queries on PostgreSQL, {ROUNDS} rounds each")
    point = show("ours: point read (execute_raw_params)", runs["BM_PointReadByKey"])
    apg = show("asyncpg fetchrow", asyncpg_point(url))
    pgp = show("psycopg prepared", psycopg_point(url))
    fetch = show("ours: 100k rows as row maps", runs["BM_Fetch100kRows"])
    pgf = show("psycopg dict_row 100k rows", psycopg_fetch(url))
    r_apg, r_pgp, r_fetch = point / apg, point / pgp, fetch / pgf
    print(f"  point read, ours / asyncpg:  {r_apg:5.2f}x  goal <= 1.3x: {'met' if r_apg <= 1.3 else 'missed'}")
    print(f"  point read, ours / psycopg:  {r_pgp:5.2f}x  goal <= 1.0x: {'met' if r_pgp <= 1.0 else 'missed'}")
    print(f"  100k rows,  ours / psycopg:  {r_fetch:5.2f}x  goal <= 1.0x: {'met' if r_fetch <= 1.0 else 'missed'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
