"""ZantoriaExpressSync beyond what it shares with ZantoriaExpress: its
construction and repr, argument refusals and their order, raw SQL,
registration with and without auto-migration, create_tables and close, the
blocking transactions it hands out, a poisoned lock, the caller's clearance,
and its threads (calls on one object run one after the other with the
interpreter lock released)."""
import threading
import time

import pytest
from express_support import close_cases, make_express_db, model, public_model, table_names, users, notes
from quorvel import _quorvel as q
from thread_support import finishes, run_threads

FT = q.FieldType
DC = q.DataClassification
POISONED = "lock poisoned: poisoned lock: another task failed inside"
FINISHED = "transaction already committed or rolled back"


def orders():
    return public_model("Order", "orders", ("total", FT.integer()), tenant=True)


@pytest.fixture
def sync(express_db):
    s = q.ZantoriaExpressSync(express_db.url)
    for m in (users(), notes(), orders()):
        s.register_model(m)
    yield s
    s.close()


@pytest.fixture
def pg_db(tmp_path):
    d = make_express_db("postgres", tmp_path)
    yield d
    d.close()


@pytest.fixture
def mem():
    s = q.ZantoriaExpressSync("sqlite::memory:")
    s.register_model(users())
    yield s
    s.close()


def raised(fn, *args, exc=Exception, **kwargs):
    with pytest.raises(exc) as info:
        fn(*args, **kwargs)
    return info.value


def test_construction_repr_and_its_refusals(express_db):
    s = q.ZantoriaExpressSync(express_db.url, auto_migrate=False)
    text = repr(s)
    assert text.startswith("ZantoriaExpressSync(url=") and text.endswith(")")
    if express_db.kind in ("postgres", "mariadb"):
        password = express_db.url.split("://", 1)[1].split("@", 1)[0].split(":", 1)[1]
        assert password not in text and express_db.url.split("@", 1)[1].split("?")[0] in text
    else:
        assert text == f"ZantoriaExpressSync(url={express_db.url})"
    e = raised(q.ZantoriaExpressSync, 5, exc=TypeError)
    assert "while processing 'database_url'" in e.__notes__
    e = raised(q.ZantoriaExpressSync, "sqlite::memory:", 1, exc=TypeError)
    assert "while processing 'auto_migrate'" in e.__notes__
    e = raised(q.ZantoriaExpressSync, "nosuchdb://x", exc=RuntimeError)
    assert e.args[0].startswith("ZantoriaExpressSync connection failed: ")
    assert q.ZantoriaExpressSync.__text_signature__ == "(database_url, auto_migrate=True)"


def test_argument_refusals_and_what_counts_as_omitted(mem):
    row = mem.create("User", {"name": "a", "age": 1})
    for bad in (1, None):
        e = raised(mem.read, "User", row["id"], include_deleted=bad, exc=TypeError)
        assert "while processing 'include_deleted'" in e.__notes__
    # Typed extractions come before the id and the data are converted.
    e = raised(mem.read, "User", object(), include_deleted=1, exc=TypeError)
    assert "while processing 'include_deleted'" in e.__notes__
    e = raised(mem.update, "User", object(), 5, exc=TypeError)
    assert "while processing 'data'" in e.__notes__
    e = raised(mem.create, 5, {"name": "a"}, exc=TypeError)
    assert "while processing 'model_name'" in e.__notes__
    assert mem.list("User", filters=None, order_by=None, order_dir=None, limit=None, offset=None) == [row]
    assert mem.list("User", filters=[]) == [row] and mem.count("User", filters=[]) == 1
    assert mem.count("User", filters=None) == 1
    # The wrong group_by is reported before the empty specs.
    e = raised(mem.aggregate, "User", [], "age", exc=TypeError)
    assert "while processing 'group_by'" in e.__notes__
    e = raised(mem.aggregate, "User", [], [], exc=ValueError)
    assert e.args == ("aggregate requires at least one AggregateSpec",)
    e = raised(mem.bulk_create, "User", ({"name": "b"},), exc=TypeError)
    assert "while processing 'items'" in e.__notes__
    e = raised(mem.bulk_create, "User", [{"name": "b"}, 1], exc=TypeError)
    assert e.args == ("bulk_create items must be dicts",)
    assert mem.count("User") == 1  # nothing written
    e = raised(mem.register_model, "User", exc=TypeError)
    assert "while processing 'model'" in e.__notes__


