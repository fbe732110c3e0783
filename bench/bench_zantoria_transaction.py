"""10,000 single-row inserts in one transaction on PostgreSQL beside psycopg
and Django 3.2's atomic().

Runs $BUILD_DIR/bench/bench_zantoria_transaction (Google Benchmark, one
transaction per repetition) and, in the same run, on the same table
(emptied before every round, its row count checked after):
  - ZantoriaTransaction::insert (the INSERT built from a model and a record)
    beside psycopg 3 executing one INSERT per row inside
    `conn.transaction()` (goal: at least as fast, 1x) and Django 3.2's
    `transaction.atomic()` around `Model.objects.create` (goal: at least 3x
    as fast);
  - ZantoriaTransaction::execute_raw_params with the INSERT text, psycopg2
    one execute per row and psycopg 3 `executemany` (which pipelines the
    statements) are printed beside them, and the floor: the same statement
    through the SQL layer's connection on the calling thread, so that the
    cost of handing each statement to a worker thread and back shows.
Several rounds, each side once per round in turn (the machine's drift falls
on all alike): median, spread (min..max), and the speed-up peer time / ours
(above 1 is faster). Django is configured in this process
(settings.configure) against the same server. Needs
QUORVEL_TEST_POSTGRES_URL (scripts/services.sh).

    BUILD_DIR=build /usr/bin/python3 bench/bench_zantoria_transaction.py
"""
import sys
from urllib.parse import unquote, urlsplit

import bench_support as bs

ROUNDS = bs.rounds(5)
ROWS = 10_000
TABLE = "qv_bench_tx"
INSERT = f"INSERT INTO {TABLE} (id, name, qty) VALUES (%s, %s, %s)"


def plain(url):
    return url + ("&" if "?" in url else "?") + "sslmode=disable"


def records():
    return [(i, f"item-{i}", i % 97) for i in range(1, ROWS + 1)]


def ensure_table(url):
    import psycopg

    with psycopg.connect(plain(url), autocommit=True) as conn:
        conn.execute(f"CREATE TABLE IF NOT EXISTS {TABLE} (id int8 PRIMARY KEY, name text NOT NULL, qty int8 NOT NULL)")


class Table:
    """Empties the table before a round and checks its rows after."""

    def __init__(self, url):
        import psycopg

        self.conn = psycopg.connect(plain(url), autocommit=True)

    def empty(self):
        self.conn.execute(f"TRUNCATE {TABLE}")

    def check(self):
        n = self.conn.execute(f"SELECT COUNT(*) FROM {TABLE}").fetchone()[0]
        if n != ROWS:
            raise SystemExit(f"{n} rows after commit, {ROWS} expected")


def timed_round(table, insert_all):
    table.empty()
    seconds = bs.timed(insert_all)
    table.check()
    return seconds


def ours_round(url):
    """One repetition of each of our benchmarks: {name: seconds}."""
    records = bs.gbench("bench_zantoria_transaction", 1, env={"QUORVEL_TEST_POSTGRES_URL": plain(url)})
    return {name: times[0] for name, times in bs.by_run(records, base=True).items()}


def psycopg3_sides(url):
    import psycopg

    rows = records()
    conn = psycopg.connect(plain(url))

    def one_by_one():
        with conn.transaction():
            cur = conn.cursor()
            for r in rows:
                cur.execute(INSERT, r)

    def many():
        with conn.transaction():
            conn.cursor().executemany(INSERT, rows)

    return conn, one_by_one, many


def psycopg2_side(url):
    import psycopg2

    rows = records()
    conn = psycopg2.connect(plain(url))

    def one_by_one():
        with conn:
            with conn.cursor() as cur:
                for r in rows:
                    cur.execute(INSERT, r)

    return conn, one_by_one


def django_side(url):
    import django
    from django.conf import settings

    parts = urlsplit(url)
    settings.configure(
        DATABASES={"default": {
            "ENGINE": "django.db.backends.postgresql",
            "NAME": parts.path.lstrip("/"),
            "USER": unquote(parts.username or ""),
            "PASSWORD": unquote(parts.password or ""),
            "HOST": parts.hostname,
            "PORT": str(parts.port or 5432),
            "OPTIONS": {"sslmode": "disable"},
        }},
        INSTALLED_APPS=[],
        USE_TZ=True,
    )
    django.setup()
    from django.db import connection, models, transaction

    class BenchItem(models.Model):
        id = models.BigIntegerField(primary_key=True)
        name = models.TextField()
        qty = models.BigIntegerField()

        class Meta:
            app_label = "qv_bench"
            db_table = TABLE
            managed = False

    rows = records()

    def create_all():
        with transaction.atomic():
            for i, name, qty in rows:
                BenchItem.objects.create(id=i, name=name, qty=qty)

    return connection, create_all


def measure(url):
    """ROUNDS rounds, each side once per round one after the other, so that
    the drift of a shared machine falls on every side alike."""
    table = Table(url)
    p3_conn, p3_rows, p3_many = psycopg3_sides(url)
    p2_conn, p2_rows = psycopg2_side(url)
    dj_conn, dj_create = django_side(url)
    sides = {"psycopg3": p3_rows, "psycopg3_many": p3_many, "psycopg2": p2_rows, "django": dj_create}
    out = {}
    try:
        for _ in range(ROUNDS):
            for name, seconds in ours_round(url).items():
                out.setdefault(name, []).append(seconds)
            for name, fn in sides.items():
                out.setdefault(name, []).append(timed_round(table, fn))
    finally:
        table.empty()
        for c in (table.conn, p3_conn, p2_conn, dj_conn):
            c.close()
    return out


def fmt(seconds):
    return f"{seconds * 1e3:10.1f} ms"


def show(label, samples):
    return bs.show(label, samples, 46, fmt)


def speedup(label, mine, peer, goal=None):
    r = peer / mine
    goal_text = "(no goal)" if goal is None else f"goal >= {goal}x: {bs.verdict(r >= goal)}"
    print(f"  {label:<40} {r:5.2f}x  {goal_text}")


def main():
    url = bs.service_url("postgres")
    if not url:
        print("QUORVEL_TEST_POSTGRES_URL is not set: nothing to measure", file=sys.stderr)
        return 0
    ensure_table(url)
    t = measure(url)
    print(f"{ROWS:,} inserts in one transaction, {ROUNDS} rounds each")
    mine = show("ours: ZantoriaTransaction::insert", t["BM_Insert10kModel"])
    raw = show("ours: execute_raw_params", t["BM_Insert10kRawParams"])
    floor = show("SQL layer on the calling thread (floor)", t["BM_Insert10kDriverFloor"])
    p3 = show("psycopg 3 execute per row", t["psycopg3"])
    dj = show("Django 3.2 atomic() + create", t["django"])
    p2 = show("psycopg2 execute per row (printed only)", t["psycopg2"])
    many = show("psycopg 3 executemany (printed only)", t["psycopg3_many"])
    speedup("insert, speed-up over psycopg 3:", mine, p3, 1)
    speedup("insert, speed-up over Django atomic():", mine, dj, 3)
    speedup("execute_raw_params over psycopg 3:", raw, p3)
    speedup("insert, over psycopg2:", mine, p2)
    speedup("insert, over psycopg 3 executemany:", mine, many)
    print(f"  worker hand-offs, per statement: {(raw - floor) / ROWS * 1e6:6.1f} us "
          f"(execute_raw_params minus the floor)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
