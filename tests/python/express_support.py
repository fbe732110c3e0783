"""Databases for the express tests: `express_db` is a fresh database for one
test on each backend the express object reaches, as `express_db.url`:

    sqlite   a SQLite file (also readable with stdlib sqlite3: `execute`)
    memory   "sqlite::memory:", which only the express object sees
             (`execute` is None)
    postgres a schema of its own on the PostgreSQL test server
    mariadb  a database of its own on the MariaDB test server, over TLS
             checked against QUORVEL_TEST_TLS_CA (the MySQL policy requires
             TLS by default)

`execute(sql, params)` ("?" placeholders) reads and writes the same database
from outside. Without the servers' variables the server cases fail when
CI=true and are skipped elsewhere, as pg_support's are.

`outside_db` is the same over the backends that `execute` reaches (all but
memory); `sqlite_outside` is its SQLite case alone.

`express_class` is each express class in turn (ZantoriaExpress and
ZantoriaExpressSync), for tables of cases both must answer alike.

`model(name, table, *fields)` builds a ModelDefinition with an integer
primary key "id" and the given (name, FieldType) pairs.
"""
import time
import urllib.parse

import pytest
from pg_support import MariaDb, PostgresDb, SqliteDb, mysql_base_url, postgres_base_url, service_env

EXPRESS_BACKENDS = ["sqlite", "memory", "postgres", "mariadb"]
# The two express objects that answer the same methods the same way: the
# one over its own runtime and the blocking one.
EXPRESS_CLASSES = ["ZantoriaExpress", "ZantoriaExpressSync"]


class MemoryDb:
    kind = "memory"
    url = "sqlite::memory:"
    execute = None

    def close(self):
        pass


def with_query(url, **params):
    u = urllib.parse.urlsplit(url)
    query = "&".join(filter(None, [u.query, urllib.parse.urlencode(params, safe="/")]))
    return urllib.parse.urlunsplit((u.scheme, u.netloc, u.path, query, u.fragment))


def make_express_db(kind, tmp_path):
    if kind == "sqlite":
        return SqliteDb(tmp_path / "express.db")
    if kind == "memory":
        return MemoryDb()
    if kind == "postgres":
        return PostgresDb(postgres_base_url())
    ca = service_env("QUORVEL_TEST_TLS_CA", "services_start_mariadb")
    d = MariaDb(mysql_base_url())
    d.url = with_query(d.url, **{"ssl-mode": "VERIFY_CA", "ssl-ca": ca})
    return d


@pytest.fixture(params=EXPRESS_BACKENDS)
def express_db(request, tmp_path):
    d = make_express_db(request.param, tmp_path)
    yield d
    d.close()


# The backends a test can also read and write from outside (`execute`).
OUTSIDE_BACKENDS = ["sqlite", "postgres", "mariadb"]


@pytest.fixture(params=OUTSIDE_BACKENDS)
def outside_db(request, tmp_path):
    d = make_express_db(request.param, tmp_path)
    yield d
    d.close()


@pytest.fixture
def sqlite_outside(tmp_path):
    d = make_express_db("sqlite", tmp_path)
    yield d
    d.close()


@pytest.fixture(params=EXPRESS_CLASSES)
def express_class(request):
    """ZantoriaExpress and ZantoriaExpressSync in turn; with express_db, a
    table of cases runs against both objects on every backend."""
    from quorvel import _quorvel as q

    return getattr(q, request.param)


def model(name, table, *fields):
    from quorvel import _quorvel as q  # here, so that loading the fixtures needs no built module

    m = q.ModelDefinition(name, table)
    m.field("id", q.FieldType.integer(), primary_key=True)
    for field_name, field_type in fields:
        m.field(field_name, field_type, nullable=True)
    return m


