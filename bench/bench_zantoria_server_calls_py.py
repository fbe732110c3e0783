"""ZantoriaExpressSync on PostgreSQL and MariaDB: create, read by key and
update by key, 2,000 calls a round from one Python thread, beside the peer
driver on a table of its own with the statements ours sends:

  PostgreSQL (QUORVEL_TEST_POSTGRES_URL): psycopg 3, one autocommit
    connection, prepared INSERT ... RETURNING *, SELECT by id,
    UPDATE ... RETURNING *; goal: ours at most 1.0x its time per call.
  MariaDB (QUORVEL_TEST_MYSQL_URL): pymysql, one autocommit connection,
    INSERT then SELECT by LAST_INSERT_ID(), SELECT by id, UPDATE then
    SELECT by id (ours reads written rows back the same way); goal: ours
    at most 1.0x its time per call.

Then the coroutine forms (ZantoriaExpress.create_async, read_async,
update_async, awaited one after another on one event loop) beside the
blocking calls and, on PostgreSQL, asyncpg (one connection, the same
statements prepared); goals: at most 1.5x the blocking read, at most 1.0x
asyncpg's time per call.

Rounds alternate between the sides. Each line: median of the rounds,
spread (min..max), the ratio. A database without its URL is left out.

    source scripts/services.sh; services_start_postgres; services_start_mariadb
    PYTHONPATH=python /usr/bin/python3 bench/bench_zantoria_server_calls_py.py [postgres] [mariadb]
"""
import asyncio
import statistics
import sys
from urllib.parse import unquote, urlparse

import bench_support as bs
from bench_zantoria_sqlite_calls_py import fmt, model, ours_calls

ROUNDS = bs.rounds(7)
OPS = 2_000
TABLE = "qv_bench_server_calls"
PEER_TABLE = "qv_bench_server_calls_peer"
ROW = ("user", "user@example.com")


def psycopg_calls(url):
    import psycopg

    conn = psycopg.connect(url, autocommit=True)
    conn.execute(f"DROP TABLE IF EXISTS {PEER_TABLE}")
    conn.execute(f"CREATE TABLE {PEER_TABLE} (id BIGSERIAL PRIMARY KEY, name TEXT NOT NULL, email TEXT NOT NULL)")
    insert = f'INSERT INTO "{PEER_TABLE}" ("name", "email") VALUES (%s, %s) RETURNING *'
    select = f'SELECT * FROM "{PEER_TABLE}" WHERE "id" = %s'
    update_sql = f'UPDATE "{PEER_TABLE}" SET "name" = %s WHERE "id" = %s RETURNING *'
    cur = conn.cursor()
    key = [cur.execute(insert, ROW, prepare=True).fetchone()[0]]

    def create():
        for _ in range(OPS):
            key[0] = cur.execute(insert, ROW, prepare=True).fetchone()[0]

    def read():
        k = (key[0],)
        for _ in range(OPS):
            assert cur.execute(select, k, prepare=True).fetchone() is not None

    def update():
        k = key[0]
        for i in range(OPS):
            assert cur.execute(update_sql, ("n%d" % (i & 7), k), prepare=True).fetchone() is not None

    def done():
        conn.execute(f"DROP TABLE IF EXISTS {PEER_TABLE}")
        conn.close()

    return {"create": create, "read": read, "update": update}, done


def asyncpg_calls(url, loop):
    import asyncpg

    conn = loop.run_until_complete(asyncpg.connect(url))
    run = loop.run_until_complete
    run(conn.execute(f"DROP TABLE IF EXISTS {PEER_TABLE}"))
    run(conn.execute(f"CREATE TABLE {PEER_TABLE} (id BIGSERIAL PRIMARY KEY, name TEXT NOT NULL, email TEXT NOT NULL)"))
    insert = run(conn.prepare(f'INSERT INTO "{PEER_TABLE}" ("name", "email") VALUES ($1, $2) RETURNING *'))
    select = run(conn.prepare(f'SELECT * FROM "{PEER_TABLE}" WHERE "id" = $1'))
    update_sql = run(conn.prepare(f'UPDATE "{PEER_TABLE}" SET "name" = $1 WHERE "id" = $2 RETURNING *'))
    key = [run(insert.fetchrow(*ROW))["id"]]

    async def creates():
        for _ in range(OPS):
            key[0] = (await insert.fetchrow(*ROW))["id"]

    async def reads():
        k = key[0]
        for _ in range(OPS):
            assert await select.fetchrow(k) is not None

    async def updates():
        k = key[0]
        for i in range(OPS):
            assert await update_sql.fetchrow("n%d" % (i & 7), k) is not None

    def done():
        run(conn.execute(f"DROP TABLE IF EXISTS {PEER_TABLE}"))
        run(conn.close())

    return {"create": lambda: run(creates()), "read": lambda: run(reads()), "update": lambda: run(updates())}, done


def ours_async_calls(ex, key, loop):
    data = {"name": ROW[0], "email": ROW[1]}

    async def creates():
        for _ in range(OPS):
            key[0] = (await ex.create_async("User", data))["id"]

    async def reads():
        k = key[0]
        for _ in range(OPS):
            assert await ex.read_async("User", k) is not None

    async def updates():
        k = key[0]
        for i in range(OPS):
            await ex.update_async("User", k, {"name": "n%d" % (i & 7)})

    run = loop.run_until_complete
    return {"create": lambda: run(creates()), "read": lambda: run(reads()), "update": lambda: run(updates())}


