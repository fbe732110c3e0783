"""Opening 200 TLS connections: ours beside psycopg `connect` and pymysql.

Runs $BUILD_DIR/bench/bench_zantoria_tls (Google Benchmark, several
repetitions: 200 sequential connections each, opened the way the database
object's pools open them) and, in the same run, 200 sequential
psycopg.connect(..., sslmode=require) on PostgreSQL and 200 pymysql.connect
with a TLS context (no certificate check, like ssl-mode=REQUIRED) on
MariaDB, each connection closed before the next. Each side is measured over
several rounds; the table shows connections per second (median and spread)
and the ratio ours / peer (a rate ratio: 1 or more meets the goal).
Without ssl-ca the MariaDB client library loads the system's whole CA
store for every TLS connection (it makes a new TLS context each time), which
is where nearly all of our MariaDB time goes; the ssl-ca row shows the same
connections with the server's CA named. pymysql builds its context once.
Needs QUORVEL_TEST_POSTGRES_URL and QUORVEL_TEST_MYSQL_URL (scripts/services.sh), and QUORVEL_TEST_TLS_CA for the ssl-ca row.

    BUILD_DIR=build /usr/bin/python3 bench/bench_zantoria_tls.py
"""
import ssl
import sys
from urllib.parse import unquote, urlsplit

import bench_support as bs

ROUNDS = bs.rounds(5)
CONNECTIONS = 200


def ours():
    return bs.by_run(bs.gbench("bench_zantoria_tls", ROUNDS), value=lambda b: CONNECTIONS / bs.seconds(b),
                     base=True)


def rounds(open_one):
    open_one()  # warm the imports and the server

    def batch():
        for _ in range(CONNECTIONS):
            open_one()

    return [CONNECTIONS / t for t in bs.sample(batch, ROUNDS)]


def psycopg_rates(url):
    import psycopg

    dsn = url + ("&" if "?" in url else "?") + "sslmode=require"

    def one():
        psycopg.connect(dsn).close()

    return rounds(one)


def pymysql_rates(url):
    import pymysql

    u = urlsplit(url)
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE

    def one():
        conn = pymysql.connect(host=u.hostname, port=u.port or 3306, user=unquote(u.username or ""),
                               password=unquote(u.password or ""), database=u.path.lstrip("/") or None, ssl=ctx)
        conn.close()

    return rounds(one)


def show(label, rates):
    med, lo, hi = bs.summary(rates)
    print(f"  {label:<36} median {med:9.1f} conn/s   spread {lo:9.1f} .. {hi:9.1f}")
    return med


def main():
    pg = bs.service_url("postgres")
    my = bs.service_url("mysql")
    if not pg or not my:
        print("QUORVEL_TEST_POSTGRES_URL / QUORVEL_TEST_MYSQL_URL are not set; source scripts/services.sh",
              file=sys.stderr)
        return 0
    runs = ours()
    print(f"opening {CONNECTIONS} TLS connections, {ROUNDS} rounds each")
    o_pg = show("ours: PostgreSQL sslmode=require", runs["BM_postgres_tls_200"])
    p_pg = show("psycopg connect, sslmode=require", psycopg_rates(pg))
    o_my = show("ours: MariaDB ssl-mode=REQUIRED", runs["BM_mariadb_tls_200"])
    o_ca = show("ours: the same with ssl-ca", runs["BM_mariadb_tls_ca_200"])
    p_my = show("pymysql connect, TLS", pymysql_rates(my))
    for name, r in (("PostgreSQL, ours / psycopg", o_pg / p_pg), ("MariaDB, ours / pymysql", o_my / p_my),
                    ("MariaDB ssl-ca, ours / pymysql", o_ca / p_my)):
        print(f"  {name:<28} {r:5.2f}x  goal >= 1x: {'met' if r >= 1.0 else 'missed'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