def public_model(name, table, *fields, tenant=False, soft=False):
    """A model whose fields are all public (reads mask nothing), with an
    integer primary key "id", optionally a tenant column (multi-tenant) and a
    soft-delete column."""
    from quorvel import _quorvel as q

    ft, public = q.FieldType, q.DataClassification.public()
    m = q.ModelDefinition(name, table)
    m.field("id", ft.integer(), primary_key=True, classification=public)
    if tenant:
        m.field("tenant_id", ft.text(), nullable=True, classification=public)
        m.multi_tenant()
    for field_name, field_type in fields:
        m.field(field_name, field_type, nullable=True, classification=public)
    if soft:
        m.field("deleted_at", ft.timestamp(), nullable=True, soft_delete=True, classification=public)
    return m


def users():
    from quorvel import _quorvel as q

    return public_model("User", "users", ("name", q.FieldType.text()), ("age", q.FieldType.integer()))


def notes():
    from quorvel import _quorvel as q

    return public_model("Note", "notes", ("body", q.FieldType.text()), soft=True)


def docs():
    """Multi-tenant and row-classified."""
    from quorvel import _quorvel as q

    m = public_model("Doc", "docs", ("title", q.FieldType.text()), ("classification_level", q.FieldType.integer()),
                     tenant=True)
    m.row_classified()
    return m


def table_names(db):
    """The tables of `db` as its server lists them."""
    if db.kind == "sqlite":
        return {r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
    if db.kind == "postgres":
        return {r[0] for r in db.execute("SELECT tablename FROM pg_tables WHERE schemaname = ?", (db.schema,))}
    return {r[0] for r in db.execute("SELECT table_name FROM information_schema.tables WHERE table_schema = ?",
                                     (db.name,))}


ZANTORIA_BACKENDS = ["sqlite", "postgres", "mariadb"]


@pytest.fixture(params=ZANTORIA_BACKENDS)
def zantoria_db(request, tmp_path):
    """(Zantoria object, database) on a SQLite file, PostgreSQL and MariaDB,
    the table t (id INTEGER PRIMARY KEY, v TEXT) created; sqlite::memory:
    is left out, since `execute` cannot reach it from outside."""
    from quorvel import _quorvel as q

    d = make_express_db(request.param, tmp_path)
    db = q.Zantoria(d.url)
    db.execute_raw("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)")
    yield db, d
    db.close()
    d.close()


def one_connection(url):
    """A Zantoria whose primary pool holds one connection (a checkout waits
    at most 2 s)."""
    from quorvel import _quorvel as q

    return q.Zantoria(url, config=q.ZantoriaConfig(url, pool_size=q.PoolSize.fixed(1), connect_timeout_secs=2))


def idle_in_transaction(d):
    """The sessions of the PostgreSQL `d`'s database other than its own that
    sit inside a transaction."""
    return d.execute("SELECT count(*) FROM pg_stat_activity WHERE state = 'idle in transaction' "
                     "AND datname = current_database() AND pid <> pg_backend_pid()")[0][0]


def wait_for(cond, timeout=5.0):
    """True once cond() is, polling for up to `timeout` seconds: for states
    another process shows a moment later (pg_stat_activity)."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.02)
    return cond()


TRANSACTION_FINISHED = "transaction already committed or rolled back"


def close_cases(update):
    """How a transaction left open at its object's close was used
    (`update(n)`: the statement writing n), each with how its `with` block,
    if any, ends after the close: without an error it learns that its
    commit never happened; with one it keeps its own."""
    return {
        "written": (lambda tx: tx.execute_raw(update(2)), None),
        "untouched": (lambda tx: None, None),
        "with block ending normally": (
            lambda tx: tx.__enter__().execute_raw(update(3)),
            lambda tx: pytest.raises(RuntimeError, tx.__exit__, None, None, None).value.args
            == (TRANSACTION_FINISHED,)),
        "with block ending in an error": (lambda tx: tx.__enter__().execute_raw(update(4)),
                                          lambda tx: tx.__exit__(ValueError, ValueError("boom"), None) is False),
    }