def test_docstrings_carry_signature_summary_args_and_returns():
    cls = q.ZantoriaExpressSync
    assert cls.__doc__.startswith("Synchronous CRUD wrapper without async runtime overhead.")
    assert cls.list.__text_signature__ == (
        "($self, model_name, filters=None, order_by=None, order_dir=None, limit=None, offset=None, "
        "include_deleted=False)")
    for name in ("create", "read", "update", "delete", "restore", "upsert", "list", "count", "bulk_create",
                 "count_by", "sum_by", "aggregate"):
        doc = getattr(cls, name).__doc__
        assert "Args:" in doc and "Returns:" in doc, name
    assert cls.create.__doc__.startswith("Insert a record and return the created row as a dict.")
    assert cls.register_model.__doc__.startswith("Register a model definition.")


def test_execute_raw_blocking(express_db, sync):
    assert sync.execute_raw_blocking("CREATE TABLE t (a INTEGER, b TEXT)") == []
    hostile = "x'); DROP TABLE t; --"
    assert sync.execute_raw_blocking("INSERT INTO t (a, b) VALUES (?, ?)", [7, hostile]) == []
    assert sync.execute_raw_blocking("SELECT a, b FROM t WHERE a = ?", [7]) == [{"a": 7, "b": hostile}]
    assert sync.execute_raw_blocking("SELECT a FROM t", None) == [{"a": 7}]
    e = raised(sync.execute_raw_blocking, "SELECT ?", (1,), exc=TypeError)
    assert "while processing 'params'" in e.__notes__
    e = raised(sync.execute_raw_blocking, "SELEC nothing", exc=RuntimeError)
    assert type(e) is RuntimeError and e.args[0].startswith("SQL execution failed (blocking): ")
    # A statement on a multi-tenant table is raw SQL all the same: never a tenant error.
    assert sync.execute_raw_blocking("SELECT COUNT(*) AS n FROM orders") == [{"n": 0}]


def test_register_model_with_and_without_auto_migration(outside_db):
    express_db = outside_db
    off = q.ZantoriaExpressSync(express_db.url, auto_migrate=False)
    m = users()
    off.register_model(m)
    assert "users" not in table_names(express_db)
    m.field("extra", FT.text(), nullable=True)  # after registration: the registered copy stays as it was
    off.create_tables()
    off.create_tables()  # twice is fine
    assert "users" in table_names(express_db)
    row = off.create("User", {"name": "a"})
    assert "extra" not in row
    off.close()


def test_a_failed_auto_migration_keeps_the_model_registered(tmp_path):
    import sqlite3

    path = tmp_path / "clash.db"
    with sqlite3.connect(path) as c:
        c.execute("CREATE VIEW users AS SELECT 1 AS id, 'x' AS name")
    s = q.ZantoriaExpressSync(f"sqlite://{path}")
    indexed = model("User", "users")
    indexed.field("name", FT.text(), index=True)
    e = raised(s.register_model, indexed, exc=RuntimeError)
    assert e.args[0].startswith("auto-migrate create table failed: ")
    # Still registered: the next registration issues its statements again.
    e = raised(s.register_model, notes(), exc=RuntimeError)
    assert e.args[0].startswith("auto-migrate create table failed: ")
    e = raised(s.create_tables, exc=RuntimeError)
    assert e.args[0].startswith("create_tables failed: ")
    e = raised(s.register_model, q.ModelDefinition("Empty", "empties"), exc=RuntimeError)
    assert e.args == ("model registration failed: model definition error: model has no fields",)
    assert s.close() is None and s.close() is None


