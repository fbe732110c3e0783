"""ZantoriaExpressSync on a SQLite file: create, read by key and update by
key, 5,000 calls a round from one Python thread, beside stdlib sqlite3 on a
file of its own with the same settings (WAL, synchronous NORMAL) and the
same statements answering with their row (INSERT ... RETURNING *, SELECT by
id, UPDATE ... RETURNING *); rounds alternate between the two sides.
Goal: ours at most 1.3x its time per call for each.

Then ZantoriaExpress.read_async (awaited one after another on one event
loop) beside ZantoriaExpressSync.read on the same file; goal: at most 1.5x.

Each line: median of the rounds, spread (min..max), the ratio.

    PYTHONPATH=python /usr/bin/python3 bench/bench_zantoria_sqlite_calls_py.py
"""
import asyncio
import os
import sqlite3
import sys
import tempfile

import bench_support as bs

ROUNDS = bs.rounds(7)
OPS = 5_000
TABLE = "qv_bench_sqlite_calls"
ROW = ("user", "user@example.com")


def fmt(seconds):
    return f"{seconds * 1e6:9.1f} us/op"


def model(q, table=TABLE):
    m = q.ModelDefinition("User", table)
    m.field("id", q.FieldType.integer(), primary_key=True)
    for name in ("name", "email"):
        m.field(name, q.FieldType.text(), classification=q.DataClassification.public())
    return m


def ours_calls(db, ops=OPS):
    data = {"name": ROW[0], "email": ROW[1]}
    key = [db.create("User", data)["id"]]

    def create():
        for _ in range(ops):
            key[0] = db.create("User", data)["id"]

    def read():
        k = key[0]
        for _ in range(ops):
            assert db.read("User", k) is not None

    def update():
        k = key[0]
        for i in range(ops):
            db.update("User", k, {"name": "n%d" % (i & 7)})

    return {"create": create, "read": read, "update": update}, key


def peer_calls(path):
    conn = sqlite3.connect(path, isolation_level=None)
    for p in bs.SQLITE_PRAGMAS:
        conn.execute(p)
    conn.execute(f"CREATE TABLE {TABLE} (id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT NOT NULL)")
    insert = f'INSERT INTO "{TABLE}" ("name", "email") VALUES (?, ?) RETURNING *'
    select = f'SELECT * FROM "{TABLE}" WHERE "id" = ?'
    update_sql = f'UPDATE "{TABLE}" SET "name" = ? WHERE "id" = ? RETURNING *'
    key = [conn.execute(insert, ROW).fetchone()[0]]

    def create():
        for _ in range(OPS):
            key[0] = conn.execute(insert, ROW).fetchone()[0]

    def read():
        k = (key[0],)
        for _ in range(OPS):
            assert conn.execute(select, k).fetchone() is not None

    def update():
        k = key[0]
        for i in range(OPS):
            assert conn.execute(update_sql, ("n%d" % (i & 7), k)).fetchone() is not None

    return {"create": create, "read": read, "update": update}, conn


def main():
    from quorvel import _quorvel as q

    with tempfile.TemporaryDirectory() as tmp:
        url = "sqlite://" + os.path.join(tmp, "ours.db")
        db = q.ZantoriaExpressSync(url)
        db.register_model(model(q))
        mine, key = ours_calls(db)
        peer, conn = peer_calls(os.path.join(tmp, "peer.db"))
        sync_read = []
        for op in ("create", "read", "update"):
            ours_t, peer_t = bs.alternate(mine[op], peer[op], ROUNDS)
            ours_t = [t / OPS for t in ours_t]
            peer_t = [t / OPS for t in peer_t]
            if op == "read":
                sync_read = ours_t
            print(f"SQLite file: {op}, {OPS} calls per round, {ROUNDS} alternating rounds")
            bs.compare_peers(f"ours: ZantoriaExpressSync.{op}", ours_t,
                             {f"sqlite3 {op} (RETURNING)": (peer_t, 1.3, "time")}, fmt=fmt)
        conn.close()
        db.close()

        ex = q.ZantoriaExpress(url)
        ex.register_model(model(q))
        k = key[0]
        sync = q.ZantoriaExpressSync(url)
        sync.register_model(model(q))

        async def reads():
            for _ in range(OPS):
                assert await ex.read_async("User", k) is not None

        loop = asyncio.new_event_loop()

        def async_round():
            loop.run_until_complete(reads())

        def sync_round():
            for _ in range(OPS):
                assert sync.read("User", k) is not None

        async_t, sync_t = bs.alternate(async_round, sync_round, ROUNDS)
        loop.close()
        print(f"SQLite file: read, async against blocking, {OPS} calls per round, {ROUNDS} alternating rounds")
        bs.compare_peers("ours: ZantoriaExpress.read_async", [t / OPS for t in async_t],
                         {"ours: ZantoriaExpressSync.read": ([t / OPS for t in sync_t], 1.5, "time")}, fmt=fmt)
        ex.close()
        sync.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
