"""The express object's count_by over 1,000,000 rows (fifty groups) and its
single upserts, on PostgreSQL (QUORVEL_TEST_POSTGRES_URL, scripts/services.sh),
beside:

  count_by, 20 calls per round:
    - psycopg 3 running the same SQL with dict rows; goal: ours at most
      1.2x its time per call;
    - the SQLAlchemy 1.4 ORM's query(category, count).group_by(category);
      goal: ours at least 2x faster;
  upsert, 10,000 calls per round over 1,000 keys (after the first pass every
  call updates):
    - SQLAlchemy 1.4 insert().on_conflict_do_update() and the row selected
      by its key, in autocommit, as ours reads it back; goal: ours at least
      as fast (1x).

Ours runs bench_zantoria_aggregate (Google Benchmark), which fills its table
with generate_series; the peers read a table of their own filled the same
way. The rounds alternate (one of ours, then one of each peer), so the load
of a shared machine falls on every side alike. Each side: median of its
rounds, spread (min..max), ratio.

    BUILD_DIR=build /usr/bin/python3 bench/bench_zantoria_aggregate.py
"""
import sys
from urllib.parse import urlparse

import bench_support as bs

ROUNDS = bs.rounds(5)
COUNT_CALLS = 20
UPSERTS = 10_000
KEYS = 1000
ORDERS = "qv_bench_agg_peer_orders"
ITEMS = "qv_bench_agg_peer_items"
COUNT_SQL = f'SELECT "category", COUNT(*) as "count" FROM "{ORDERS}" GROUP BY "category"'


def plain(url):
    return url + ("&" if "?" in url else "?") + "sslmode=disable"


def ours_round(env, times):
    for b in bs.gbench("bench_zantoria_aggregate", 1, env=env, skip_errors=True):
        times.setdefault(b["run_name"].split("/")[0], []).append(bs.seconds(b))


def fill(url):
    import psycopg

    with psycopg.connect(plain(url), autocommit=True) as conn:
        conn.execute(f"DROP TABLE IF EXISTS {ORDERS}")
        conn.execute(f"DROP TABLE IF EXISTS {ITEMS}")
        conn.execute(f"CREATE TABLE {ORDERS} (id BIGSERIAL PRIMARY KEY, category TEXT NOT NULL, qty BIGINT NOT NULL)")
        conn.execute(f"INSERT INTO {ORDERS} (category, qty) SELECT 'cat' || (g % 50), g % 7 "
                     f"FROM generate_series(1, 1000000) g")
        conn.execute(f"ANALYZE {ORDERS}")
        conn.execute(f"CREATE TABLE {ITEMS} (id BIGINT PRIMARY KEY, name TEXT NOT NULL, qty BIGINT NOT NULL)")


def psycopg_count(url):
    """The connection and one timed round of COUNT_CALLS calls."""
    import psycopg
    from psycopg.rows import dict_row

    conn = psycopg.connect(plain(url), autocommit=True, row_factory=dict_row)

    def round_():
        for _ in range(COUNT_CALLS):
            assert len(conn.execute(COUNT_SQL).fetchall()) == 50

    return conn, round_


def sqlalchemy_peers(url):
    from sqlalchemy import BigInteger, Column, Text, create_engine, func, select
    from sqlalchemy.dialects.postgresql import insert
    from sqlalchemy.orm import Session, declarative_base

    base = declarative_base()

    class Order(base):
        __tablename__ = ORDERS
        id = Column(BigInteger, primary_key=True)
        category = Column(Text, nullable=False)
        qty = Column(BigInteger, nullable=False)

    class Item(base):
        __tablename__ = ITEMS
        id = Column(BigInteger, primary_key=True)
        name = Column(Text, nullable=False)
        qty = Column(BigInteger, nullable=False)

    u = urlparse(url)
    engine = create_engine(f"postgresql+psycopg2://{u.netloc}{u.path}?sslmode=disable")

    def count_round():
        for _ in range(COUNT_CALLS):
            with Session(engine) as s:
                rows = s.query(Order.category, func.count(Order.id)).group_by(Order.category).all()
                assert len(rows) == 50

    table = Item.__table__
    conn = engine.connect().execution_options(isolation_level="AUTOCOMMIT")

    def upsert_round():
        for i in range(1, UPSERTS + 1):
            key = i % KEYS + 1
            stmt = insert(table).values(id=key, name="item", qty=i)
            stmt = stmt.on_conflict_do_update(index_elements=[table.c.id],
                                              set_={"name": stmt.excluded.name, "qty": stmt.excluded.qty})
            conn.execute(stmt)
            assert conn.execute(select(table).where(table.c.id == key)).first() is not None

    def close():
        conn.close()
        engine.dispose()

    return count_round, upsert_round, close


def fmt(seconds):
    return f"{seconds * 1e3:9.2f} ms" if seconds >= 1e-3 else f"{seconds * 1e6:9.1f} us"


def compare(title, mine, peers):
    print(title)
    m = bs.show("ours", mine, 46, fmt)
    for label, (samples, goal, kind) in peers.items():
        p = bs.show(label, samples, 46, fmt)
        if kind == "at most":
            print(f"    time ours / {label}: {m / p:5.2f}x (goal <= {goal}x: {bs.verdict(m / p <= goal, missed='MISSED')})")
        else:
            print(f"    speed ours / {label}: {p / m:5.2f}x (goal >= {goal}x: {bs.verdict(p / m >= goal, missed='MISSED')})")


def main():
    url = bs.service_url("postgres")
    if not url:
        print("QUORVEL_TEST_POSTGRES_URL is not set: nothing to measure", file=sys.stderr)
        return 1
    fill(url)
    psy_conn, psy_round = psycopg_count(url)
    sa_count_round, sa_upsert_round, sa_close = sqlalchemy_peers(url)
    mine, psy, sa_counts, sa_upserts = {}, [], [], []
    for _ in range(ROUNDS):
        ours_round({"QUORVEL_TEST_POSTGRES_URL": plain(url)}, mine)
        psy.append(bs.timed(psy_round) / COUNT_CALLS)
        sa_counts.append(bs.timed(sa_count_round) / COUNT_CALLS)
        sa_upserts.append(bs.timed(sa_upsert_round) / UPSERTS)
    psy_conn.close()
    sa_close()
    if "BM_CountByPostgres" in mine:
        compare(f"PostgreSQL count_by over 1,000,000 rows, {COUNT_CALLS} calls per round, {ROUNDS} rounds",
                mine["BM_CountByPostgres"],
                {"psycopg 3, same SQL, dict rows": (psy, 1.2, "at most"),
                 "SQLAlchemy 1.4 ORM group_by": (sa_counts, 2, "at least")})
    if "BM_UpsertPostgres" in mine:
        compare(f"PostgreSQL single upsert (and the row back), {UPSERTS} calls per round, {ROUNDS} rounds",
                mine["BM_UpsertPostgres"],
                {"SQLAlchemy 1.4 on_conflict_do_update + select": (sa_upserts, 1, "at least")})
    return 0


if __name__ == "__main__":
    sys.exit(main())