def test_transactions_commit_roll_back_and_finish(express_db, sync):
    row = sync.create("User", {"name": "a", "age": 1})
    with sync.transaction() as tx:
        assert repr(tx) == "ZantoriaTransactionSync(finished=False)" and tx.is_finished is False
        n = tx.execute_raw("UPDATE users SET name = 'x'")
        assert type(n) is int and n == 1
        assert tx.execute_raw("UPDATE users SET age = 2", []) == []
        assert tx.execute_raw("SELECT name, age FROM users WHERE id = ?", [row["id"]]) == [{"name": "x", "age": 2}]
        e = raised(tx.execute_raw, "SELECT 1", (1,), exc=TypeError)
        assert "while processing 'params'" in e.__notes__
    assert tx.is_finished is True and repr(tx) == "ZantoriaTransactionSync(finished=True)"
    assert sync.read("User", row["id"])["name"] == "x"
    assert raised(tx.execute_raw, "SELECT 1", exc=RuntimeError).args == (FINISHED,)
    assert tx.__exit__(None, None, None) is False  # a finished exit sends nothing

    with pytest.raises(ValueError, match="boom"):
        with sync.transaction() as tx:
            tx.execute_raw("UPDATE users SET name = 'y'")
            raise ValueError("boom")
    assert tx.is_finished is True and sync.read("User", row["id"])["name"] == "x"

    with sync.transaction() as tx:
        tx.execute_raw("UPDATE users SET name = 'z'")
        assert tx.commit() is None
    assert sync.read("User", row["id"])["name"] == "z"
    for end in (tx.commit, tx.rollback):
        assert raised(end, exc=RuntimeError).args == (FINISHED,)

    tx = sync.transaction()
    tx.execute_raw("UPDATE users SET name = 'w'")
    assert tx.rollback() is None and tx.is_finished
    assert sync.read("User", row["id"])["name"] == "z"
    # A failing statement leaves the transaction open.
    with sync.transaction() as tx:
        e = raised(tx.execute_raw, "SELEC nothing", exc=RuntimeError)
        assert e.args[0].startswith("transaction execute failed: ")
        assert tx.is_finished is False
        if express_db.kind in ("mariadb", "sqlite", "memory"):
            tx.execute_raw("UPDATE users SET name = 'v'")
    if express_db.kind in ("mariadb", "sqlite", "memory"):
        assert sync.read("User", row["id"])["name"] == "v"


def test_an_unfinished_transaction_dropped_rolls_back(sync):
    row = sync.create("User", {"name": "a", "age": 1})
    tx = sync.transaction()
    tx.execute_raw("UPDATE users SET name = 'gone'")
    del tx
    assert sync.read("User", row["id"])["name"] == "a"
    assert sync.count("User") == 1  # the object (and its pool) still work


def test_a_failed_commit_finishes_the_transaction(pg_db):
    s = q.ZantoriaExpressSync(pg_db.url)
    s.execute_raw_blocking("CREATE TABLE d (k INTEGER UNIQUE DEFERRABLE INITIALLY DEFERRED)")
    with pytest.raises(RuntimeError) as e:
        with s.transaction() as tx:
            tx.execute_raw("INSERT INTO d (k) VALUES (1)")
            tx.execute_raw("INSERT INTO d (k) VALUES (1)")
    assert e.value.args[0].startswith("transaction commit failed: ")
    assert tx.is_finished is True and repr(tx) == "ZantoriaTransactionSync(finished=True)"
    assert raised(tx.execute_raw, "SELECT 1", exc=RuntimeError).args == (FINISHED,)
    assert s.execute_raw_blocking("SELECT COUNT(*) AS n FROM d") == [{"n": 0}]
    s.close()


CLOSE_CASES = close_cases(lambda n: f"UPDATE users SET age = {n}")


@pytest.mark.parametrize("case", CLOSE_CASES)
def test_close_rolls_back_a_transaction_still_open_and_returns(express_db, case):
    use, block_end = CLOSE_CASES[case]
    s = q.ZantoriaExpressSync(express_db.url)
    s.register_model(users())
    row = s.create("User", {"name": "a", "age": 1})
    committed = s.transaction()
    committed.execute_raw("UPDATE users SET name = 'kept'")
    committed.commit()
    tx = s.transaction()
    use(tx)

    assert finishes(s.close, timeout=30) is None
    assert tx.is_finished is True and repr(tx) == "ZantoriaTransactionSync(finished=True)"
    if block_end is not None:
        assert block_end(tx)
    for call in (lambda: tx.execute_raw("SELECT 1"), lambda: tx.execute_raw("SELECT 1", []), tx.commit, tx.rollback):
        assert raised(call, exc=RuntimeError).args == (FINISHED,)
    if express_db.execute is not None:
        assert express_db.execute("SELECT name, age FROM users WHERE id = ?", (row["id"],)) == [("kept", 1)]
    assert s.close() is None


