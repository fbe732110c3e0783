"""The express object's list and update on PostgreSQL
(QUORVEL_TEST_POSTGRES_URL, scripts/services.sh), beside peers doing the same
work over the same kind of table (id, name, email, age):

  list of a 10,000-row table, every row as a record:
    - psycopg 3 with dict_row: one SELECT of the four columns with LIMIT and
      OFFSET bound, fetchall(); goal: ours at most 1.5x its time;
    - SQLAlchemy 1.4 Core (psycopg2): select(table), .mappings().all();
      goal: ours at least 2x faster;
  update of one row by key:
    - Django 3.2: the row's model object changed and save()d (one UPDATE of
      every column); goal: ours at least 3x its operations per second;
    - for reference, psycopg sending ours's two statements (UPDATE, then the
      SELECT by key), prepared: what the two round trips cost here.

Ours is the whole operation: for list the frame, the SELECT on the read pool,
decoding and masking; for update the frame, the UPDATE, the cache
invalidation and the row read back by key (two statements; Django's save()
sends one and reads nothing back). Each side runs in autocommit, over several
rounds: median, spread (min..max) and the ratio.

    BUILD_DIR=build /usr/bin/python3 bench/bench_zantoria_list_update.py
"""
import sys

import bench_support as bs

ROUNDS = bs.rounds(5)
ROWS = 10_000
LISTS = 20
UPDATES = 5_000
NO_LIMIT = 9223372036854775807


def plain(url):
    return url + ("&" if "?" in url else "?") + "sslmode=disable"


def ours(env):
    times = {}
    for b in bs.gbench("bench_zantoria_list_update", ROUNDS, env=env, skip_errors=True):
        times.setdefault(b["run_name"].split("/")[0], []).append(bs.seconds(b))
    return times


def fill(cur, table):
    cur.execute(f"DROP TABLE IF EXISTS {table}")
    cur.execute(f"CREATE TABLE {table} (id BIGSERIAL PRIMARY KEY, name TEXT NOT NULL, email TEXT NOT NULL,"
                " age BIGINT NOT NULL)")
    cur.execute(f"INSERT INTO {table} (name, email, age) SELECT 'user' || g, 'user' || g || '@example.com', mod(g, 90)"
                f" FROM generate_series(1, {ROWS}) g")


def psycopg_list(url):
    import psycopg
    from psycopg.rows import dict_row

    table = "qv_bench_list_psycopg"
    with psycopg.connect(plain(url), autocommit=True, row_factory=dict_row) as conn:
        fill(conn.cursor(), table)
        sql = f'SELECT "id", "name", "email", "age" FROM "{table}" LIMIT %s OFFSET %s'

        def round_():
            for _ in range(LISTS):
                assert len(conn.execute(sql, (NO_LIMIT, 0)).fetchall()) == ROWS

        return [t / LISTS for t in bs.sample(round_, ROUNDS)]


def sqlalchemy_list(url):
    import sqlalchemy as sa

    table_name = "qv_bench_list_sqlalchemy"
    engine = sa.create_engine(plain(url).replace("postgres://", "postgresql+psycopg2://", 1))
    with engine.connect() as conn:
        conn.exec_driver_sql(f"DROP TABLE IF EXISTS {table_name}")
        conn.exec_driver_sql(f"CREATE TABLE {table_name} (id BIGSERIAL PRIMARY KEY, name TEXT NOT NULL,"
                             " email TEXT NOT NULL, age BIGINT NOT NULL)")
        conn.exec_driver_sql(f"INSERT INTO {table_name} (name, email, age) SELECT 'user' || g,"
                             f" 'user' || g || '@example.com', mod(g, 90) FROM generate_series(1, {ROWS}) g")
        table = sa.Table(table_name, sa.MetaData(), sa.Column("id", sa.BigInteger, primary_key=True),
                         sa.Column("name", sa.Text), sa.Column("email", sa.Text), sa.Column("age", sa.BigInteger))
        stmt = sa.select(table).limit(NO_LIMIT).offset(0)

        def round_():
            for _ in range(LISTS):
                assert len(conn.execute(stmt).mappings().all()) == ROWS

        result = [t / LISTS for t in bs.sample(round_, ROUNDS)]
    engine.dispose()
    return result


