"""The SQL nodes on SQLite files, PostgreSQL and MariaDB: pools by key,
parameter binding and typed rows, and transactions that stay on one
connection."""
import json
import os
import subprocess
import sys
import threading

import pytest
from quorvel import _quorvel as q

from node_support import build
from pg_support import MariaDb, mysql_base_url
from sql_support import Sql


@pytest.fixture(params=["sqlite", "postgres", "mariadb"])
def anydb(request, make_db):
    if request.param == "mariadb":
        d = MariaDb(mysql_base_url())
        yield d
        d.close()
    else:
        yield make_db(request.param)


@pytest.fixture
def sql():
    return Sql()


def failure(fn, *args, **kwargs):
    with pytest.raises(RuntimeError) as e:
        fn(*args, **kwargs)
    return str(e.value)


# --- pools -------------------------------------------------------------------


def test_connection_actions_report_the_pool(sql, anydb):
    driver = {"sqlite": "sqlite", "postgres": "postgres", "mariadb": "mysql"}[anydb.kind]
    url = anydb.url.replace("mariadb://", "mysql://", 1)
    out = sql.connect(url, max_connections=3)
    assert out == {"connected": True, "pool_key": sql.key, "pool_size": 3, "idle_connections": 0,
                   "latency_ms": 0, "driver": driver}
    status = sql.conn("pool_status")
    assert status["connected"] is True and status["driver"] == "detected"
    assert 1 <= status["pool_size"] <= 3 and status["idle_connections"] == status["pool_size"]
    ping = sql.conn("ping")
    assert ping["connected"] is True and ping["latency_ms"] >= 0
    assert sql.conn("disconnect") == {"connected": False, "pool_key": sql.key, "pool_size": 0,
                                      "idle_connections": 0, "latency_ms": 0, "driver": "none"}
    assert sql.conn("pool_status")["connected"] is False
    assert f"no pool registered under key '{sql.key}'" in failure(sql.conn, "ping")


def test_a_second_connect_displaces_the_first_pool(sql, tmp_path):
    first = f"sqlite://{tmp_path}/a.db"
    second = f"sqlite://{tmp_path}/b.db"
    sql.connect(first)
    sql.query("CREATE TABLE only_in_a (x INTEGER)")
    sql.connect(second)
    # The key now names the second database, which has no such table.
    assert "query execution failed" in failure(sql.query, "SELECT x FROM only_in_a")


@pytest.mark.parametrize(
    "config, env, message",
    [({}, {}, "connection string not found: neither 'connection_string' config nor 'DATABASE_URL' environment "
               "variable is set"),
     ({"connection_string_env": "MY_DB"}, {"DATABASE_URL": "sqlite::memory:"},
      "neither 'connection_string' config nor 'MY_DB' environment variable is set"),
     ({"max_connections": 0}, {"DATABASE_URL": "sqlite::memory:"},
      "invalid input 'max_connections': expected at least 1, got 0")],
)
def test_connect_refusals(sql, monkeypatch, config, env, message):
    monkeypatch.delenv("DATABASE_URL", raising=False)
    monkeypatch.delenv("MY_DB", raising=False)
    for k, v in env.items():
        monkeypatch.setenv(k, v)
    assert message in failure(sql.node, "DatabaseConnectionNode", dict(config, pool_key=sql.key),
                              {"action": "connect"})
    assert sql.conn("pool_status")["connected"] is False


def test_the_environment_is_read_at_each_connect(sql, monkeypatch, tmp_path):
    monkeypatch.setenv("DATABASE_URL", f"sqlite://{tmp_path}/one.db")
    sql.conn("connect")
    sql.query("CREATE TABLE t (x INTEGER)")
    monkeypatch.setenv("DATABASE_URL", f"sqlite://{tmp_path}/two.db")
    sql.conn("connect")
    assert sql.query("SELECT name FROM sqlite_master WHERE type = 'table'")["rows"] == []


def test_min_connections_above_the_maximum_counts_as_the_maximum(sql, tmp_path):
    sql.connect(f"sqlite://{tmp_path}/m.db", max_connections=2, min_connections=9)
    assert sql.conn("pool_status")["pool_size"] == 2


