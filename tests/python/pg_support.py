"""Databases for the tests of the SQL-backed classes.

`db` is a fresh database reachable both through `db.url` (for the class under
test) and directly through `db.execute` (sqlite3 or psycopg, "?"
placeholders), parametrised over a SQLite file and PostgreSQL. Each
PostgreSQL database is a schema of its own on the test server, dropped after
the test, so tests never see each other's rows. `pg` is the PostgreSQL one
alone, `sqlite_db` the SQLite one alone, and `make_db("sqlite" | "postgres")`
makes as many as a test needs. `MariaDb` is a database of its own on the
MariaDB test server.

Without QUORVEL_TEST_POSTGRES_URL (QUORVEL_TEST_MYSQL_URL) the PostgreSQL
(MariaDB) cases fail when CI=true and are skipped elsewhere.

The root conftest.py hands the fixtures to every test folder.
"""
import contextlib
import os
import sqlite3
import uuid

import pytest


def service_env(name, start):
    """The variable scripts/services.sh's `start` exports; a failure in CI
    when it is missing, a skip elsewhere."""
    value = os.environ.get(name, "")
    if not value:
        if os.environ.get("CI") == "true":
            pytest.fail(f"{name} is not set in CI")
        pytest.skip(f"{name} is not set; source scripts/services.sh and call {start}")
    return value


def postgres_base_url():
    return service_env("QUORVEL_TEST_POSTGRES_URL", "services_start_postgres")


def mysql_base_url():
    return service_env("QUORVEL_TEST_MYSQL_URL", "services_start_mariadb")


def give_each_worker_its_own_postgres_databases():
    """Under pytest-xdist (PYTEST_XDIST_WORKER set), points the PostgreSQL
    URLs at databases of this worker's own on the same server, made here
    once: tests that count sessions or locks of "their" database then see no
    other worker's. The server goes at the end of the run, and its databases
    with it."""
    worker = os.environ.get("PYTEST_XDIST_WORKER", "")
    if not worker:
        return
    import urllib.parse

    import psycopg

    for var, suffix in (("QUORVEL_TEST_POSTGRES_URL", ""), ("QUORVEL_TEST_POSTGRES_REPLICA_URL", "_replica")):
        url = os.environ.get(var, "")
        if not url:
            continue
        # Not "quorvel_...": tests look for the user name (quorvel) in shown URLs.
        name = f"qv_{worker}{suffix}"
        with psycopg.connect(url, autocommit=True) as conn:
            if not conn.execute("SELECT 1 FROM pg_database WHERE datname = %s", (name,)).fetchone():
                conn.execute(f"CREATE DATABASE {name}")
        os.environ[var] = urllib.parse.urlunsplit(urllib.parse.urlsplit(url)._replace(path="/" + name))


class SqliteDb:
    kind = "sqlite"

    def __init__(self, path):
        self.path = str(path)
        self.url = f"sqlite://{self.path}"

    def execute(self, sql, params=()):
        conn = sqlite3.connect(self.path, timeout=10)
        try:
            rows = conn.execute(sql, params).fetchall()
            conn.commit()
            return rows
        finally:
            conn.close()

    def close(self):
        pass


class PostgresDb:
    kind = "postgres"

    def __init__(self, base_url):
        import psycopg

        self.schema = "qv_py_" + uuid.uuid4().hex[:16]
        self.base_url = base_url
        self.conn = psycopg.connect(base_url, autocommit=True)
        self.conn.execute(f"CREATE SCHEMA {self.schema}")
        self.conn.execute(f"SET search_path TO {self.schema}")
        sep = "&" if "?" in base_url else "?"
        self.url = f"{base_url}{sep}options=-csearch_path%3D{self.schema}"

    def execute(self, sql, params=()):
        """Runs `sql` ("?" or "%s" placeholders) and gives its rows."""
        cur = self.conn.execute(sql.replace("?", "%s"), params)
        return cur.fetchall() if cur.description else []

    def connect(self):
        """A second connection on the same schema (for holding locks)."""
        import psycopg

        conn = psycopg.connect(self.base_url)
        conn.execute(f"SET search_path TO {self.schema}")
        return conn

    def close(self):
        self.conn.execute(f"DROP SCHEMA {self.schema} CASCADE")
        self.conn.close()


class MariaDb:
    """A database of its own on the MariaDB test server, dropped after the test."""
    kind = "mariadb"

    def __init__(self, base_url):
        import urllib.parse

        import pymysql

        u = urllib.parse.urlsplit(base_url)
        self.name = "qv_py_" + uuid.uuid4().hex[:16]
        self._args = dict(host=u.hostname, port=u.port or 3306, user=urllib.parse.unquote(u.username or ""),
                          password=urllib.parse.unquote(u.password or ""), autocommit=True)
        self.conn = pymysql.connect(**self._args)
        with self.conn.cursor() as c:
            c.execute(f"CREATE DATABASE {self.name}")
            c.execute(f"USE {self.name}")
        self.url = urllib.parse.urlunsplit((u.scheme, u.netloc, "/" + self.name, u.query, ""))

    def execute(self, sql, params=()):
        with self.conn.cursor() as c:
            c.execute(sql.replace("?", "%s"), params)
            return list(c.fetchall()) if c.description else []

    def close(self):
        with self.conn.cursor() as c:
            c.execute(f"DROP DATABASE {self.name}")
        self.conn.close()


@contextlib.contextmanager
def table_locked(db, table):
    """Holds an ACCESS EXCLUSIVE lock on `table` of the PostgreSQL `db`
    through a second connection until the block ends."""
    holder = db.connect()
    try:
        holder.execute(f"LOCK TABLE {table} IN ACCESS EXCLUSIVE MODE")  # inside an open transaction
        yield
    finally:
        holder.rollback()
        holder.close()


@pytest.fixture
def make_db(tmp_path):
    """make_db("sqlite") or make_db("postgres"): a fresh database, dropped
    after the test."""
    made = []

    def make(kind):
        d = SqliteDb(tmp_path / f"db{len(made)}.db") if kind == "sqlite" else PostgresDb(postgres_base_url())
        made.append(d)
        return d

    yield make
    for d in made:
        d.close()


@pytest.fixture(params=["sqlite", "postgres"])
def db(request, make_db):
    return make_db(request.param)


@pytest.fixture
def pg(make_db):
    return make_db("postgres")


@pytest.fixture
def sqlite_db(make_db):
    return make_db("sqlite")