def test_close_waits_for_the_statement_running_on_an_open_transaction(pg_db):
    s = q.ZantoriaExpressSync(pg_db.url)
    s.execute_raw_blocking("CREATE TABLE t (k INTEGER)")
    tx = s.transaction()
    started = threading.Event()

    def slow():
        started.set()
        return tx.execute_raw("INSERT INTO t (k) SELECT 1 FROM pg_sleep(0.5)")

    runner = threading.Thread(target=lambda: out.append(slow()))
    out = []
    runner.start()
    started.wait()
    time.sleep(0.1)
    assert finishes(s.close, timeout=30) is None
    runner.join(30)
    assert out == [1]  # the statement ran to its end, then close rolled it back
    assert tx.is_finished is True
    assert pg_db.execute("SELECT COUNT(*) FROM t") == [(0,)]


def test_a_fault_inside_an_operation_poisons_the_object_for_good(mem):
    row = mem.create("User", {"name": "a", "age": 1})
    tx = mem.transaction()
    with pytest.raises(BaseException) as panic:
        q._express_sync_fault(mem)
    assert type(panic.value).__name__ == "PanicException"
    assert panic.value.args == ("injected fault inside ZantoriaExpressSync",)
    for call in (lambda: mem.create("User", {"name": "b"}), lambda: mem.read("User", row["id"]),
                 mem.create_tables, mem.transaction, lambda: mem.register_model(notes()),
                 lambda: mem.execute_raw_blocking("SELECT 1"), lambda: mem.count("User")):
        e = raised(call, exc=RuntimeError)
        assert type(e) is RuntimeError and e.args == (POISONED,)
    assert mem.close() is None and repr(mem) == "ZantoriaExpressSync(<locked>)"
    # The transaction never takes the express object's lock.
    assert tx.execute_raw("SELECT name FROM users", []) == [{"name": "a"}]
    with tx:
        pass
    assert tx.is_finished


def test_reads_use_the_calling_threads_clearance(mem):
    mem.register_model(model("Person", "people", ("email", FT.text())))
    row = mem.create("Person", {"email": "a@b.c"})
    assert row["email"] != "a@b.c"
    with q.with_caller_clearance(DC.highly_confidential()):
        assert mem.read("Person", row["id"])["email"] == "a@b.c"
        # Another thread keeps its own (public) clearance.
        assert finishes(lambda: mem.read("Person", row["id"]))["email"] != "a@b.c"
    assert mem.read("Person", row["id"])["email"] != "a@b.c"


@pytest.fixture
def locked_users(pg_db):
    """An object over PostgreSQL whose users table a second connection holds
    locked until the test sends its ROLLBACK."""
    s = q.ZantoriaExpressSync(pg_db.url)
    s.register_model(users())
    holder = pg_db.connect()
    holder.execute("BEGIN")
    holder.execute("LOCK TABLE users IN ACCESS EXCLUSIVE MODE")
    yield s, holder
    holder.close()
    s.close()


def test_two_creates_wait_their_turn_while_other_python_threads_run(locked_users):
    s, holder = locked_users
    counted, stop = [0], threading.Event()

    def count():
        while not stop.is_set():
            counted[0] += 1

    counter = threading.Thread(target=count)
    counter.start()
    writers = [threading.Thread(target=lambda i=i: results.append(s.create("User", {"name": f"w{i}"})))
               for i in range(2)]
    results = []
    for w in writers:
        w.start()
    time.sleep(0.3)
    before = counted[0]
    time.sleep(0.2)
    assert counted[0] > before and results == []  # both wait; Python keeps running
    holder.execute("ROLLBACK")
    for w in writers:
        w.join(30)
        assert not w.is_alive()
    stop.set()
    counter.join()
    assert sorted(r["name"] for r in results) == ["w0", "w1"] and len({r["id"] for r in results}) == 2


