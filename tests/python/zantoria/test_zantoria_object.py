"""The Zantoria object on every backend (express_db): construction from a URL
or a ZantoriaConfig and its failures, the in-memory rule, the redacted repr,
the properties, the table statements of create_tables and register_model,
close and what works after it, pool status, the health check, node
registration, pool sizing, the borrow rules, and the database-wide
behaviours it must keep: one shared in-memory database, a query cache keyed
by tenant and masked per reader, and no pool of zero connections."""
import asyncio
import os
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

import pytest
from express_support import model, public_model, table_names
from pg_support import table_locked
from quorvel import _quorvel as q
from thread_support import finishes, settled_thread_count, steady_thread_count, thread_count

FT = q.FieldType
PS = q.PoolSize
MEMORY = "sqlite::memory:"


def users():
    """id uuid key; name text, unique; age integer, nullable, indexed."""
    m = q.ModelDefinition("User", "users")
    m.field("id", FT.uuid(), primary_key=True)
    m.field("name", FT.text(), unique=True)
    m.field("age", FT.integer(), nullable=True, index=True)
    return m


def orders():
    m = q.ModelDefinition("Order", "orders")
    m.field("id", FT.integer(), primary_key=True)
    m.field("user_id", FT.uuid(), references=("users", "id"))
    return m


def test_construction_status_and_close_on_every_backend(express_db):
    db = q.Zantoria(express_db.url)
    assert repr(db) == 'Zantoria(url="[REDACTED]", models=0)'
    assert db.config.database_url == express_db.url
    assert db.registered_models == [] and db._registered_models == [] and db.models == []
    status = db.pool_status()
    assert list(status) == ["pool_size", "idle"] and all(type(v) is int for v in status.values())
    assert db.is_connected() is True
    assert [db.health_check() for _ in range(5)] == [True] * 5
    assert db.pool_status()["pool_size"] <= max(status["pool_size"], 1)  # probes leave no connection behind
    db.register_model(users())
    assert db.close() is None
    assert db.is_connected() is False and db.health_check() is False
    with pytest.raises(RuntimeError, match="^create table failed: "):
        db.create_tables()
    assert db.close() is None
    assert repr(db) == 'Zantoria(url="[REDACTED]", models=1)' and db.registered_models == ["User"]
    assert db.database_url_redacted() == q.ZantoriaConfig(express_db.url).database_url_redacted()


def test_the_url_and_its_password_are_never_shown(express_db):
    u = urllib.parse.urlsplit(express_db.url)
    db = q.Zantoria(express_db.url)
    assert repr(db) == 'Zantoria(url="[REDACTED]", models=0)'
    if u.password:
        shown = db.database_url_redacted()
        assert u.password not in shown and u.username not in shown and f"***@{u.hostname}" in shown
    db.close()


@pytest.mark.parametrize("make, strategy, minimum", [
    (lambda: q.Zantoria(MEMORY, auto_migrate=True), "PoolSize.fixed(1)", 1),
    (lambda: q.Zantoria(MEMORY), "PoolSize.Auto", 1),
    (lambda: q.Zantoria(MEMORY, config=q.ZantoriaConfig(MEMORY, auto_migrate=True, pool_size=PS.per_worker(4),
                                                        min_connections=3)), "PoolSize.fixed(1)", 1),
    # The arguments do not override a given configuration.
    (lambda: q.Zantoria(MEMORY, auto_migrate=True, config=q.ZantoriaConfig(MEMORY)), "PoolSize.Auto", 1),
    (lambda: q.Zantoria(MEMORY, config=q.ZantoriaConfig(MEMORY, pool_size=3, min_connections=2)),
     "PoolSize.fixed(3)", 2),
    (lambda: q.Zantoria(MEMORY, config=q.ZantoriaConfig("SQLITE::memory:", auto_migrate=True)), "PoolSize.Auto", 1),
])
def test_in_memory_rule(make, strategy, minimum):
    db = make()
    assert str(db.config.pool_size) == strategy and db.config.min_connections == minimum
    db.close()


