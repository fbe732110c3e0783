"""bulk_create called from Python: 20,000 and 100,000 rows of a model (id,
name, email, score) handed over as dicts, returned as dicts, beside the
peers of bench_zantoria_bulk.py on the same rows (ZantoriaExpressSync):
  - SQLite (a file in a temporary folder, the same pragmas): sqlite3
    executemany in one transaction, goal ours <= 1.15x its time (ours also
    returns the records); and, to show what the records cost SQLite and
    Python themselves, sqlite3 giving them back too: INSERT ... RETURNING
    statements of 128 rows in one transaction, each row made a dict (no
    goal);
  - PostgreSQL (QUORVEL_TEST_POSTGRES_URL, scripts/services.sh): ours
    through COPY into a staging table and INSERT ... SELECT ... RETURNING in
    one transaction, beside
      psycopg 3 COPY FROM STDIN        goal: ours <= 1.25x its time (>= 0.8x its rows per second)
      asyncpg copy_records_to_table    goal: ours >= 0.7x its rows per second
      SQLAlchemy 1.4 ORM add_all       goal: ours >= 5x (100,000 rows only)
  - MariaDB (QUORVEL_TEST_MYSQL_URL, plaintext on loopback): PyMySQL
    executemany (one multi-row INSERT) in one transaction, goal >= 0.8x.
Every side starts from an empty table and gets its rows prebuilt; ours and
the first peer of each database alternate round by round. Each side: median
of its rounds, spread (min..max), ratio.

    PYTHONPATH=python /usr/bin/python3 bench/bench_zantoria_express_bulk_py.py
"""
import os
import sqlite3
import sys
import tempfile

import bench_support as bs
import bench_zantoria_bulk as node_bench
from quorvel import _quorvel as q

ROUNDS = node_bench.ROUNDS
SIZES = (20_000, 100_000)
TABLE = "qv_bench_express_bulk_py"


def bench_model():
    public = q.DataClassification.public()
    m = q.ModelDefinition("BenchRow", TABLE)
    m.field("id", q.FieldType.integer(), primary_key=True)
    m.field("name", q.FieldType.text(), classification=public)
    m.field("email", q.FieldType.text(), classification=public)
    m.field("score", q.FieldType.integer(), nullable=True, classification=public)
    return m


def ours(url, n, cls="ZantoriaExpressSync", rounds=ROUNDS):
    ex = getattr(q, cls)(url)
    ex.register_model(bench_model())
    items = [{"name": a, "email": e, "score": s} for a, e, s in node_bench.rows(n)]
    times = []
    for _ in range(rounds):
        ex.execute_raw_blocking(f"DELETE FROM {TABLE}")
        out = []
        times.append(bs.timed(lambda: out.append(ex.bulk_create("BenchRow", items))))
        if len(out[0]) != n:
            raise SystemExit(f"bulk_create returned {len(out[0])} rows, not {n}")
    ex.close()
    return times


def alternating(ours_round, *peer_rounds):
    """One round of each side in turn (each call sets up and times one
    round), so that drift of a loaded machine hits every side alike."""
    sides = [[] for _ in range(1 + len(peer_rounds))]
    for _ in range(ROUNDS):
        for samples, round_of in zip(sides, (ours_round, *peer_rounds)):
            samples += round_of(1)
    return sides


def sqlite3_returning_peer(path, rounds=ROUNDS, n=node_bench.ROWS, per_statement=128):
    """sqlite3 storing the rows and giving them back as dicts, as ours
    does: multi-row INSERT ... RETURNING in one transaction."""
    conn = sqlite3.connect(path, isolation_level=None)
    for p in bs.SQLITE_PRAGMAS:
        conn.execute(p)
    conn.execute("DROP TABLE IF EXISTS qv_bench_bulk_ret")
    conn.execute("CREATE TABLE qv_bench_bulk_ret (id INTEGER PRIMARY KEY, name TEXT NOT NULL, "
                 "email TEXT NOT NULL, score INTEGER)")
    flat = [v for row in node_bench.rows(n) for v in row]

    def statement(rows):
        return ("INSERT INTO qv_bench_bulk_ret (name, email, score) VALUES " + ", ".join(["(?, ?, ?)"] * rows) +
                " RETURNING id, name, email, score")

    full, tail = statement(per_statement), statement(n % per_statement) if n % per_statement else None
    times = []
    for _ in range(rounds):
        conn.execute("DELETE FROM qv_bench_bulk_ret")

        def run():
            out = []
            conn.execute("BEGIN")
            for at in range(0, n, per_statement):
                cur = conn.execute(full if at + per_statement <= n else tail, flat[at * 3:(at + per_statement) * 3])
                names = [d[0] for d in cur.description]
                out += [dict(zip(names, row)) for row in cur.fetchall()]
            conn.execute("COMMIT")
            if len(out) != n:
                raise SystemExit(f"sqlite3 RETURNING gave {len(out)} rows, not {n}")

        times.append(bs.timed(run))
    conn.close()
    return times


