"""The express object's bulk_create of 100,000 rows (one INSERT while the
rows' parameters fit one statement, else several in one transaction; every
stored row returned as a record) and bulk_upsert of 1,000 records (one
transaction, one guarded upsert per record; every record updates), beside:
  - SQLite (a file in a temporary folder, WAL and synchronous=NORMAL on
    every side): sqlite3 executemany in one transaction, goal ours >= 0.8x
    its rows per second;
  - PostgreSQL (QUORVEL_TEST_POSTGRES_URL, scripts/services.sh):
      asyncpg copy_records_to_table    goal: ours >= 0.7x its rows per second
      SQLAlchemy 1.4 ORM add_all       goal: ours >= 5x
      SQLAlchemy 1.4 insert().values(1,000 rows).on_conflict_do_update() in
      one transaction, against bulk_upsert; goal: ours >= 1x.
The bulk-create peers are those of bench_zantoria_bulk.py (the generated
node's bench), on the same rows. Every side starts from an empty table (the
upserts from a filled one) and gets its rows prebuilt. Each side: median of
its rounds, spread (min..max), ratio.

    BUILD_DIR=build /usr/bin/python3 bench/bench_zantoria_express_bulk.py
"""
import os
import sys
import tempfile
from urllib.parse import urlparse

import bench_support as bs
import bench_zantoria_bulk as node_bench

ROUNDS = node_bench.ROUNDS
ROWS = node_bench.ROWS
UPSERTS = 1000


def ours(env):
    return bs.by_run(bs.gbench("bench_zantoria_express_bulk", ROUNDS, env=env, skip_errors=True), base=True)


def sqlalchemy_upsert_peer(url):
    from sqlalchemy import BigInteger, Column, MetaData, Table, Text, create_engine
    from sqlalchemy.dialects.postgresql import insert

    u = urlparse(url)
    engine = create_engine(f"postgresql+psycopg2://{u.netloc}{u.path}?sslmode=disable")
    meta = MetaData()
    table = Table("qv_bench_express_upsert_sa", meta, Column("id", BigInteger, primary_key=True),
                  Column("name", Text), Column("qty", BigInteger))
    meta.drop_all(engine)
    meta.create_all(engine)
    rows = [{"id": i, "name": "item", "qty": i} for i in range(1, UPSERTS + 1)]

    def run():
        with engine.begin() as conn:
            stmt = insert(table).values(rows)
            conn.execute(stmt.on_conflict_do_update(index_elements=[table.c.id],
                                                    set_={"name": stmt.excluded.name, "qty": stmt.excluded.qty}))

    run()  # every measured round updates, as ours does
    times = bs.sample(run, ROUNDS)
    engine.dispose()
    return times


def rows_per_second(count):
    return lambda seconds: f"{count / seconds:10.0f} rows/s"


def compare(title, mine, count, peers):
    print(title)
    if mine is None:
        print("  ours missing")
        return
    bs.compare_peers("ours", mine, {name: (samples, goal, "rate") for name, (samples, goal) in peers.items()},
                     rows_per_second(count))


def main():
    url = bs.service_url("postgres")
    with tempfile.TemporaryDirectory() as tmp:
        mine = ours(bs.database_env(os.path.join(tmp, "ours.db"), url))
        compare(f"SQLite: bulk_create of {ROWS} rows, {ROUNDS} rounds each", mine.get("BM_ExpressBulkCreateSqlite"),
                ROWS, {"sqlite3 executemany": (node_bench.sqlite3_peer(os.path.join(tmp, "peer.db")), 0.8)})
        if url:
            compare(f"PostgreSQL: bulk_create of {ROWS} rows, {ROUNDS} rounds each",
                    mine.get("BM_ExpressBulkCreatePostgres"), ROWS,
                    {"asyncpg copy_records_to_table": (node_bench.asyncpg_peer(url), 0.7),
                     "SQLAlchemy 1.4 ORM add_all": (node_bench.sqlalchemy_peer(url), 5)})
            compare(f"PostgreSQL: bulk_upsert of {UPSERTS} records, {ROUNDS} rounds each",
                    mine.get("BM_ExpressBulkUpsertPostgres"), UPSERTS,
                    {"SQLAlchemy 1.4 on_conflict_do_update": (sqlalchemy_upsert_peer(url), 1)})
    return 0


if __name__ == "__main__":
    sys.exit(main())