def test_a_given_configuration_decides_url_and_flags():
    db = q.Zantoria("postgres://nobody:pw@127.0.0.1:1/none", auto_migrate=True, test_mode=True,
                    config=q.ZantoriaConfig(MEMORY, query_cache_ttl_secs=7))
    c = db.config
    assert (c.database_url, c.auto_migrate, c.test_mode, c.query_cache_ttl_secs) == (MEMORY, False, False, 7)
    assert db.health_check() is True
    assert db.config is not db.config
    plain = q.Zantoria(MEMORY, test_mode=True).config
    assert (plain.test_mode, plain.max_lifetime_secs, plain.leak_detection_threshold_secs) == (True, 1800, 30)


@pytest.mark.parametrize("kwargs, param", [
    (dict(database_url=1), "database_url"),
    (dict(database_url=MEMORY, config=MEMORY), "config"),
    (dict(database_url=MEMORY, config=PS.Auto), "config"),
    (dict(database_url=MEMORY, auto_migrate=1), "auto_migrate"),
    (dict(database_url=MEMORY, test_mode=None), "test_mode"),
    (dict(database_url=None, config=q.ZantoriaConfig(MEMORY)), "database_url"),
])
def test_wrong_argument_types_name_the_argument(kwargs, param):
    with pytest.raises(TypeError) as e:
        q.Zantoria(**kwargs)
    assert f"while processing '{param}'" in e.value.__notes__


def test_connection_failures():
    with pytest.raises(RuntimeError, match="^Zantoria connection failed: "):
        q.Zantoria("postgres://app:s3cret@127.0.0.1:1/app")
    with pytest.raises(RuntimeError, match="^Zantoria connection failed: "):
        q.Zantoria("nosuchscheme://x")
    with pytest.raises(TypeError):
        q.Zantoria()


def counting_listener():
    """A loopback socket that accepts and counts connections, closing each."""
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    srv.settimeout(0.2)
    seen = []
    stop = threading.Event()

    def serve():
        while not stop.is_set():
            try:
                conn, _ = srv.accept()
            except OSError:
                continue
            seen.append(1)
            conn.close()

    t = threading.Thread(target=serve, daemon=True)
    t.start()
    return srv.getsockname()[1], seen, lambda: (stop.set(), t.join(5), srv.close())


def test_a_fixed_pool_of_zero_is_refused_before_any_connection():
    port, seen, stop = counting_listener()
    try:
        for size in (0, PS.fixed(0)):
            cfg = q.ZantoriaConfig(f"postgres://app:pw@127.0.0.1:{port}/app", pool_size=size, connect_timeout_secs=2)
            with pytest.raises(RuntimeError) as e:
                q.Zantoria("unused", config=cfg)
            assert str(e.value) == ("Zantoria connection failed: configuration error: pool_size Fixed(0) is invalid: "
                                    "a pool needs at least one connection")
        time.sleep(0.3)
        assert seen == []
    finally:
        stop()


def test_properties_copy_what_is_registered():
    db = q.Zantoria(MEMORY)
    db.register_model(users())
    db.register_model(orders())
    assert db.registered_models == ["User", "Order"] == db._registered_models
    first, second = db.models
    assert (first.name, second.name) == ("User", "Order")
    first.field("extra", FT.text(), nullable=True)
    assert repr(db.models[0]) == repr(users())
    assert db.models[0] is not db.models[0]
    assert repr(db) == 'Zantoria(url="[REDACTED]", models=2)'
    for name in ("config", "models", "registered_models", "express"):
        with pytest.raises(AttributeError):
            setattr(db, name, None)


def columns_of(db, table):
    """(name, type, notnull, pk) of each column of a SQLite table."""
    return [(r[1], r[2], r[3], r[5]) for r in db.execute(f"PRAGMA table_info({table})")]