def pymysql_calls(url):
    import pymysql

    u = urlparse(url)
    conn = pymysql.connect(host=u.hostname, port=u.port or 3306, user=unquote(u.username or ""),
                           password=unquote(u.password or ""), database=u.path.lstrip("/"), autocommit=True)
    cur = conn.cursor()
    cur.execute(f"DROP TABLE IF EXISTS {PEER_TABLE}")
    cur.execute(f"CREATE TABLE {PEER_TABLE} (id BIGINT AUTO_INCREMENT PRIMARY KEY, name TEXT NOT NULL, "
                "email TEXT NOT NULL)")
    insert = f"INSERT INTO `{PEER_TABLE}` (`name`, `email`) VALUES (%s, %s)"
    select = f"SELECT * FROM `{PEER_TABLE}` WHERE `id` = %s"
    update_sql = f"UPDATE `{PEER_TABLE}` SET `name` = %s WHERE `id` = %s"

    def insert_one():
        cur.execute(insert, ROW)
        cur.execute(select, (cur.lastrowid,))
        return cur.fetchone()[0]

    key = [insert_one()]

    def create():
        for _ in range(OPS):
            key[0] = insert_one()

    def read():
        k = (key[0],)
        for _ in range(OPS):
            cur.execute(select, k)
            assert cur.fetchone() is not None

    def update():
        k = key[0]
        for i in range(OPS):
            cur.execute(update_sql, ("n%d" % (i & 7), k))
            cur.execute(select, (k,))
            assert cur.fetchone() is not None

    def done():
        cur.execute(f"DROP TABLE IF EXISTS {PEER_TABLE}")
        conn.close()

    return {"create": create, "read": read, "update": update}, done


def drop_ours(q, url):
    db = q.ZantoriaExpressSync(url, auto_migrate=False)
    db.execute_raw_blocking(f"DROP TABLE IF EXISTS {TABLE}")
    db.close()


def compare(q, label, url, peer_name, make_peer, make_async_peer=None):
    drop_ours(q, url)
    db = q.ZantoriaExpressSync(url)
    db.register_model(model(q, TABLE))
    mine, key = ours_calls(db, OPS)
    peer, done = make_peer()
    loop = asyncio.new_event_loop()
    ex = q.ZantoriaExpress(url)
    ex.register_model(model(q, TABLE))
    mine_async = ours_async_calls(ex, key, loop)
    async_peer, async_done = make_async_peer(loop) if make_async_peer else (None, None)
    try:
        for op in ("create", "read", "update"):
            ours_t, peer_t = bs.alternate(mine[op], peer[op], ROUNDS)
            print(f"{label}: {op}, {OPS} calls per round, {ROUNDS} alternating rounds")
            bs.compare_peers(f"ours: ZantoriaExpressSync.{op}", [t / OPS for t in ours_t],
                             {f"{peer_name} {op}": ([t / OPS for t in peer_t], 1.0, "time")}, fmt=fmt)
        for op in ("create", "read", "update"):
            sides = [mine_async[op], mine[op]] + ([async_peer[op]] if async_peer else [])
            times = [[t / OPS for t in side] for side in bs.alternate_all(sides, ROUNDS)]
            print(f"{label}: {op}, async, {OPS} calls per round awaited one after another, "
                  f"{ROUNDS} alternating rounds")
            peers = {f"ours: ZantoriaExpressSync.{op}": (times[1], 1.5 if op == "read" else None, "time")}
            if async_peer:
                peers[f"asyncpg prepared {op}"] = (times[2], 1.0, "time")
            bs.compare_peers(f"ours: ZantoriaExpress.{op}_async", times[0],
                             {k: v for k, v in peers.items() if v[1] is not None}, fmt=fmt)
            if peers[f"ours: ZantoriaExpressSync.{op}"][1] is None:
                bs.show(f"ours: ZantoriaExpressSync.{op}", times[1], 44, fmt)
                print(f"    time async / blocking: {statistics.median(times[0]) / statistics.median(times[1]):5.2f}x "
                      "(no goal)")
    finally:
        if async_done:
            async_done()
        done()
        ex.close()
        loop.close()
        db.close()
        drop_ours(q, url)


def main():
    from quorvel import _quorvel as q

    pg = bs.service_url("postgres")
    if not bs.section_wanted("postgres"):
        pass
    elif pg:
        plain = bs.without_tls(pg)
        compare(q, "PostgreSQL", plain, "psycopg 3 prepared", lambda: psycopg_calls(plain),
                lambda loop: asyncpg_calls(plain, loop))
    else:
        print("QUORVEL_TEST_POSTGRES_URL is not set: PostgreSQL rows left out", file=sys.stderr)
    my = bs.service_url("mysql")
    if not bs.section_wanted("mariadb"):
        pass
    elif my:
        compare(q, "MariaDB", my, "pymysql", lambda: pymysql_calls(my))
    else:
        print("QUORVEL_TEST_MYSQL_URL is not set: MariaDB rows left out", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