def django_update(url):
    bs.configure_django_postgres(url)
    from django.db import connection, models

    class DjItem(models.Model):
        name = models.TextField()
        email = models.TextField()
        age = models.BigIntegerField()

        class Meta:
            app_label = "qvbench"
            db_table = "qv_bench_update_dj"

    with connection.cursor() as c:
        fill(c, "qv_bench_update_dj")
    items = list(DjItem.objects.order_by("id")[:ROWS])
    counter = [0]

    def round_():
        for _ in range(UPDATES):
            n = counter[0]
            counter[0] += 1
            item = items[n % ROWS]
            item.name = f"renamed{n}"
            item.save()

    return [t / UPDATES for t in bs.sample(round_, ROUNDS)]


def psycopg_update_select(url):
    """The two statements ours sends, with nothing around them: what two
    round trips cost on this machine (for reference; no goal)."""
    import psycopg

    table = "qv_bench_update_psycopg"
    with psycopg.connect(plain(url), autocommit=True) as conn:
        fill(conn.cursor(), table)
        update = f'UPDATE "{table}" SET "name" = %s WHERE "id" = %s'
        select = f'SELECT "id", "name", "email", "age" FROM "{table}" WHERE "id" = %s'
        counter = [0]

        def round_():
            for _ in range(UPDATES):
                n = counter[0]
                counter[0] += 1
                key = n % ROWS + 1
                conn.execute(update, (f"renamed{n}", key), prepare=True)
                assert conn.execute(select, (key,), prepare=True).fetchone() is not None

        return [t / UPDATES for t in bs.sample(round_, ROUNDS)]


def fmt(seconds):
    return f"{seconds * 1e6:10.1f} us/op"


def compare(title, mine, peers):
    print(title)
    m = bs.show("ours", mine, 44, fmt)
    for label, (samples, goal, kind) in peers.items():
        p = bs.show(label, samples, 44, fmt)
        if kind == "time":
            print(f"    time ours / {label}: {m / p:5.2f}x (goal <= {goal}x: {bs.verdict(m / p <= goal, missed='MISSED')})")
        elif kind == "reference":
            print(f"    time ours / {label}: {m / p:5.2f}x (reference, no goal)")
        elif kind == "faster":
            print(f"    time {label} / ours: {p / m:5.2f}x (goal >= {goal}x: {bs.verdict(p / m >= goal, missed='MISSED')})")
        else:
            print(f"    ops/s ours / {label}: {p / m:5.2f}x (goal >= {goal}x: {bs.verdict(p / m >= goal, missed='MISSED')})")


def main():
    url = bs.service_url("postgres")
    if not url:
        print("QUORVEL_TEST_POSTGRES_URL is not set: nothing to measure", file=sys.stderr)
        return 0
    mine = ours({"QUORVEL_TEST_POSTGRES_URL": plain(url)})
    if "BM_ListPostgres" in mine:
        compare(f"PostgreSQL: list of {ROWS} rows, {LISTS} calls per round, {ROUNDS} rounds each",
                mine["BM_ListPostgres"],
                {"psycopg dict_row fetchall": (psycopg_list(url), 1.5, "time"),
                 "SQLAlchemy 1.4 Core mappings().all()": (sqlalchemy_list(url), 2, "faster")})
    if "BM_UpdatePostgres" in mine:
        compare(f"PostgreSQL: update one row by key, {UPDATES} calls per round, {ROUNDS} rounds each",
                mine["BM_UpdatePostgres"],
                {"Django 3.2 save()": (django_update(url), 3, "rate"),
                 "psycopg UPDATE + SELECT by key, prepared": (psycopg_update_select(url), None, "reference")})
    return 0


if __name__ == "__main__":
    sys.exit(main())