def test_table_statements_on_sqlite(make_db):
    sq = make_db("sqlite")
    db = q.Zantoria(sq.url)
    assert db.create_tables() is None
    assert table_names(sq) == set()  # nothing registered, nothing run
    db.register_model(users())
    db.register_model(orders())
    assert table_names(sq) == set()  # without auto_migrate registration touches no database
    db.create_tables()
    db.create_tables()  # IF NOT EXISTS: the second run changes nothing
    assert columns_of(sq, "users") == [("id", "TEXT", 0, 1), ("name", "TEXT", 1, 0), ("age", "INTEGER", 0, 0)]
    indexes = {r[1]: r[2] for r in sq.execute("PRAGMA index_list(users)")}
    assert "idx_users_age" in indexes and indexes["idx_users_age"] == 0
    assert [r[2] for r in sq.execute("PRAGMA index_info(idx_users_age)")] == ["age"]
    assert any(unique and name != "idx_users_age" for name, unique in indexes.items())  # name's UNIQUE
    assert [(r[2], r[3], r[4]) for r in sq.execute("PRAGMA foreign_key_list(orders)")] == [("users", "user_id", "id")]
    db.close()


def test_table_statements_on_postgres(make_db):
    pg = make_db("postgres")
    db = q.Zantoria(pg.url)
    db.register_model(model("Item", "items", ("label", FT.text())))
    wrapped = q.ModelDefinition("Audit", "audits")
    wrapped.field("id", FT.integer(), primary_key=True)
    db.register_model(wrapped)
    db.create_tables()
    rows = pg.execute("SELECT table_name, column_name, data_type, column_default FROM information_schema.columns "
                      "WHERE table_schema = ? AND column_name = 'id' ORDER BY table_name", (pg.schema,))
    for table, _, data_type, default in rows:
        assert data_type == "bigint" and default.startswith("nextval("), table  # BIGSERIAL
    assert {r[0] for r in rows} == {"audits", "items"}
    db.close()


def test_a_failing_index_stops_create_tables_after_the_table(make_db):
    # On PostgreSQL: SQLite reads a quoted name of no column as a string
    # and indexes that constant instead of failing.
    sq = make_db("postgres")
    sq.execute("CREATE TABLE users (id TEXT PRIMARY KEY)")
    db = q.Zantoria(sq.url)
    db.register_model(users())
    db.register_model(orders())
    with pytest.raises(RuntimeError) as e:
        db.create_tables()
    assert str(e.value).startswith("create table failed: ") and "age" in str(e.value)
    assert table_names(sq) == {"users"}  # the orders statements never ran
    db.close()


def test_auto_migrate_registration(make_db):
    sq = make_db("postgres")
    db = q.Zantoria(sq.url, auto_migrate=True)
    assert db.register_model(users()) is None
    assert table_names(sq) == {"users"}
    assert sq.execute("SELECT indexname FROM pg_indexes WHERE schemaname = ? AND indexname = 'idx_users_age'",
                      (sq.schema,)) == [("idx_users_age",)]
    db.register_model(users())  # a second entry; IF NOT EXISTS changes nothing
    assert db.registered_models == ["User", "User"]

    sq.execute("CREATE TABLE items (id INTEGER PRIMARY KEY)")
    item = q.ModelDefinition("Item", "items")
    item.field("id", FT.integer(), primary_key=True)
    item.field("sku", FT.text(), index=True)
    with pytest.raises(RuntimeError) as e:
        db.register_model(item)
    assert str(e.value).startswith("auto-migrate create table failed: ")
    assert db.registered_models[-1] == "Item"  # registered all the same
    db.close()
    with pytest.raises(RuntimeError, match="^auto-migrate create table failed: "):
        db.register_model(orders())


def test_register_model_refusals():
    db = q.Zantoria(MEMORY)
    with pytest.raises(TypeError) as e:
        db.register_model("users")
    assert "while processing 'model'" in e.value.__notes__
    with pytest.raises(RuntimeError, match="^model registration failed: "):
        db.register_model(q.ModelDefinition("Empty", "empty"))
    assert db.registered_models == []


NODE_PREFIXES = ["Create", "Read", "Update", "Delete", "List", "Upsert", "Count", "BulkCreate", "BulkUpdate",
                 "BulkDelete", "BulkUpsert"]