def compare(title, n, mine, peers):
    print(title)
    bs.compare_peers("ours", mine, {name: (samples, goal, "rate") for name, (samples, goal) in peers.items()},
                     lambda seconds: f"{n / seconds:10.0f} rows/s")


def psycopg_copy_peer(url, rounds=ROUNDS, n=node_bench.ROWS):
    import psycopg

    data = node_bench.rows(n)
    times = []
    with psycopg.connect(bs.without_tls(url), autocommit=True) as conn:
        conn.execute("DROP TABLE IF EXISTS qv_bench_bulk_pcopy")
        conn.execute("CREATE TABLE qv_bench_bulk_pcopy (id BIGSERIAL PRIMARY KEY, name TEXT NOT NULL, "
                     "email TEXT NOT NULL, score BIGINT)")
        for _ in range(rounds):
            conn.execute("TRUNCATE qv_bench_bulk_pcopy")

            def run():
                with conn.cursor().copy("COPY qv_bench_bulk_pcopy (name, email, score) FROM STDIN") as copy:
                    for row in data:
                        copy.write_row(row)

            times.append(bs.timed(run))
        conn.execute("DROP TABLE IF EXISTS qv_bench_bulk_pcopy")
    return times


def mysql_plain(url):
    """The MariaDB URL without its query (TLS keys), and PyMySQL's arguments."""
    from urllib.parse import unquote, urlsplit

    u = urlsplit(url)
    base = f"{u.scheme}://{u.netloc}{u.path}"
    args = {"host": u.hostname, "port": u.port or 3306, "user": unquote(u.username or ""),
            "password": unquote(u.password or ""), "database": u.path.lstrip("/")}
    return base, args


def pymysql_peer(args, rounds=ROUNDS, n=node_bench.ROWS):
    import pymysql

    data = node_bench.rows(n)
    conn = pymysql.connect(**args, autocommit=False)
    times = []
    with conn.cursor() as c:
        c.execute("DROP TABLE IF EXISTS qv_bench_bulk_my")
        c.execute("CREATE TABLE qv_bench_bulk_my (id BIGINT AUTO_INCREMENT PRIMARY KEY, name TEXT NOT NULL, "
                  "email TEXT NOT NULL, score BIGINT)")
        for _ in range(rounds):
            c.execute("TRUNCATE qv_bench_bulk_my")

            def run():
                c.executemany("INSERT INTO qv_bench_bulk_my (name, email, score) VALUES (%s, %s, %s)", data)
                conn.commit()

            times.append(bs.timed(run))
        c.execute("DROP TABLE IF EXISTS qv_bench_bulk_my")
    conn.close()
    return times


def main():
    url = bs.service_url("postgres")
    for n in SIZES:
        with tempfile.TemporaryDirectory() as tmp:
            mine, peer, returning = alternating(
                lambda r: ours(f"sqlite://{tmp}/ours.db", n, rounds=r),
                lambda r: node_bench.sqlite3_peer(os.path.join(tmp, "peer.db"), r, n),
                lambda r: sqlite3_returning_peer(os.path.join(tmp, "returning.db"), r, n))
            compare(f"SQLite: ZantoriaExpressSync.bulk_create of {n} rows, {ROUNDS} alternating rounds", n,
                    mine, {"sqlite3 executemany": (peer, 0.87),
                           "sqlite3 INSERT ... RETURNING to dicts": (returning, 0)})
    if url:
        for n in SIZES:
            mine, copy = alternating(lambda r: ours(bs.without_tls(url), n, rounds=r),
                                     lambda r: psycopg_copy_peer(url, r, n))
            peers = {"psycopg 3 COPY FROM STDIN": (copy, 0.8)}
            if n == node_bench.ROWS:
                peers["asyncpg copy_records_to_table"] = (node_bench.asyncpg_peer(url), 0.7)
                peers["SQLAlchemy 1.4 ORM add_all"] = (node_bench.sqlalchemy_peer(url), 5)
            compare(f"PostgreSQL: ZantoriaExpressSync.bulk_create of {n} rows, {ROUNDS} rounds alternating with "
                    "psycopg's", n, mine, peers)
    else:
        print("QUORVEL_TEST_POSTGRES_URL is not set: PostgreSQL rows left out", file=sys.stderr)
    my = bs.service_url("mysql")
    if my:
        base, args = mysql_plain(my)
        os.environ.setdefault("ZANTORIA_MYSQL_SSL_POLICY", "allow-plaintext")
        n = node_bench.ROWS
        mine, peer = alternating(lambda r: ours(base + "?ssl-mode=DISABLED", n, rounds=r),
                                 lambda r: pymysql_peer(args, r, n))
        compare(f"MariaDB: ZantoriaExpressSync.bulk_create of {n} rows, {ROUNDS} alternating rounds", n,
                mine, {"PyMySQL executemany": (peer, 0.8)})
    else:
        print("QUORVEL_TEST_MYSQL_URL is not set: MariaDB rows left out", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
