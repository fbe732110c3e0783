"""The raw-SQL methods of Zantoria on SQLite, PostgreSQL and MariaDB: rows
as dicts, the rows-affected count, the lightweight pool, the blocking pair
from other runtimes' threads, arguments, and each method's failure prefix."""
import pytest
from quorvel import _quorvel as q


@pytest.fixture
def zdb(zantoria_db):
    db, d = zantoria_db
    db.execute_raw("CREATE TABLE tv (id INTEGER PRIMARY KEY, v INTEGER, ver INTEGER)")
    return db, d


RUNTIME_METHODS = ["execute_raw", "execute_lightweight", "execute_raw_blocking", "execute_lightweight_blocking"]


def test_statements_rows_and_parameters(zdb):
    db, outside = zdb
    assert db.execute_raw("INSERT INTO tv (id, v, ver) VALUES (1, 10, 9)") == []
    assert db.execute_raw("INSERT INTO tv (id, v, ver) VALUES (?, ?, ?)", [2, 20, 1]) == []
    for name in RUNTIME_METHODS:
        fn = getattr(db, name)
        expected = [{"id": 1, "v": 10}, {"id": 2, "v": 20}]
        assert fn("SELECT id, v FROM tv ORDER BY id") == expected
        assert fn("SELECT id, v FROM tv ORDER BY id", None) == expected
        assert fn("SELECT id, v FROM tv ORDER BY id", []) == expected
        assert fn(sql="SELECT v FROM tv WHERE id = ?", params=[2]) == [{"v": 20}]
        assert fn("SELECT 1 AS a, 2 AS a") in ([{"a": 1}], [{"a": 2}])  # one key for the name
        with pytest.raises(TypeError) as info:
            fn("SELECT ?", (1,))
        assert "while processing 'params'" in info.value.__notes__
        with pytest.raises(TypeError) as info:
            fn(1)
        assert "while processing 'sql'" in info.value.__notes__
    assert outside.execute("SELECT COUNT(*) FROM tv") == [(2,)]


def test_rows_affected_lets_a_caller_refuse_a_stale_write(zdb):
    db, _ = zdb
    db.execute_raw("INSERT INTO tv (id, v, ver) VALUES (1, 0, 9)")
    stale = "UPDATE tv SET v = v + 1 WHERE id = ? AND ver = ?"
    assert db.execute_raw_params_affected(stale, [1, 8]) == 0
    assert db.execute_raw_params_affected(stale, [1, 9]) == 1
    assert db.execute_raw_params_affected("DELETE FROM tv") == 1
    assert type(db.execute_raw_params_affected("DELETE FROM tv", [])) is int


def test_each_method_fails_with_its_own_prefix_and_never_a_tenant_class(zdb):
    db, _ = zdb
    prefixes = {"execute_raw": "SQL execution failed: ", "execute_raw_params_affected": "SQL execution failed: ",
                "execute_lightweight": "lightweight SQL execution failed: ",
                "execute_raw_blocking": "SQL execution failed (blocking): ",
                "execute_lightweight_blocking": "lightweight SQL execution failed (blocking): "}
    texts = set()
    for name, prefix in prefixes.items():
        with pytest.raises(RuntimeError) as info:
            getattr(db, name)("SELECT * FROM no_such_table")
        assert type(info.value) is RuntimeError
        message = str(info.value)
        assert message.startswith(prefix + "database error: "), message
        texts.add(message[len(prefix):])
    assert len(texts) == 1  # the same framework error after each prefix
    with pytest.raises(TypeError):
        db.execute_raw("SELECT ?", [object()])


def test_without_a_lightweight_pool_the_lightweight_methods_use_the_main_one(tmp_path):
    path = tmp_path / "plain.db"
    url = f"sqlite://{path}"
    db = q.Zantoria(url, config=q.ZantoriaConfig(url, enable_lightweight_pool=False))
    db.execute_raw("CREATE TABLE t (id INTEGER PRIMARY KEY)")
    db.execute_raw("INSERT INTO t (id) VALUES (1)")
    assert db.execute_lightweight("SELECT id FROM t") == db.execute_raw("SELECT id FROM t") == [{"id": 1}]
    assert db.execute_lightweight_blocking("SELECT id FROM t") == [{"id": 1}]
    db.close()


def test_the_blocking_pair_works_from_a_callback_node_and_inside_a_current_thread_runtime(zdb):
    db, _ = zdb
    db.execute_raw("INSERT INTO tv (id, v, ver) VALUES (1, 5, 0)")
    seen = []

    def node(inputs):
        seen.append((db.execute_raw_blocking("SELECT v FROM tv"), db.execute_lightweight_blocking("SELECT v FROM tv")))
        return {}

    registry = q.NodeRegistry()
    registry.register_callback("ReadRaw", node, [], [])
    b = q.WorkflowBuilder()
    b.add_node("ReadRaw", "n")
    q.Runtime(registry).execute(b.build(registry))
    assert seen == [([{"v": 5}], [{"v": 5}])]
    assert q._in_current_thread_runtime(lambda: db.execute_raw_blocking("SELECT v FROM tv")) == [{"v": 5}]


def test_postgres_insert_returning_through_the_fallback_decoder_writes_once(make_db):
    d = make_db("postgres")
    d.execute("CREATE TABLE j (id SERIAL PRIMARY KEY, at TIMESTAMPTZ NOT NULL DEFAULT now(), amount NUMERIC)")
    db = q.Zantoria(d.url)
    rows = db.execute_raw("INSERT INTO j (amount) VALUES (?) RETURNING id, at, amount", [1.5])
    assert len(rows) == 1 and rows[0]["id"] == 1
    assert d.execute("SELECT count(*) FROM j") == [(1,)]
    # Bytes bind as bytes, lists and dicts as JSON.
    d.execute("CREATE TABLE b (raw BYTEA, doc JSONB)")
    db.execute_raw("INSERT INTO b (raw, doc) VALUES (?, ?)", [b"\x00\xff", {"k": [1, 2]}])
    assert d.execute("SELECT raw, doc FROM b") == [(b"\x00\xff", {"k": [1, 2]})]
    db.close()


@pytest.mark.serial
@pytest.mark.parametrize("entry", ["Zantoria.execute_raw", "ZantoriaExpressSync.create"])
def test_a_locked_sqlite_file_is_reported_after_one_busy_timeout(tmp_path, entry):
    """Another connection holds the write lock throughout: the write fails
    once the 5 s busy timeout has passed, not after a second wait."""
    import sqlite3
    import time

    from express_support import users

    path = tmp_path / "locked.db"
    url = f"sqlite://{path}"
    if entry == "Zantoria.execute_raw":
        db = q.Zantoria(url)
        db.execute_raw("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)")
        write = lambda: db.execute_raw("INSERT INTO t (v) VALUES ('x')")  # noqa: E731
    else:
        db = q.ZantoriaExpressSync(url)
        db.register_model(users())
        db.create_tables()
        write = lambda: db.create("User", {"name": "n", "age": 1})  # noqa: E731
    holder = sqlite3.connect(path, isolation_level=None)
    holder.execute("BEGIN IMMEDIATE")
    try:
        started = time.monotonic()
        with pytest.raises(Exception) as info:
            write()
        took = time.monotonic() - started
    finally:
        holder.execute("ROLLBACK")
        holder.close()
    assert "database is locked" in str(info.value)
    assert 5.0 <= took < 7.5, took
    db.close()