def test_register_nodes_adds_eleven_types_per_model_until_a_runtime_shares_the_registry():
    db = q.Zantoria(MEMORY)
    db.register_model(users())
    reg = q.NodeRegistry()
    before = set(reg.list_types())
    assert db.register_nodes(reg) is None
    assert set(reg.list_types()) - before == {p + "User" for p in NODE_PREFIXES}
    db.register_model(orders())
    assert db.register_nodes(reg) is None  # User is refused (already there), Order is added
    assert set(reg.list_types()) - before == {p + m for p in NODE_PREFIXES for m in ("User", "Order")}
    with pytest.raises(TypeError) as e:
        db.register_nodes(db)
    assert "while processing 'registry'" in e.value.__notes__
    rt = q.Runtime(reg)
    with pytest.raises(RuntimeError) as e:
        db.register_nodes(reg)
    assert str(e.value) == "cannot register nodes: registry is already shared with a Runtime"
    del rt


RESOLVE = """
import json, os, sys
from quorvel import _quorvel as q
url, given = sys.argv[1], json.loads(sys.argv[2])
size = None if given is None else getattr(q.PoolSize, given[0])(given[1])
print(q.Zantoria(url).resolve_pool_size(size) if size is not None else q.Zantoria(url).resolve_pool_size())
"""


