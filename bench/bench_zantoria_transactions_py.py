"""The Python transaction and coroutine paths of ZantoriaExpress on
PostgreSQL (QUORVEL_TEST_POSTGRES_URL, scripts/services.sh), beside peers:

  - 1,000 transactions of 10 INSERTs each: `with express.transaction() as
    tx:` and tx.execute_raw per row, beside psycopg 3 `with
    conn.transaction():` and cursor.execute per row on one connection;
    goal: ours at most 1.2x its time;
  - 10,000 create_async (INSERT, the new key, the row read back) under
    asyncio.gather with 16 in flight, beside asyncpg on a pool of 16
    connections with 16 in flight (INSERT ... RETURNING id, then SELECT by
    id); goal: ours at most 1.5x its time.

Each side is measured over several rounds (the tables emptied before every
round, the row count checked after): median, spread (min..max) and the
ratio.

    PYTHONPATH=python /usr/bin/python3 bench/bench_zantoria_transactions_py.py
"""
import asyncio
import sys

import bench_support as bs

ROUNDS = bs.rounds(5)
TXS, PER_TX = 1_000, 10
CREATES, IN_FLIGHT = 10_000, 16
TX_TABLE = "qv_bench_tx_rows"
USERS = "qv_bench_async_users"


def fmt(seconds):
    return f"{seconds * 1e3:9.1f} ms"


def express(url):
    from quorvel import _quorvel as q

    ex = q.ZantoriaExpress(url)
    ex.execute_raw(f"DROP TABLE IF EXISTS {TX_TABLE}")
    ex.execute_raw(f"CREATE TABLE {TX_TABLE} (id BIGINT PRIMARY KEY, v INTEGER NOT NULL)")
    ex.execute_raw(f"DROP TABLE IF EXISTS {USERS}")
    m = q.ModelDefinition("User", USERS)
    m.field("id", q.FieldType.integer(), primary_key=True)
    for name in ("name", "email"):
        m.field(name, q.FieldType.text(), classification=q.DataClassification.public())
    ex.register_model(m)
    return ex


def ours_transactions(ex):
    sql = f"INSERT INTO {TX_TABLE} (id, v) VALUES (?, ?)"

    def round_():
        ex.execute_raw(f"DELETE FROM {TX_TABLE}")
        for t in range(TXS):
            with ex.transaction() as tx:
                for i in range(PER_TX):
                    tx.execute_raw(sql, [t * PER_TX + i, i])
        assert ex.execute_raw(f"SELECT count(*) AS n FROM {TX_TABLE}") == [{"n": TXS * PER_TX}]

    return bs.sample(round_, ROUNDS)


def psycopg_transactions(url):
    import psycopg

    conn = psycopg.connect(url, autocommit=True)
    conn.execute(f"DROP TABLE IF EXISTS {TX_TABLE}_peer")
    conn.execute(f"CREATE TABLE {TX_TABLE}_peer (id BIGINT PRIMARY KEY, v INTEGER NOT NULL)")
    sql = f"INSERT INTO {TX_TABLE}_peer (id, v) VALUES (%s, %s)"

    def round_():
        conn.execute(f"DELETE FROM {TX_TABLE}_peer")
        for t in range(TXS):
            with conn.transaction():
                cur = conn.cursor()
                for i in range(PER_TX):
                    cur.execute(sql, (t * PER_TX + i, i))
        assert conn.execute(f"SELECT count(*) FROM {TX_TABLE}_peer").fetchone()[0] == TXS * PER_TX

    times = bs.sample(round_, ROUNDS)
    conn.execute(f"DROP TABLE IF EXISTS {TX_TABLE}_peer")
    conn.close()
    return times


def ours_creates(ex):
    data = {"name": "user", "email": "user@example.com"}

    async def round_():
        ex.execute_raw(f"DELETE FROM {USERS}")
        gate = asyncio.Semaphore(IN_FLIGHT)

        async def one():
            async with gate:
                return await ex.create_async("User", data)

        rows = await asyncio.gather(*(one() for _ in range(CREATES)))
        assert len({r["id"] for r in rows}) == CREATES

    async def main():
        return await bs.sample_async(round_, ROUNDS)

    return asyncio.run(main())


def asyncpg_creates(url):
    import asyncpg

    table = USERS + "_peer"

    async def main():
        pool = await asyncpg.create_pool(url, ssl=False, min_size=IN_FLIGHT, max_size=IN_FLIGHT)
        await pool.execute(f"DROP TABLE IF EXISTS {table}")
        await pool.execute(f"CREATE TABLE {table} (id BIGSERIAL PRIMARY KEY, name TEXT, email TEXT)")
        insert = f"INSERT INTO {table} (name, email) VALUES ($1, $2) RETURNING id"
        select = f"SELECT id, name, email FROM {table} WHERE id = $1"
        gate = asyncio.Semaphore(IN_FLIGHT)

        async def one():
            async with gate:
                async with pool.acquire() as conn:
                    key = await conn.fetchval(insert, "user", "user@example.com")
                    return dict(await conn.fetchrow(select, key))

        async def round_():
            await pool.execute(f"DELETE FROM {table}")
            rows = await asyncio.gather(*(one() for _ in range(CREATES)))
            assert len({r["id"] for r in rows}) == CREATES

        times = await bs.sample_async(round_, ROUNDS)
        await pool.execute(f"DROP TABLE IF EXISTS {table}")
        await pool.close()
        return times

    return asyncio.run(main())


def main():
    url = bs.service_url("postgres")
    if not url:
        print("QUORVEL_TEST_POSTGRES_URL is not set (source scripts/services.sh; services_start_postgres)",
              file=sys.stderr)
        return 1
    plain = bs.without_tls(url)
    ex = express(plain)
    print(f"PostgreSQL: {TXS} transactions of {PER_TX} INSERTs, {ROUNDS} rounds each")
    bs.compare_peers("ours: with express.transaction(), execute_raw", ours_transactions(ex),
                     {"psycopg 3 with conn.transaction(), execute": (psycopg_transactions(plain), 1.2, "time")},
                     fmt=fmt)
    print(f"PostgreSQL: {CREATES} creates, {IN_FLIGHT} in flight, {ROUNDS} rounds each")
    bs.compare_peers("ours: create_async under asyncio.gather", ours_creates(ex),
                     {"asyncpg pool of 16, INSERT RETURNING + SELECT": (asyncpg_creates(plain), 1.5, "time")}, fmt=fmt)
    ex.execute_raw(f"DROP TABLE IF EXISTS {TX_TABLE}")
    ex.execute_raw(f"DROP TABLE IF EXISTS {USERS}")
    ex.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
