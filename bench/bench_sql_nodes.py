"""The SQL nodes beside the Python drivers, on the same tables.

1. Fetch: SQLQueryNode reading 100,000 rows of 5 columns through
   Runtime.execute (rows arrive as Python dicts) beside psycopg's fetchall
   with dict rows (PostgreSQL), pymysql with a DictCursor (MariaDB) and the
   standard sqlite3 module with the dicts built from its tuples. Goal: ours
   at least as fast as each driver.
2. Batch: one SQLTransactionNode begin_and_execute of 1,000 INSERT
   statements beside executemany of the same statement in one transaction.
   Goal: ours at least 0.8x executemany.

Each part runs several rounds, ours and the peer alternating; it prints the
median and spread of each and the ratio of the medians (peer time / our
time: above 1 means ours is faster). PostgreSQL and MariaDB parts need
QUORVEL_TEST_POSTGRES_URL / QUORVEL_TEST_MYSQL_URL (scripts/services.sh) and
are left out without them.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_sql_nodes.py
"""
import os
import sqlite3
import tempfile
import urllib.parse
import uuid

from quorvel import _quorvel as q

import bench_support as bs

ROUNDS = bs.rounds(5)
ROWS = 100_000
BATCH = 1_000


class Nodes:
    def __init__(self):
        self.registry = q.NodeRegistry()
        self.runtime = q.Runtime(self.registry)
        self.key = "bench_" + uuid.uuid4().hex[:8]

    def workflow(self, type_name, config=None):
        return bs.node_workflow(self.registry, type_name, config)

    def connect(self, url):
        wf = self.workflow("DatabaseConnectionNode", {"connection_string": url, "pool_key": self.key,
                                                      "max_connections": 2})
        self.runtime.execute(wf, {"action": "connect"})


def report(name, ours, peer, peer_name, goal):
    (mo, o_lo, o_hi), (mp, p_lo, p_hi) = bs.summary(ours), bs.summary(peer)
    print(name)
    print(f"  ours {mo * 1000:9.1f} ms  (spread {o_lo * 1000:.1f}-{o_hi * 1000:.1f})")
    print(f"  {peer_name:<5}{mp * 1000:9.1f} ms  (spread {p_lo * 1000:.1f}-{p_hi * 1000:.1f})")
    print(f"  ratio {mp / mo:.2f}x  (goal >= {goal}x)")


def rounds(ours_fn, peer_fn):
    ours_fn(), peer_fn()  # warm-up
    return bs.alternate(ours_fn, peer_fn, ROUNDS)


def run_part(kind, url, dbapi, fetch_peer, ph):
    cur = dbapi.cursor()
    cur.execute("DROP TABLE IF EXISTS bench_rows")
    cur.execute("CREATE TABLE bench_rows (id INTEGER, name VARCHAR(40), score DOUBLE PRECISION, n BIGINT, tag TEXT)"
                if kind != "sqlite" else
                "CREATE TABLE bench_rows (id INTEGER, name TEXT, score REAL, n BIGINT, tag TEXT)")
    rows = [(i, f"name-{i}", i * 0.5, i * 7, "t" + str(i % 13)) for i in range(ROWS)]
    cur.executemany(f"INSERT INTO bench_rows VALUES ({ph}, {ph}, {ph}, {ph}, {ph})", rows)
    cur.execute("DROP TABLE IF EXISTS bench_batch")
    cur.execute("CREATE TABLE bench_batch (id INTEGER, v TEXT)")
    dbapi.commit()

    nodes = Nodes()
    nodes.connect(url)
    query = nodes.workflow("SQLQueryNode")
    select = "SELECT id, name, score, n, tag FROM bench_rows"

    def ours_fetch():
        out = nodes.runtime.execute(query, {"pool": nodes.key, "query": select})["results"]["n"]
        assert out["row_count"] == ROWS

    def peer_fetch():
        assert len(fetch_peer(select)) == ROWS

    report(f"{kind}: fetch {ROWS} rows x 5 columns", *rounds(ours_fetch, peer_fetch), kind[:5], 1.0)

    txn = nodes.workflow("SQLTransactionNode")
    node_ph = "?" if kind == "mysql" else "$1"
    node_ph2 = "?" if kind == "mysql" else "$2"
    queries = [{"query": f"INSERT INTO bench_batch VALUES ({node_ph}, {node_ph2})", "params": [i, f"v{i}"]}
               for i in range(BATCH)]

    def ours_batch():
        out = nodes.runtime.execute(txn, {"pool": nodes.key, "action": "begin_and_execute",
                                          "queries": queries})["results"]["n"]
        assert out["rows_affected"] == BATCH

    def peer_batch():
        c = dbapi.cursor()
        c.executemany(f"INSERT INTO bench_batch VALUES ({ph}, {ph})", [(i, f"v{i}") for i in range(BATCH)])
        dbapi.commit()

    report(f"{kind}: begin_and_execute of {BATCH} statements vs executemany", *rounds(ours_batch, peer_batch),
           "exec", 0.8)
    nodes.runtime.execute(nodes.workflow("DatabaseConnectionNode", {"pool_key": nodes.key}), {"action": "disconnect"})


def main():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "bench.db")
        conn = sqlite3.connect(path)

        def sqlite_fetch(sql):
            cur = conn.execute(sql)
            names = [d[0] for d in cur.description]
            return [dict(zip(names, r)) for r in cur.fetchall()]

        run_part("sqlite", f"sqlite://{path}", conn, sqlite_fetch, "?")
        conn.close()

    pg_url = bs.service_url("postgres")
    if pg_url:
        import psycopg
        from psycopg.rows import dict_row

        conn = psycopg.connect(pg_url)
        dict_conn = psycopg.connect(pg_url, row_factory=dict_row, autocommit=True)

        def pg_fetch(sql):
            return dict_conn.execute(sql).fetchall()

        run_part("postgres", pg_url, conn, pg_fetch, "%s")
        conn.execute("DROP TABLE bench_rows; DROP TABLE bench_batch")
        conn.commit()
        conn.close()
        dict_conn.close()
    else:
        print("postgres: QUORVEL_TEST_POSTGRES_URL not set, left out")

    my_url = bs.service_url("mysql")
    if my_url:
        import pymysql
        import pymysql.cursors

        u = urllib.parse.urlsplit(my_url)
        args = dict(host=u.hostname, port=u.port or 3306, user=urllib.parse.unquote(u.username or ""),
                    password=urllib.parse.unquote(u.password or ""), database=u.path.lstrip("/"))
        conn = pymysql.connect(**args)
        dict_conn = pymysql.connect(cursorclass=pymysql.cursors.DictCursor, autocommit=True, **args)

        def my_fetch(sql):
            with dict_conn.cursor() as c:
                c.execute(sql)
                return c.fetchall()

        run_part("mysql", my_url, conn, my_fetch, "%s")
        with conn.cursor() as c:
            c.execute("DROP TABLE bench_rows")
            c.execute("DROP TABLE bench_batch")
        conn.commit()
        conn.close()
        dict_conn.close()
    else:
        print("mysql: QUORVEL_TEST_MYSQL_URL not set, left out")


if __name__ == "__main__":
    main()
