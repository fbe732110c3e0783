"""DataFabricEngine create (the row inserted and read back by its new key)
and read by primary key on PostgreSQL (QUORVEL_TEST_POSTGRES_URL,
scripts/services.sh), 10,000 calls per round from one Python thread, on a
model of public fields, beside two ORMs doing the same work:

  - SQLAlchemy 1.4 ORM: a Session per call, add + commit (the new key read
    back, as ours reads the row back) / Session.get by key;
  - Django 3.2 ORM: objects.create + objects.get(pk=...) / objects.get.

Goal: ours at least 2x the operations per second of each. Each side runs
several rounds: median, spread (min..max) and the ratio. The peers are
those of the CRUD and blocking express benchmarks.

    PYTHONPATH=python:bench /usr/bin/python3 bench/bench_zantoria_fabric_py.py
"""
import sys

import bench_support as bs
import bench_zantoria_crud as crud
import bench_zantoria_express_py as express_py
import bench_zantoria_express_sync as peers

TABLE = "qv_bench_fabric_users"


def fabric_side(url):
    from quorvel import _quorvel as q

    return express_py.create_and_read(q.DataFabricEngine(url), TABLE)


def drop_table(url):
    import psycopg

    with psycopg.connect(url, autocommit=True) as conn:
        conn.execute(f"DROP TABLE IF EXISTS {TABLE}")


def main():
    url = bs.service_url("postgres")
    if not url:
        print("QUORVEL_TEST_POSTGRES_URL is not set (scripts/services.sh)", file=sys.stderr)
        return 1
    plain = bs.without_tls(url)
    drop_table(plain)
    create, read = fabric_side(plain)
    drop_table(plain)
    sc, sr = crud.sqlalchemy_peer(bs.sqlalchemy_postgres(url))
    dc, dr = peers.django_peer(url)
    for op, mine, against in [
        ("create", create, {"SQLAlchemy 1.4 add + commit": (sc, 2, "rate"), "Django 3.2 create + get": (dc, 2, "rate")}),
        ("read", read, {"SQLAlchemy 1.4 Session.get": (sr, 2, "rate"), "Django 3.2 get": (dr, 2, "rate")}),
    ]:
        print(f"PostgreSQL: {op}, {peers.OPS} calls per round, {peers.ROUNDS} rounds each")
        bs.compare_peers(f"ours: DataFabricEngine.{op}", mine, against, fmt=peers.fmt)
    return 0


if __name__ == "__main__":
    sys.exit(main())
