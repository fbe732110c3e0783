"""ZantoriaExpress.bulk_create called from Python: 100,000 rows of a model
(id, name, email, score) handed over as dicts, returned as dicts, beside
the peers of bench_zantoria_bulk.py on the same rows:
  - SQLite (a file in a temporary folder): sqlite3 executemany in one
    transaction, goal ours >= 0.8x its rows per second;
  - PostgreSQL (QUORVEL_TEST_POSTGRES_URL, scripts/services.sh): ours in
    INSERTs under the 65,535-parameter cap inside one transaction, beside
      asyncpg copy_records_to_table    goal: ours >= 0.7x its rows per second
      SQLAlchemy 1.4 ORM add_all       goal: ours >= 5x
Every side starts from an empty table and gets its rows prebuilt. Each
side: median of its rounds, spread (min..max), ratio.

    PYTHONPATH=python /usr/bin/python3 bench/bench_zantoria_express_bulk_py.py
"""
import os
import sys
import tempfile

import bench_support as bs
import bench_zantoria_bulk as node_bench
from quorvel import _quorvel as q

ROUNDS = node_bench.ROUNDS
ROWS = node_bench.ROWS
TABLE = "qv_bench_express_bulk_py"


def bench_model():
    public = q.DataClassification.public()
    m = q.ModelDefinition("BenchRow", TABLE)
    m.field("id", q.FieldType.integer(), primary_key=True)
    m.field("name", q.FieldType.text(), classification=public)
    m.field("email", q.FieldType.text(), classification=public)
    m.field("score", q.FieldType.integer(), nullable=True, classification=public)
    return m


def ours(url):
    ex = q.ZantoriaExpress(url)
    ex.register_model(bench_model())
    items = [{"name": n, "email": e, "score": s} for n, e, s in node_bench.rows()]
    everything = [q.FilterCondition.gt("id", 0)]
    times = []
    for _ in range(ROUNDS):
        ex.bulk_delete("BenchRow", everything)
        out = []
        times.append(bs.timed(lambda: out.append(ex.bulk_create("BenchRow", items))))
        if len(out[0]) != ROWS:
            raise SystemExit(f"bulk_create returned {len(out[0])} rows, not {ROWS}")
    ex.close()
    return times


def compare(title, mine, peers):
    print(title)
    bs.compare_peers("ours", mine, {name: (samples, goal, "rate") for name, (samples, goal) in peers.items()},
                     lambda seconds: f"{ROWS / seconds:10.0f} rows/s")


def main():
    url = bs.service_url("postgres")
    with tempfile.TemporaryDirectory() as tmp:
        compare(f"SQLite: bulk_create of {ROWS} rows, {ROUNDS} rounds each", ours(f"sqlite://{tmp}/ours.db"),
                {"sqlite3 executemany": (node_bench.sqlite3_peer(os.path.join(tmp, "peer.db")), 0.8)})
    if url:
        compare(f"PostgreSQL: bulk_create of {ROWS} rows, {ROUNDS} rounds each", ours(bs.without_tls(url)),
                {"asyncpg copy_records_to_table": (node_bench.asyncpg_peer(url), 0.7),
                 "SQLAlchemy 1.4 ORM add_all": (node_bench.sqlalchemy_peer(url), 5)})
    else:
        print("QUORVEL_TEST_POSTGRES_URL is not set: PostgreSQL rows left out", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