def test_repr_waits_for_a_running_call_without_holding_up_other_threads(locked_users):
    s, holder = locked_users
    writer = threading.Thread(target=lambda: s.create("User", {"name": "w"}))
    writer.start()
    time.sleep(0.2)
    texts = []
    reader = threading.Thread(target=lambda: texts.append(repr(s)))
    reader.start()
    time.sleep(0.2)
    assert texts == [] and reader.is_alive()  # waiting for the create, not for the interpreter lock
    holder.execute("ROLLBACK")
    writer.join(30)
    reader.join(30)
    assert not writer.is_alive() and not reader.is_alive()
    assert texts[0].startswith("ZantoriaExpressSync(url=")


def test_many_threads_on_one_transaction_all_finish(express_db, sync):
    sync.create("User", {"name": "a", "age": 0})
    tx = sync.transaction()
    slow = "SELECT pg_sleep(0.02) AS s" if express_db.kind == "postgres" else "SELECT 1 AS s"

    def work(i):
        out = []
        for _ in range(5):
            out.append(tx.execute_raw("UPDATE users SET age = age + 1"))
            tx.execute_raw(slow, [])
            out.append(tx.is_finished)
            out.append(repr(tx))
        return out

    results = finishes(lambda: run_threads(work, 8), timeout=60)
    assert all(r == [1, False, "ZantoriaTransactionSync(finished=False)"] * 5 for r in results)
    ends = finishes(lambda: run_threads(lambda i: tx.__exit__(None, None, None), 8), timeout=60)
    assert ends == [False] * 8 and tx.is_finished
    assert sync.read("User", 1)["age"] == 40


def test_many_threads_meeting_the_tenant_error_all_finish(sync):
    def attempt(i):
        try:
            sync.create("Order", {"total": i})
        except q.TenantRequiredError as e:
            return e.model, e.args[0]
        return None

    results = finishes(lambda: run_threads(attempt, 8), timeout=60)
    assert results == [("Order", "create failed: tenant required: model Order is multi-tenant but no tenant_id was "
                                 "provided")] * 8
    assert sync.count("User") == 0


def test_later_calls_meet_the_closed_pool(mem):
    mem.create("User", {"name": "a"})
    assert mem.close() is None and mem.close() is None
    e = raised(mem.transaction, exc=RuntimeError)
    assert e.args[0].startswith("failed to begin transaction: ") and "connection pool is closed" in e.args[0]
    e = raised(mem.create, "User", {"name": "b"}, exc=RuntimeError)
    assert e.args == ("create failed: database error: connection pool is closed",)
    assert repr(mem) == "ZantoriaExpressSync(url=sqlite::memory:)"  # the object stays


def test_bulk_create_answers_each_stored_row_as_read_gives_it(express_db):
    """The stored rows reach Python without an engine map between: each
    answered row equals what read() gives for its key, with the same value
    types and key order, masked alike where the model masks (fields with no
    classification) and unmasked where it does not."""
    s = q.ZantoriaExpressSync(express_db.url)
    plain = public_model("Typed", "typed_rows", ("name", FT.text()), ("score", FT.float()), ("n", FT.integer()),
                         ("flag", FT.boolean()))
    masked = model("Masked", "masked_rows", ("name", FT.text()), ("n", FT.integer()))
    items = [{"name": "alice", "score": 1.5, "n": 3, "flag": True}, {"name": "é", "score": 2.0, "n": None, "flag": False},
             {"name": None, "score": None, "n": -7, "flag": None}]
    try:
        for m, rows_in in ((plain, items), (masked, [{"name": r["name"], "n": r["n"]} for r in items])):
            s.register_model(m)
            rows = s.bulk_create(m.name, rows_in)
            assert len(rows) == 3
            for row in rows:
                again = s.read(m.name, row["id"])
                assert [(k, type(v), v) for k, v in row.items()] == [(k, type(v), v) for k, v in again.items()]
        assert [r["name"] for r in s.list("Typed")] == ["alice", "é", None]
        assert s.read("Masked", rows[0]["id"])["name"] != "alice"  # masked for a Public caller
    finally:
        s.close()
