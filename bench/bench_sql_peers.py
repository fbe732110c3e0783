"""Reference figures for bench_sql: the same prepared point SELECT by key and
100,000-row fetch through the usual Python drivers (stdlib sqlite3, psycopg,
PyMySQL). Printed beside the C++ figures, never compared in a test.

PostgreSQL and MariaDB come from QUORVEL_TEST_POSTGRES_URL and
QUORVEL_TEST_MYSQL_URL (scripts/services.sh); a missing one is left out.
Links are plaintext, as in bench_sql."""
import os
import tempfile
import urllib.parse

import bench_support as bs

ROWS = 100_000
ROUNDS = bs.rounds(5)
POINT_OPS = 2000


def report(name, ops, fn):
    """Seconds per operation of ops calls fn(0) .. fn(ops - 1), over ROUNDS rounds."""
    def run():
        for i in range(ops):
            fn(i)

    fn(0)
    med, lo, hi = bs.summary([t / ops for t in bs.sample(run, ROUNDS)])
    unit, scale = ("ms", 1e3) if med >= 1e-3 else ("us", 1e6)
    print(f"{name:<36} {med * scale:10.2f} {unit}   spread {lo * scale:.2f} - {hi * scale:.2f} {unit}")


def key(i):
    return 1 + (i * 7919) % ROWS


def rows():
    return [(i, i * 7, f"row-{i}") for i in range(1, ROWS + 1)]


def bench_sqlite():
    import sqlite3

    with tempfile.TemporaryDirectory() as d:
        db = sqlite3.connect(os.path.join(d, "b.db"))
        db.execute("CREATE TABLE qv_bench_sql (id INTEGER PRIMARY KEY, v INTEGER, s TEXT)")
        db.executemany("INSERT INTO qv_bench_sql VALUES (?, ?, ?)", rows())
        db.commit()
        report("sqlite3 point select", POINT_OPS,
               lambda i: db.execute("SELECT v, s FROM qv_bench_sql WHERE id = ?", (key(i),)).fetchone())
        report("sqlite3 fetch 100k rows", 2, lambda i: db.execute("SELECT id, v, s FROM qv_bench_sql").fetchall())
        db.close()


def bench_psycopg(url):
    import psycopg

    with psycopg.connect(url + ("&" if "?" in url else "?") + "sslmode=disable", autocommit=True) as conn:
        conn.execute("DROP TABLE IF EXISTS qv_bench_sql_py")
        conn.execute("CREATE TABLE qv_bench_sql_py (id bigint PRIMARY KEY, v bigint, s text)")
        with conn.cursor() as cur:
            with cur.copy("COPY qv_bench_sql_py FROM STDIN") as copy:
                for r in rows():
                    copy.write_row(r)
        cur = conn.cursor()
        report("psycopg point select (prepared)", POINT_OPS,
               lambda i: cur.execute("SELECT v, s FROM qv_bench_sql_py WHERE id = %s", (key(i),), prepare=True).fetchone())
        report("psycopg fetch 100k rows", 2,
               lambda i: cur.execute("SELECT id, v, s FROM qv_bench_sql_py", prepare=True).fetchall())
        conn.execute("DROP TABLE qv_bench_sql_py")


def bench_pymysql(url):
    import pymysql

    u = urllib.parse.urlsplit(url)
    conn = pymysql.connect(host=u.hostname, port=u.port or 3306, user=urllib.parse.unquote(u.username or ""),
                           password=urllib.parse.unquote(u.password or ""), database=u.path.lstrip("/"),
                           charset="utf8mb4", autocommit=True)
    cur = conn.cursor()
    cur.execute("DROP TABLE IF EXISTS qv_bench_sql_py")
    cur.execute("CREATE TABLE qv_bench_sql_py (id BIGINT PRIMARY KEY, v BIGINT, s VARCHAR(32))")
    data = rows()
    for start in range(0, ROWS, 5000):
        cur.executemany("INSERT INTO qv_bench_sql_py VALUES (%s, %s, %s)", data[start:start + 5000])

    def point(i):
        cur.execute("SELECT v, s FROM qv_bench_sql_py WHERE id = %s", (key(i),))
        return cur.fetchone()

    def fetch(i):
        cur.execute("SELECT id, v, s FROM qv_bench_sql_py")
        return cur.fetchall()

    # PyMySQL has no server-side prepared statements: text protocol.
    report("pymysql point select (text protocol)", POINT_OPS, point)
    report("pymysql fetch 100k rows", 2, fetch)
    cur.execute("DROP TABLE qv_bench_sql_py")
    conn.close()


def main():
    print(f"Python peers (per operation, median of {ROUNDS} rounds)")
    bench_sqlite()
    pg = bs.service_url("postgres")
    if pg:
        bench_psycopg(pg)
    else:
        print("QUORVEL_TEST_POSTGRES_URL not set; psycopg left out")
    my = bs.service_url("mysql")
    if my:
        bench_pymysql(my)
    else:
        print("QUORVEL_TEST_MYSQL_URL not set; pymysql left out")


if __name__ == "__main__":
    main()