def resolve_in_subprocess(url, size, env):
    clean = {k: v for k, v in os.environ.items() if k not in ("WEB_CONCURRENCY", "UVICORN_WORKERS", "WORKERS",
                                                             "ZANTORIA_MAX_CONNECTIONS")}
    clean.update(env)
    import json
    out = subprocess.run([sys.executable, "-c", RESOLVE, url, json.dumps(size)], env=clean, capture_output=True,
                         text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    return int(out.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("size, env, want", [
    (("fixed", 20), {}, 20),
    (None, {}, 3),
    (None, {"ZANTORIA_MAX_CONNECTIONS": "50"}, 3),
    (None, {"WEB_CONCURRENCY": "2"}, 2),
    (("auto_", None), {"WORKERS": "4"}, 2),
    (("per_worker", 5), {"UVICORN_WORKERS": "3"}, 15),
    (("per_worker", 5), {"WEB_CONCURRENCY": "0", "UVICORN_WORKERS": "3"}, 15),
    (("per_worker", 5), {"WEB_CONCURRENCY": "two", "UVICORN_WORKERS": "+3", "WORKERS": "9"}, 15),
    (("per_worker", 0), {}, 1),
    (("fixed", 0), {}, 0),
])
def test_resolve_pool_size_on_sqlite(size, env, want):
    if size == ("auto_", None):
        size = None
    assert resolve_in_subprocess(MEMORY, size, env) == want


def test_resolve_pool_size_on_postgres(make_db):
    pg = make_db("postgres")
    limit = int(pg.execute("SHOW max_connections")[0][0])
    assert resolve_in_subprocess(pg.url, None, {"WORKERS": "4"}) == max(2, int(limit / 4 * 0.7))
    assert resolve_in_subprocess(pg.url, None, {}) == max(2, int(limit * 0.7))


def test_resolve_pool_size_arguments():
    db = q.Zantoria(MEMORY, config=q.ZantoriaConfig(MEMORY, pool_size=7))
    assert db.resolve_pool_size() == 7
    assert db.resolve_pool_size(None) == 7 and db.resolve_pool_size(pool_size=PS.fixed(9)) == 9
    with pytest.raises(TypeError) as e:
        db.resolve_pool_size(9)
    assert "while processing 'pool_size'" in e.value.__notes__


def test_express_shares_the_database_and_outlives_the_object():
    db = q.Zantoria(MEMORY)
    db.register_model(public_model("Note", "notes", ("body", FT.text())))
    db.create_tables()
    first = db.express
    assert first is not db.express
    row = first.create("Note", {"body": "kept"})
    assert db.express.read("Note", row["id"])["body"] == "kept"
    del db
    assert first.read("Note", row["id"])["body"] == "kept"


def test_an_express_object_knows_the_models_registered_when_it_was_taken():
    db = q.Zantoria(MEMORY)
    db.register_model(public_model("Note", "notes", ("body", FT.text())))
    before = db.express
    db.register_model(public_model("Tag", "tags", ("label", FT.text())))
    db.create_tables()
    after = db.express
    with pytest.raises(RuntimeError, match="model not registered"):
        before.create("Tag", {"label": "x"})
    assert after.create("Tag", {"label": "x"})["label"] == "x"
    assert before.count("Note") == after.count("Note") == 0
    before.register_model(public_model("Pin", "pins", ("at", FT.integer())))
    assert "Pin" in db.registered_models  # one registry underneath
    db.create_tables()
    assert before.create("Pin", {"at": 1})["at"] == 1
    with pytest.raises(RuntimeError, match="model not registered"):
        after.create("Pin", {"at": 2})


def test_in_memory_database_under_auto_is_one_for_the_object():
    db = q.Zantoria(MEMORY)
    assert str(db.config.pool_size) == "PoolSize.Auto"
    db.register_model(public_model("Note", "notes", ("body", FT.text())))
    db.create_tables()
    ex = db.express
    made, errors = [], []

    def write_and_read():
        try:
            for _ in range(10):
                made.append(ex.read("Note", ex.create("Note", {"body": "x"})["id"]))
        except Exception as exc:  # noqa: BLE001 - reported below
            errors.append(exc)

    threads = [threading.Thread(target=write_and_read) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert errors == [] and len(made) == 60 and all(made)
    assert ex.count("Note") == 60
    db.create_tables()  # every connection sees the tables made through another


def cached_db():
    db = q.Zantoria(MEMORY, config=q.ZantoriaConfig(MEMORY, enable_query_cache=True))
    public, pii = q.DataClassification.public(), q.DataClassification.pii()
    doc = q.ModelDefinition("M", "docs")
    doc.field("id", FT.text(), primary_key=True, classification=public)
    doc.field("tenant_id", FT.text(), nullable=True, classification=public)
    doc.field("title", FT.text(), classification=public)
    doc.multi_tenant()
    db.register_model(doc)
    card = q.ModelDefinition("Card", "cards")
    card.field("id", FT.integer(), primary_key=True, classification=public)
    card.field("number", FT.text(), classification=pii)
    db.register_model(card)
    db.create_tables()
    return db


def test_cached_reads_are_keyed_by_tenant_even_with_separators_inside():
    ex = cached_db().express
    # Joined with ":" unescaped, (tenant "a:M:read:b", id "1") and (tenant
    # "a", id "b:M:read:1") would render the same cache key.
    ex.create_scoped("M", {"id": "1", "title": "secret of a:M:read:b"}, False, q.WriteScope(tenant_id="a:M:read:b"))
    assert ex.read_with_tenant("M", "1", "a:M:read:b")["title"] == "secret of a:M:read:b"  # fills the cache
    assert ex.read_with_tenant("M", "1", "a:M:read:b")["title"] == "secret of a:M:read:b"  # a hit
    assert ex.read_with_tenant("M", "b:M:read:1", "a") is None
    assert ex.read_with_tenant("M", "1", "a") is None
    ex.create_scoped("M", {"id": "b:M:read:1", "title": "of a"}, False, q.WriteScope(tenant_id="a"))
    assert ex.read_with_tenant("M", "b:M:read:1", "a")["title"] == "of a"
    assert ex.read_with_tenant("M", "1", "a:M:read:b")["title"] == "secret of a:M:read:b"


def test_a_cached_row_is_masked_for_each_reader():
    ex = cached_db().express
    row = ex.create("Card", {"number": "4111111111111111"})
    with q.with_caller_clearance(q.DataClassification.pii()):
        assert ex.read("Card", row["id"])["number"] == "4111111111111111"  # fills the cache
    assert ex.read("Card", row["id"])["number"] != "4111111111111111"
    with q.with_caller_clearance(q.DataClassification.pii()):
        assert ex.read("Card", row["id"])["number"] == "4111111111111111"
    fresh = ex.create("Card", {"number": "5500000000000004"})
    assert ex.read("Card", fresh["id"])["number"] != "5500000000000004"  # filled by a public reader
    with q.with_caller_clearance(q.DataClassification.pii()):
        assert ex.read("Card", fresh["id"])["number"] == "5500000000000004"


def test_auto_migrated_in_memory_tables_are_the_ones_later_calls_see():
    db = q.Zantoria(MEMORY, auto_migrate=True)
    db.register_model(public_model("Note", "notes", ("body", FT.text())))
    assert db.express.create("Note", {"body": "x"})["body"] == "x"
    assert db.pool_status()["pool_size"] == 1


@pytest.mark.parametrize("pool_size", [PS.Auto, PS.fixed(2)], ids=["auto", "fixed_2"])
def test_an_open_in_memory_stream_leaves_other_calls_a_connection(pool_size):
    # A checkout waits at most 1 s: a pool of one connection held by the
    # stream would fail the calls below with "pool timed out".
    db = q.Zantoria(MEMORY, config=q.ZantoriaConfig(MEMORY, pool_size=pool_size, connect_timeout_secs=1))
    db.execute_raw("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)")
    for i in range(5):
        db.execute_raw("INSERT INTO t (id, v) VALUES (?, ?)", [i, f"r{i}"])
    stream = db.stream("SELECT id FROM t ORDER BY id", batch_size=2)
    assert [r["id"] for r in stream.next_batch()] == [0, 1]
    assert db.execute_raw("SELECT count(*) AS n FROM t") == [{"n": 5}]
    db.execute_raw("INSERT INTO t (id, v) VALUES (5, 'r5')")
    assert [r["id"] for r in stream.next_batch()] == [2, 3]
    assert [r["id"] for r in stream.next_batch()] == [4, 5]
    assert db.pool_status()["pool_size"] >= 2
    stream.close()
    other = q.Zantoria(MEMORY)
    with pytest.raises(RuntimeError, match="no such table: t"):
        other.execute_raw("SELECT count(*) FROM t")
    other.close()
    db.close()


@pytest.mark.parametrize("cls", ["Zantoria", "ZantoriaExpress", "ZantoriaExpressSync"])
def test_opening_a_file_another_connection_writes_waits_for_it(tmp_path, cls):
    import sqlite3

    path = tmp_path / "busy.db"
    writer = sqlite3.connect(path, isolation_level=None, check_same_thread=False)
    writer.execute("CREATE TABLE t (x)")
    writer.execute("BEGIN IMMEDIATE")
    writer.execute("INSERT INTO t VALUES (1)")
    later = threading.Timer(0.3, lambda: writer.execute("COMMIT"))
    later.start()
    try:
        db = getattr(q, cls)(f"sqlite://{path}")
    finally:
        later.join()
    writer.close()
    with sqlite3.connect(path) as check:
        assert check.execute("PRAGMA journal_mode").fetchone() == ("wal",)
        assert check.execute("SELECT count(*) FROM t").fetchone() == (1,)
    db.close()


def test_calls_from_every_kind_of_thread_complete(tmp_path):
    db = q.Zantoria(f"sqlite://{tmp_path / 'threads.db'}")
    finishes(lambda: db.register_model(public_model("Note", "notes", ("body", FT.text()))))  # a plain thread

    r = q.NodeRegistry()
    r.register_callback("Create", lambda inputs: (db.create_tables(), {"ok": db.health_check()})[1], [], ["ok"])
    rt = q.Runtime(r)
    b = q.WorkflowBuilder()
    b.add_node("Create", "n")
    assert finishes(lambda: rt.execute(b.build(r)))["results"] == {"n": {"ok": True}}

    async def inside_a_loop():
        db.register_model(public_model("Tag", "tags", ("label", FT.text())))
        db.create_tables()
        return db.resolve_pool_size(PS.fixed(4))

    assert finishes(lambda: asyncio.run(inside_a_loop())) == 4
    assert db.express.count("Tag") == 0


def test_dropped_objects_take_their_runtime_threads_with_them(tmp_path):
    url = f"sqlite://{tmp_path / 'drop.db'}"
    q.Zantoria(url).close()  # the module's own threads, made once
    baseline = steady_thread_count()  # threads of earlier tests may still be leaving
    for _ in range(30):
        db = q.Zantoria(url)
        db.health_check()
        del db
    assert settled_thread_count(baseline) <= baseline


def test_blocking_calls_hold_the_object_so_registration_fails_instead_of_waiting(make_db):
    pg = make_db("postgres")
    db = q.Zantoria(pg.url)
    db.register_model(users())
    db.create_tables()
    pg.execute("DROP INDEX idx_users_age")
    started, errors = threading.Event(), []

    def create_again():
        started.set()
        try:
            db.create_tables()
        except BaseException as exc:  # noqa: BLE001 - checked below
            errors.append(exc)

    with table_locked(pg, "users"):
        t = threading.Thread(target=create_again, daemon=True)
        t.start()
        started.wait(10)
        time.sleep(0.5)  # create_tables now waits on the lock, holding the object
        with pytest.raises(RuntimeError) as e:
            db.register_model(orders())
        assert str(e.value) == "Already borrowed"
        assert repr(db) == 'Zantoria(url="[REDACTED]", models=1)'  # shared holds go on
    t.join(30)
    assert not t.is_alive() and errors == []
    db.close()


def test_auto_migrating_registration_holds_the_object_exclusively(make_db):
    pg = make_db("postgres")
    db = q.Zantoria(pg.url, auto_migrate=True)
    db.register_model(users())
    pg.execute("DROP INDEX idx_users_age")
    errors = []

    def register_again():
        try:
            db.register_model(users())
        except BaseException as exc:  # noqa: BLE001 - checked below
            errors.append(exc)

    with table_locked(pg, "users"):
        t = threading.Thread(target=register_again, daemon=True)
        t.start()
        time.sleep(0.5)  # the index statement now waits on the lock
        for read in (lambda: repr(db), lambda: db.registered_models, lambda: db.pool_status(), db.health_check):
            with pytest.raises(RuntimeError) as e:
                read()
            assert str(e.value) == "Already mutably borrowed"
    t.join(30)
    assert not t.is_alive() and errors == []
    assert db.registered_models == ["User", "User"]
    db.close()


BINARY_COLUMN = {"sqlite": "BLOB", "postgres": "BYTEA", "mariadb": "BLOB"}


def test_binary_columns_read_as_bytes_on_every_read_path(outside_db):
    # No field type declares a binary column, so the table is made outside
    # and its model reads the column as Text.
    outside_db.execute(f"CREATE TABLE blobs (id INTEGER PRIMARY KEY, data {BINARY_COLUMN[outside_db.kind]})")
    stored = [b"\x00\xff\x80", b"", b"plain"]
    for i, value in enumerate(stored, 1):
        outside_db.execute("INSERT INTO blobs (id, data) VALUES (?, ?)", (i, value))
    db = q.Zantoria(outside_db.url)
    db.register_model(public_model("Blob", "blobs", ("data", FT.text())))
    reg = q.NodeRegistry()
    db.register_nodes(reg)
    rt = q.Runtime(reg)

    def node(type_name, inputs):
        b = q.WorkflowBuilder()
        b.add_node(type_name, "n")
        return rt.execute(b.build(reg), inputs)["results"]["n"]

    sql = "SELECT data FROM blobs ORDER BY id"
    with db.stream(sql, batch_size=2) as s:
        streamed = [r["data"] for r in s]
    with db.transaction() as tx:
        in_transaction = [r["data"] for r in tx.execute_raw(sql)]
    reads = {
        "Read node": [node("ReadBlob", {"id": i})["record"]["data"] for i in (1, 2, 3)],
        "List node": [r["data"] for r in sorted(node("ListBlob", {})["records"], key=lambda r: r["id"])],
        "execute_raw": [r["data"] for r in db.execute_raw(sql)],
        "stream": streamed,
        "transaction": in_transaction,
    }
    for path, values in reads.items():
        assert values == stored and all(type(v) is bytes for v in values), path
    db.close()
