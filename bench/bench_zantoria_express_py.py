"""The Python ZantoriaExpress methods create (one INSERT that returns the
stored row) and read by primary key, 10,000 calls per round from one
Python thread, on a model of public fields, beside peers:

  PostgreSQL (QUORVEL_TEST_POSTGRES_URL, scripts/services.sh):
    - asyncpg, prepared statements with the same SQL (INSERT, SELECT
      lastval(), SELECT by id / SELECT by id) on one connection;
      goal: ours at most 1.3x its time per call;
    - Django 3.2 ORM: objects.create + objects.get(pk=...) / objects.get;
      goal: ours at least 3x its operations per second;
  SQLite (a file in a temporary folder, WAL and synchronous NORMAL each side):
    - stdlib sqlite3: INSERT, SELECT last_insert_rowid(), SELECT by id /
      SELECT by id; goal: ours at most 1.5x its time per call.

Each side is measured over several rounds: median, spread (min..max) and
the ratio. The Django and sqlite3 peers are those of the blocking express
benchmark, run with the same calls per round.

    PYTHONPATH=python /usr/bin/python3 bench/bench_zantoria_express_py.py
"""
import asyncio
import os
import sys
import tempfile

import bench_support as bs
import bench_zantoria_express_sync as peers

ROUNDS = peers.ROUNDS
OPS = peers.OPS
TABLE = "qv_bench_py_users"


def create_and_read(db, table=TABLE):
    """Per-call times of `db.create` and `db.read` by key (a ZantoriaExpress
    or any object with the same two methods and register_model) on a
    model of public fields in `table`."""
    from quorvel import _quorvel as q

    m = q.ModelDefinition("User", table)
    m.field("id", q.FieldType.integer(), primary_key=True)
    for name in ("name", "email"):
        m.field(name, q.FieldType.text(), classification=q.DataClassification.public())
    db.register_model(m)
    data = {"name": peers.ROW[0], "email": peers.ROW[1]}
    key = [None]

    def create():
        for _ in range(OPS):
            key[0] = db.create("User", data)["id"]

    def read():
        for _ in range(OPS):
            assert db.read("User", key[0]) is not None

    return peers.per_op(create), peers.per_op(read)


def express_side(url, cls="ZantoriaExpress"):
    """create and read per call of the express class `cls` (ZantoriaExpress
    or ZantoriaExpressSync, which answer alike)."""
    from quorvel import _quorvel as q

    ex = getattr(q, cls)(url)
    out = create_and_read(ex)
    ex.close()
    return out


def drop_pg_table(url):
    import asyncpg

    async def drop():
        conn = await asyncpg.connect(url, ssl=False)
        await conn.execute(f"DROP TABLE IF EXISTS {TABLE}")
        await conn.close()

    asyncio.run(drop())


def asyncpg_peer(url):
    import asyncpg

    async def main():
        conn = await asyncpg.connect(url, ssl=False)
        await conn.execute(f"DROP TABLE IF EXISTS {peers.TABLE}")
        await conn.execute(
            f"CREATE TABLE {peers.TABLE} (id BIGSERIAL PRIMARY KEY, name TEXT NOT NULL, email TEXT NOT NULL)")
        insert = await conn.prepare(f'INSERT INTO "{peers.TABLE}" ("name", "email") VALUES ($1, $2)')
        last = await conn.prepare("SELECT lastval()")
        select = await conn.prepare(f'SELECT * FROM "{peers.TABLE}" WHERE "id" = $1')
        key = [None]

        async def create():
            for _ in range(OPS):
                await insert.fetch(*peers.ROW)
                key[0] = await last.fetchval()
                assert await select.fetchrow(key[0]) is not None

        async def read():
            for _ in range(OPS):
                assert await select.fetchrow(key[0]) is not None

        c = await bs.sample_async(create, ROUNDS)
        r = await bs.sample_async(read, ROUNDS)
        await conn.execute(f"DROP TABLE IF EXISTS {peers.TABLE}")
        await conn.close()
        return [t / OPS for t in c], [t / OPS for t in r]

    return asyncio.run(main())


def compare(db, op, mine, against, cls="ZantoriaExpress"):
    print(f"{db}: {op}, {OPS} calls per round, {ROUNDS} rounds each")
    bs.compare_peers(f"ours: {cls}.{op}", mine, against, fmt=peers.fmt)


def main():
    url = bs.service_url("postgres")
    with tempfile.TemporaryDirectory() as tmp:
        create, read = express_side("sqlite://" + os.path.join(tmp, "ours.db"))
        pc, pr = peers.sqlite3_peer(os.path.join(tmp, "peer.db"))
        compare("SQLite", "create", create, {"sqlite3 INSERT + lastid + SELECT": (pc, 1.5, "time")})
        compare("SQLite", "read", read, {"sqlite3 SELECT by id": (pr, 1.5, "time")})
    if not url:
        print("QUORVEL_TEST_POSTGRES_URL is not set: PostgreSQL rows left out", file=sys.stderr)
        return 0
    plain = bs.without_tls(url)
    drop_pg_table(plain)
    create, read = express_side(plain)
    drop_pg_table(plain)
    ac, ar = asyncpg_peer(plain)
    dc, dr = peers.django_peer(url)
    compare("PostgreSQL", "create", create,
                  {"asyncpg prepared INSERT + lastval + SELECT": (ac, 1.3, "time"),
                   "Django 3.2 create + get": (dc, 3, "rate")})
    compare("PostgreSQL", "read", read,
                  {"asyncpg prepared SELECT by id": (ar, 1.3, "time"), "Django 3.2 get": (dr, 3, "rate")})
    return 0


if __name__ == "__main__":
    sys.exit(main())