def run_child(body, env_extra):
    env = {k: v for k, v in os.environ.items() if k in ("PATH", "PYTHONPATH", "LD_LIBRARY_PATH")}
    env.update(env_extra)
    proc = subprocess.run([sys.executable, "-c", "from sql_support import Sql\nimport json\n" + body],
                          env=dict(env, PYTHONPATH=os.pathsep.join([os.path.dirname(__file__),
                                                                     env.get("PYTHONPATH", "")])),
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr[-3000:]
    return proc.stdout, proc.stderr


def test_single_connection_memory_pool_is_pinned_with_one_warning():
    body = """
s = Sql()
s.connect("sqlite::memory:", max_connections=1, idle_timeout_ms=5000)
s.query("CREATE TABLE t (x INTEGER)")
s.connect("sqlite::memory:", max_connections=1, pool_key=s.key + "b")
s.connect("sqlite::memory:", max_connections=2, idle_timeout_ms=5000, pool_key=s.key + "c")
"""
    _, log = run_child(body, {"QUORVEL_LOG": "warn"})
    lines = [l for l in log.splitlines() if "pinning pool max_lifetime/idle_timeout to None" in l]
    assert len(lines) == 1, log
    assert "reason=in_memory_single_conn" in lines[0]
    assert "ignored_idle_timeout_ms=5000" in lines[0] and "ignored_max_lifetime_ms" not in lines[0]


def test_a_wrong_password_is_in_no_message_and_no_log(pg):
    import urllib.parse

    u = urllib.parse.urlsplit(pg.base_url)
    secret = "Sekr3t-pw-never-shown"
    netloc = f"{u.username}:{secret}@{u.hostname}:{u.port}"
    url = urllib.parse.urlunsplit((u.scheme, netloc, u.path, u.query, ""))
    body = f"""
s = Sql()
try:
    s.connect({url!r}, connect_timeout_ms=5000)
    print(json.dumps("connected"))
except RuntimeError as e:
    print(json.dumps(str(e) + " | " + str(e.__cause__)))
"""
    out, log = run_child(body, {"QUORVEL_LOG": "debug"})
    message = json.loads(out)
    assert "failed to connect to database (check connection string and network)" in message
    assert "Database connection failed" in log
    assert secret not in message and secret not in log


# --- queries -----------------------------------------------------------------


def make_table(db):
    db.execute("CREATE TABLE t (id INTEGER, name VARCHAR(20), score REAL, big BIGINT, doc TEXT)")
    for row in [(1, "a", 1.5, None, "x"), (2, "b", 2.5, 20, "y"), (3, "c", None, 30, "z")]:
        db.execute("INSERT INTO t VALUES (?, ?, ?, ?, ?)", row)


def test_named_parameters_bind_on_every_database(sql, anydb):
    make_table(anydb)
    sql.connect(anydb.url)
    out = sql.query("SELECT id, name FROM t WHERE id = :x OR big = :y OR id = :x ORDER BY id", {"x": 1, "y": 30})
    assert out["rows"] == [{"id": 1, "name": "a"}, {"id": 3, "name": "c"}]
    assert out["row_count"] == 2 and out["columns"] == ["id", "name"]


def test_rows_come_back_typed(sql, anydb):
    make_table(anydb)
    sql.connect(anydb.url)
    rows = sql.query("SELECT id, name, score, big, doc FROM t ORDER BY id")["rows"]
    assert rows[0] == {"id": 1, "name": "a", "score": 1.5, "big": None, "doc": "x"}
    assert rows[2]["score"] is None and rows[2]["big"] == 30


def test_each_parameter_kind_binds(sql, anydb):
    anydb.execute("CREATE TABLE p (id INTEGER, v TEXT, f REAL, b INTEGER)")
    sql.connect(anydb.url)
    ins = "INSERT INTO p (id, v, f, b) VALUES (:id, :v, :f, :b)"
    sql.query(ins, {"id": 1, "v": {"k": [1, "two"]}, "f": 0.25, "b": 7})
    sql.query(ins, {"id": 2, "v": None, "f": None, "b": None})
    sql.query(ins, {"id": 3, "v": "O'Brien; DROP TABLE p", "f": 1.0, "b": -1})
    rows = sql.query("SELECT id, v, f, b FROM p ORDER BY id")["rows"]
    assert json.loads(rows[0]["v"]) == {"k": [1, "two"]} and " " not in rows[0]["v"]
    assert rows[0]["f"] == 0.25 and rows[0]["b"] == 7
    assert rows[1] == {"id": 2, "v": None, "f": None, "b": None}
    assert rows[2]["v"] == "O'Brien; DROP TABLE p"


def test_row_limit_keeps_the_columns(sql, sqlite_db):
    make_table(sqlite_db)
    sql.connect(sqlite_db.url)
    none = sql.query("SELECT id, name FROM t", max_rows=0)
    assert none["rows"] == [] and none["row_count"] == 0 and none["columns"] == ["id", "name"]
    two = sql.query("SELECT id FROM t ORDER BY id", max_rows=2)
    assert two["rows"] == [{"id": 1}, {"id": 2}] and two["row_count"] == 2
    empty = sql.query("SELECT id FROM t WHERE id > 99")
    assert empty["rows"] == [] and empty["columns"] == []


@pytest.mark.parametrize(
    "query, params, config, message",
    [("SELECT ':abc'", {}, {}, "invalid input 'params': expected object with key 'abc', got missing key 'abc'"),
     ("SELECT :a", [1], {}, "invalid input 'params': expected object with key 'a', got missing key 'a'"),
     ("SELECT 1", None, {"param_style": "NAMED"},
      "invalid input 'param_style': expected one of: positional, named, auto, got NAMED")],
)
def test_query_refusals(sql, sqlite_db, query, params, config, message):
    sql.connect(sqlite_db.url)
    with pytest.raises(RuntimeError) as e:
        sql.query(query, params, **config)
    # A factory's refusal arrives as the build error's cause.
    assert message in str(e.value) + str(e.value.__cause__)


def test_casts_are_not_parameters_and_unlisted_types_read_as_text(sql, pg):
    pg.execute("CREATE TABLE u (id INTEGER, d DATE, n NUMERIC(6,2), raw BYTEA, ok BOOLEAN)")
    pg.execute("INSERT INTO u VALUES (1, '2024-02-29', 12.5, '\\x0102', true)")
    sql.connect(pg.url)
    out = sql.query("SELECT id::text AS id, d, n, raw, ok FROM u")
    assert out["rows"] == [{"id": "1", "d": "2024-02-29", "n": 12.5, "raw": b"\x01\x02", "ok": True}]
    named = sql.query("SELECT id::text AS id FROM u WHERE id = :id", {"id": 1}, param_style="named")
    assert named["rows"] == [{"id": "1"}]


def test_a_timed_out_query_frees_its_connection(sql, pg):
    sql.connect(pg.url, max_connections=1)
    assert "timed out" in failure(sql.query, "SELECT pg_sleep(30)", timeout_ms=200).lower()
    # The only connection comes back once the server stopped the statement,
    # outside any transaction.
    assert sql.query("SELECT 1 AS one")["rows"] == [{"one": 1}]


# --- transactions -------------------------------------------------------------


def test_batches_commit_or_leave_nothing(sql, anydb):
    anydb.execute("CREATE TABLE b (id INTEGER PRIMARY KEY, v INTEGER)")
    anydb.execute("INSERT INTO b VALUES (1, 0), (2, 0), (3, 0)")
    sql.connect(anydb.url)
    ph = "?" if anydb.kind == "mariadb" else "$1"
    ok = sql.txn("begin_and_execute", queries=[
        {"query": "UPDATE b SET v = 1 WHERE id <= 2"},
        {"query": f"INSERT INTO b VALUES (4, {ph}), (5, 0), (6, 0)", "params": [9]},
    ])
    assert ok["status"] == "committed" and ok["rows_affected"] == 5
    assert ok["transaction_id"].startswith("txn_") and len(ok["transaction_id"]) == 40
    assert ok["results"] == [{"query_index": 0, "rows_affected": 2, "status": "ok"},
                             {"query_index": 1, "rows_affected": 3, "status": "ok"}]
    message = failure(sql.txn, "begin_and_execute", queries=[
        {"query": "INSERT INTO b VALUES (7, 0)"},
        {"query": "INSERT INTO b VALUES (1, 0)"},
        {"query": "INSERT INTO b VALUES (8, 0)"},
    ])
    assert "transaction query 1 failed (rolled back): " in message
    assert sorted(r[0] for r in anydb.execute("SELECT id FROM b")) == [1, 2, 3, 4, 5, 6]
    bad = failure(sql.txn, "begin_and_execute", queries=[{"query": "INSERT INTO b VALUES (9, 0)"}, "oops"])
    assert "invalid input 'queries': expected array of objects with 'query' key, got non-object at index 1" in bad
    assert sorted(r[0] for r in anydb.execute("SELECT id FROM b")) == [1, 2, 3, 4, 5, 6]


@pytest.mark.parametrize(
    "action, inputs, message",
    [("savepoint", {"savepoint_name": "a-b"},
      "invalid input 'savepoint_name': expected non-empty alphanumeric characters and underscores, got a-b"),
     ("savepoint", {"savepoint_name": ""}, "got "),
     ("commit", {}, "missing required input: transaction_id"),
     ("commit", {"transaction_id": "txn_nope"}, "failed to commit transaction: "),
     ("rollback", {"transaction_id": "txn_nope"}, "failed to rollback transaction: "),
     ("release_savepoint", {"transaction_id": "txn_nope", "savepoint_name": "s"}, "failed to release savepoint 's': "),
     ("BEGIN", {}, "invalid input 'action'")],
)
def test_transaction_refusals(sql, sqlite_db, action, inputs, message):
    sql.connect(sqlite_db.url)
    assert message in failure(sql.txn, action, **inputs)


def test_begin_pins_its_connection_until_commit(sql, anydb):
    sql.connect(anydb.url, max_connections=3)
    begun = sql.txn("begin")
    assert begun["status"] == "begun"
    tid = begun["transaction_id"]
    # The pinned connection is lent for as long as the transaction is open.
    status = sql.conn("pool_status")
    assert status["pool_size"] - status["idle_connections"] == 1
    assert sql.txn("savepoint", transaction_id=tid, savepoint_name="s1")["status"] == "savepoint_created"
    assert sql.txn("rollback_to_savepoint", transaction_id=tid, savepoint_name="s1")["status"] == \
        "rolled_back_to_savepoint"
    assert sql.txn("commit", transaction_id=tid)["status"] == "committed"
    assert "failed to commit transaction: " in failure(sql.txn, "commit", transaction_id=tid)
    status = sql.conn("pool_status")
    assert status["pool_size"] == status["idle_connections"]
    rolled = sql.txn("begin")["transaction_id"]
    assert sql.txn("rollback", transaction_id=rolled)["status"] == "rolled_back"


def test_sqlite_transactions_hold_the_write_lock_from_begin(sql, sqlite_db):
    # A transaction that reads before it writes must not meet "database is
    # locked" because another connection wrote in between: it takes the
    # write lock when it begins, and other writers wait for it.
    import sqlite3
    sqlite_db.execute("CREATE TABLE w (x INTEGER)")
    sql.connect(sqlite_db.url, max_connections=2)

    def other_writer_is_refused():
        probe = sqlite3.connect(sqlite_db.path, timeout=0, isolation_level=None)
        try:
            probe.execute("BEGIN IMMEDIATE")
            probe.execute("ROLLBACK")
            return False
        except sqlite3.OperationalError as e:
            assert "locked" in str(e)
            return True
        finally:
            probe.close()

    tid = sql.txn("begin")["transaction_id"]
    assert other_writer_is_refused()
    assert sql.txn("commit", transaction_id=tid)["status"] == "committed"
    assert not other_writer_is_refused()


def test_a_failed_transaction_is_not_reported_committed(sql, pg):
    sql.connect(pg.url, max_connections=2)
    tid = sql.txn("begin")["transaction_id"]
    # Releasing an unknown savepoint fails, which leaves the transaction
    # aborted: PostgreSQL then answers COMMIT with a rollback.
    assert "failed to release savepoint 'nope': " in failure(sql.txn, "release_savepoint", transaction_id=tid,
                                                             savepoint_name="nope")
    assert "failed to commit transaction: " in failure(sql.txn, "commit", transaction_id=tid)


def test_disconnect_ends_pinned_transactions(sql, sqlite_db):
    sql.connect(sqlite_db.url, max_connections=1)
    tid = sql.txn("begin")["transaction_id"]
    # Closing waits for every lent connection: the pinned one must go back,
    # or the disconnect never ends.
    done = []
    t = threading.Thread(target=lambda: done.append(sql.conn("disconnect")["connected"]), daemon=True)
    t.start()
    t.join(60)
    assert done == [False]
    sql.connect(sqlite_db.url, max_connections=1)
    assert "failed to commit transaction: " in failure(sql.txn, "commit", transaction_id=tid)
    # The transaction was rolled back: the file is free for other writers.
    sqlite_db.execute("CREATE TABLE after_disconnect (x INTEGER)")


@pytest.mark.parametrize("kind", ["postgres", "mariadb"])
def test_concurrent_batches_keep_only_whole_transactions(sql, make_db, kind):
    if kind == "mariadb":
        db = MariaDb(mysql_base_url())
    else:
        db = make_db(kind)
    try:
        db.execute("CREATE TABLE r (batch INTEGER, n INTEGER, PRIMARY KEY (batch, n))")
        sql.connect(db.url, max_connections=4)
        outcomes = {}

        def batch(i):
            queries = [{"query": f"INSERT INTO r VALUES ({i}, {n})"} for n in range(5)]
            if i % 3 == 0:
                queries.insert(3, {"query": f"INSERT INTO r VALUES ({i}, 0)"})  # duplicate key midway
            try:
                outcomes[i] = sql.txn("begin_and_execute", queries=queries)["status"]
            except RuntimeError as e:
                outcomes[i] = str(e)

        threads = [threading.Thread(target=batch, args=(i,)) for i in range(32)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        rows = db.execute("SELECT batch, n FROM r")
        by_batch = {}
        for b, n in rows:
            by_batch.setdefault(b, set()).add(n)
        for i in range(32):
            if i % 3 == 0:
                assert "transaction query 3 failed (rolled back)" in outcomes[i]
                assert i not in by_batch
            else:
                assert outcomes[i] == "committed"
                assert by_batch[i] == set(range(5))
        status = sql.conn("pool_status")
        assert status["pool_size"] == status["idle_connections"]
    finally:
        if kind == "mariadb":
            db.close()


@pytest.mark.parametrize("value", ["SERIALIZABLE", "read committed"])
def test_an_unknown_isolation_level_refuses_the_node(value):
    with pytest.raises(RuntimeError) as e:
        build("SQLTransactionNode", {"isolation_level": value})
    assert str(e.value.__cause__) == ("invalid input 'isolation_level': expected one of: read_committed, "
                                      f"repeatable_read, serializable, got {value}")
    build("SQLTransactionNode", {"isolation_level": "RepeatableRead"})
    build("SQLTransactionNode", {"isolation_level": 3})


# A statement that runs for seconds on each database, and a query (or none)
# that counts the server sessions still running it.
SLOW_STATEMENTS = {
    "postgres": ("SELECT pg_sleep(3)",
                 "SELECT COUNT(*) FROM pg_stat_activity WHERE query = 'SELECT pg_sleep(3)' AND pid <> pg_backend_pid() "
                 "AND datname = current_database()"),
    "mariadb": ("SELECT SLEEP(3)",
                "SELECT COUNT(*) FROM information_schema.processlist WHERE info = 'SELECT SLEEP(3)' "
                "AND id <> CONNECTION_ID() AND db = DATABASE()"),
    "sqlite": ("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 30000000) "
               "SELECT COUNT(*) FROM c", None),
}


@pytest.mark.parametrize("kind", ["sqlite", "postgres", "mariadb"])
def test_a_batch_that_times_out_is_rolled_back_before_the_timeout_is_reported(sql, make_db, kind):
    db = MariaDb(mysql_base_url()) if kind == "mariadb" else make_db(kind)
    try:
        db.execute("CREATE TABLE tb (id INTEGER PRIMARY KEY)")
        sql.connect(db.url, max_connections=1)
        slow, still_running = SLOW_STATEMENTS[kind]
        timed = q.Runtime(sql.registry, q.RuntimeConfig(node_timeout=0.5))
        b = q.WorkflowBuilder()
        b.add_node("SQLTransactionNode", "n", {})
        workflow = b.build(sql.registry)
        inputs = {"pool": sql.key, "action": "begin_and_execute",
                  "queries": [{"query": "INSERT INTO tb VALUES (1)"}, {"query": slow}]}
        with pytest.raises(RuntimeError) as e:
            timed.execute(workflow, inputs)
        assert "node execution timed out after 500ms" in str(e.value)
        # By the time the timeout is reported the insert is rolled back and
        # the slow statement stopped, so nothing can commit later.
        assert [tuple(r) for r in db.execute("SELECT COUNT(*) FROM tb")] == [(0,)]
        if still_running:
            assert [tuple(r) for r in db.execute(still_running)] == [(0,)]
        # The pool's only connection is back, outside any transaction.
        ok = sql.txn("begin_and_execute", queries=[{"query": "INSERT INTO tb VALUES (2)"}])
        assert ok["status"] == "committed"
        assert [tuple(r) for r in db.execute("SELECT id FROM tb")] == [(2,)]
    finally:
        if kind == "mariadb":
            db.close()
