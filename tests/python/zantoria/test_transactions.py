"""ZantoriaTransaction from ZantoriaExpress.transaction() on every backend
(express_db): commit and rollback by hand and by the with block, the finished
state and its texts, statements and their parameters, the state left by a
failed COMMIT, the PostgreSQL placeholder limit, what a transaction
released open leaves behind for the next borrower, and the close of an
object whose transactions are still open."""
import gc
import threading
import time

import pytest
from express_support import close_cases, idle_in_transaction, one_connection, wait_for
from quorvel import _quorvel as q
from thread_support import finishes

FINISHED = "transaction already committed or rolled back"


@pytest.fixture
def ex(express_db):
    e = q.ZantoriaExpress(express_db.url)
    e.execute_raw("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)")
    yield e
    e.close()


def ids(ex):
    return [r["id"] for r in ex.execute_raw("SELECT id FROM t ORDER BY id")]


def test_with_block_commits_and_an_exception_rolls_back_and_propagates(ex):
    with ex.transaction() as tx:
        assert repr(tx) == "ZantoriaTransaction(finished=False)" and tx.is_finished is False
        assert tx.execute_raw("INSERT INTO t (id, v) VALUES (?, ?)", [1, 10]) == []
        assert tx.execute_raw("SELECT v FROM t WHERE id = ?", [1]) == [{"v": 10}]
    assert tx.is_finished is True and repr(tx) == "ZantoriaTransaction(finished=True)"
    assert ids(ex) == [1]
    with pytest.raises(ValueError, match="inside"):
        with ex.transaction() as tx2:
            tx2.execute_raw("INSERT INTO t (id, v) VALUES (2, 20)")
            raise ValueError("inside")
    assert tx2.is_finished is True and ids(ex) == [1]
    for call in (lambda: tx.execute_raw("SELECT 1"), tx.commit, tx.rollback, tx2.commit):
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value) == FINISHED
    assert tx.__exit__(None, None, None) is False and tx.__exit__(ValueError) is False  # silent once finished


def test_commit_or_rollback_inside_the_block_leaves_the_exit_nothing_to_do(ex):
    with ex.transaction() as tx:
        tx.execute_raw("INSERT INTO t (id, v) VALUES (1, 1)")
        assert tx.commit() is None
        assert tx.is_finished is True
    with ex.transaction() as tx:
        tx.execute_raw("INSERT INTO t (id, v) VALUES (2, 2)")
        tx.rollback()
    assert repr(tx) == "ZantoriaTransaction(finished=True)" and tx.tenant_id is None
    assert ids(ex) == [1]


def test_statements_results_and_arguments(ex):
    tx = ex.transaction()
    assert tx.tenant_id is None
    assert tx.execute_raw("INSERT INTO t (id, v) VALUES (1, 5)", []) == []
    assert tx.execute_raw("SELECT id, v AS id FROM t") == [{"id": 5}]  # the later column of a name wins
    assert tx.execute_raw("SELECT ? AS a, ? AS b", [7, "x"]) == [{"a": 7, "b": "x"}]
    with pytest.raises(TypeError) as info:
        tx.execute_raw("SELECT ?", (1,))
    assert "while processing 'params'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        tx.execute_raw(None)
    assert "while processing 'sql'" in info.value.__notes__
    with pytest.raises(RuntimeError) as info:
        tx.execute_raw("SELECT * FROM no_such_table")
    assert str(info.value).startswith("transaction execute failed: database error: ")
    assert tx.is_finished is False
    tx.rollback()
    assert ids(ex) == []


def test_a_transaction_outlives_its_express_object(express_db):
    ex = q.ZantoriaExpress(express_db.url)
    ex.execute_raw("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)")
    tx = ex.transaction()
    if express_db.kind == "memory":  # only the object reaches its database
        tx.execute_raw("INSERT INTO t (id, v) VALUES (1, 1)")
        tx.commit()
        assert ex.execute_raw("SELECT id FROM t") == [{"id": 1}]
        return
    del ex
    gc.collect()
    tx.execute_raw("INSERT INTO t (id, v) VALUES (1, 1)")
    tx.commit()
    assert express_db.execute("SELECT id FROM t") == [(1,)]


def test_begin_on_a_closed_object_fails_with_its_prefix(ex):
    ex.close()
    with pytest.raises(RuntimeError) as info:
        ex.transaction()
    assert str(info.value).startswith("failed to begin transaction: ")


CLOSE_CASES = close_cases(lambda n: f"UPDATE t SET v = {n}")


@pytest.mark.parametrize("case", CLOSE_CASES)
def test_close_rolls_back_a_transaction_still_open_and_returns(express_db, case):
    # The pools' close waits for every connection lent: one held by an open
    # transaction kept it waiting for good.
    use, block_end = CLOSE_CASES[case]
    e = q.ZantoriaExpress(express_db.url)
    e.execute_raw("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)")
    e.execute_raw("INSERT INTO t (id, v) VALUES (1, 1)")
    tx = e.transaction()
    use(tx)
    assert finishes(e.close, timeout=30) is None
    assert tx.is_finished is True and repr(tx) == "ZantoriaTransaction(finished=True)"
    if block_end is not None:
        assert block_end(tx)
    for call in (lambda: tx.execute_raw("SELECT 1"), tx.commit, tx.rollback):
        with pytest.raises(RuntimeError) as info:
            call()
        assert info.value.args == (FINISHED,)
    if express_db.execute is not None:
        assert express_db.execute("SELECT v FROM t WHERE id = 1") == [(1,)]
    assert e.close() is None


def test_a_database_objects_close_ends_its_transactions_and_its_express_objects(make_db):
    d = make_db("postgres")  # two writers at once: not on one SQLite file
    db = q.Zantoria(d.url)
    db.execute_raw("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)")
    ex = db.express
    mine, theirs = db.transaction_with_tenant("acme"), ex.transaction()
    mine.execute_raw("INSERT INTO t (id, v) VALUES (1, 1)")
    assert finishes(ex.close, timeout=30) is None  # one pool for both: it waited for `mine` too
    assert mine.is_finished is True and theirs.is_finished is True
    assert finishes(db.close, timeout=30) is None
    assert d.execute("SELECT COUNT(*) FROM t") == [(0,)]


def test_close_waits_for_the_statement_running_on_an_open_transaction(pg_ex):
    ex, d = pg_ex
    tx = ex.transaction()
    out, started = [], threading.Event()

    def slow():
        started.set()
        out.append(tx.execute_raw("INSERT INTO t (id, v) SELECT 1, 1 FROM pg_sleep(0.5)"))

    runner = threading.Thread(target=slow)
    runner.start()
    started.wait()
    time.sleep(0.1)
    assert finishes(ex.close, timeout=30) is None
    runner.join(30)
    assert out == [[]]  # the statement ran to its end, then close rolled it back
    assert tx.is_finished is True
    assert d.execute("SELECT COUNT(*) FROM t") == [(0,)]


def test_calls_from_several_threads_queue_on_the_transaction(ex):
    tx = ex.transaction()
    errors = []

    def work(base):
        try:
            for i in range(20):
                tx.execute_raw("INSERT INTO t (id, v) VALUES (?, ?)", [base + i, i])
                assert tx.is_finished is False
        except Exception as e:  # noqa: BLE001 (reported below)
            errors.append(e)

    threads = [threading.Thread(target=work, args=(k * 100,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    tx.commit()
    assert len(ids(ex)) == 80


@pytest.fixture
def pg_ex(make_db):
    d = make_db("postgres")
    e = q.ZantoriaExpress(d.url)
    e.execute_raw("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)")
    yield e, d
    e.close()


def test_a_deferred_violation_at_commit_leaves_the_transaction_spent(pg_ex):
    ex, d = pg_ex
    ex.execute_raw("CREATE TABLE u (k INTEGER, CONSTRAINT u_k UNIQUE (k) DEFERRABLE INITIALLY DEFERRED)")
    tx = ex.transaction()
    tx.execute_raw("INSERT INTO u (k) VALUES (1), (1)")
    with pytest.raises(RuntimeError) as info:
        with tx:
            pass
    assert str(info.value).startswith("transaction commit failed: database error: ")
    assert tx.is_finished is False and repr(tx) == "ZantoriaTransaction(finished=False)"
    with pytest.raises(RuntimeError) as info:
        tx.execute_raw("SELECT 1")
    assert str(info.value) == "transaction execute failed: " + FINISHED
    for call, prefix in ((tx.commit, "transaction commit failed: "), (tx.rollback, "transaction rollback failed: ")):
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value) == prefix + FINISHED
    # Leaving a with block by an exception ends it, the failed ROLLBACK unseen.
    with pytest.raises(KeyError):
        with tx:
            raise KeyError("k")
    assert tx.is_finished is True
    # The connection went back outside any transaction: a later write is
    # visible to another session at once.
    assert wait_for(lambda: idle_in_transaction(d) == 0)
    ex.execute_raw("INSERT INTO t (id, v) VALUES (1, 1)")
    assert d.execute("SELECT id FROM t") == [(1,)]


def test_too_many_placeholders_fail_the_statement_and_keep_the_transaction(pg_ex):
    ex, _ = pg_ex
    with ex.transaction() as tx:
        sql = "SELECT 1 WHERE 1 IN (" + ", ".join(["?"] * 65536) + ")"
        with pytest.raises(RuntimeError) as info:
            tx.execute_raw(sql, [1] * 65536)
        assert str(info.value) == ("transaction execute failed: query build error: SQL exceeds Postgres `?` "
                                   "placeholder limit (count=65536, max=65535)")
        assert tx.is_finished is False
        tx.execute_raw("INSERT INTO t (id, v) VALUES (1, 1)")
    assert ids(ex) == [1]


def test_a_released_open_transaction_is_rolled_back_before_anyone_borrows_its_connection(pg_ex):
    ex, d = pg_ex
    tx = ex.transaction()
    tx.execute_raw("INSERT INTO t (id, v) VALUES (1, 1)")
    assert wait_for(lambda: idle_in_transaction(d) == 1)
    del tx
    gc.collect()
    assert wait_for(lambda: idle_in_transaction(d) == 0)
    assert ids(ex) == []
    # Every pooled connection serves outside any transaction: writes from many
    # borrowers are visible to another session at once.
    for i in range(8):
        ex.execute_raw("INSERT INTO t (id, v) VALUES (?, ?)", [10 + i, i])
        assert d.execute("SELECT count(*) FROM t")[0][0] == i + 1


def test_a_released_transaction_on_sqlite_frees_the_write_lock(sqlite_db):
    ex = q.ZantoriaExpress(sqlite_db.url)
    ex.execute_raw("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)")
    tx = ex.transaction()
    tx.execute_raw("INSERT INTO t (id, v) VALUES (1, 1)")
    del tx
    gc.collect()
    with ex.transaction() as again:  # waits for the released one's rollback, then takes the lock
        again.execute_raw("INSERT INTO t (id, v) VALUES (2, 2)")
    assert sqlite_db.execute("SELECT id FROM t") == [(2,)]
    ex.close()


def test_the_class_has_no_constructor_and_documents_both_uses():
    with pytest.raises(TypeError):
        q.ZantoriaTransaction()
    assert q.ZantoriaTransaction.__doc__.startswith("A database transaction with context manager support.")
    assert q.ZantoriaTransaction.__exit__.__text_signature__ == "($self, exc_type=None, _exc_val=None, _exc_tb=None)"


def test_zantoria_transactions_carry_the_tenant_until_they_finish(express_db):
    db = q.Zantoria(express_db.url)
    with db.transaction() as tx:
        assert tx.tenant_id is None
        tx.execute_raw("CREATE TABLE t (id INTEGER PRIMARY KEY, tenant TEXT)")
    tx = db.transaction_with_tenant("acme-001")
    assert tx.tenant_id == "acme-001"
    # Statements run as written: no tenant predicate and no comparison.
    tx.execute_raw("INSERT INTO t (id, tenant) VALUES (1, 'other')")
    assert tx.execute_raw("SELECT tenant FROM t") == [{"tenant": "other"}]
    tx.commit()
    assert tx.tenant_id is None and tx.is_finished is True
    with db.transaction_with_tenant(tenant_id="") as blank:
        assert blank.tenant_id == ""
    assert blank.tenant_id is None
    with pytest.raises(TypeError) as info:
        db.transaction_with_tenant(7)
    assert "while processing 'tenant_id'" in info.value.__notes__
    db.close()
    for begin, prefix in ((db.transaction, "failed to begin transaction: "),
                          (lambda: db.transaction_with_tenant("a"), "failed to begin tenant transaction: ")):
        with pytest.raises(RuntimeError) as info:
            begin()
        assert str(info.value).startswith(prefix)


def test_a_zantoria_transaction_commits_after_the_database_object_is_gone(sqlite_db):
    sqlite_db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY)")
    db = q.Zantoria(sqlite_db.url)
    tx = db.transaction()
    del db
    gc.collect()
    tx.execute_raw("INSERT INTO t (id) VALUES (?)", [1])
    tx.commit()
    assert sqlite_db.execute("SELECT id FROM t") == [(1,)]


def test_on_a_pool_of_one_a_released_transaction_leaves_nothing_open_for_the_next_borrower(make_db):
    d = make_db("postgres")
    d.execute("CREATE TABLE t (id INTEGER PRIMARY KEY)")
    db = one_connection(d.url)
    tx = db.transaction()
    tx.execute_raw("INSERT INTO t (id) VALUES (1)")
    assert wait_for(lambda: idle_in_transaction(d) == 1)  # the server shows the state a moment after answering
    del tx
    gc.collect()
    # The next borrower gets the one connection only once it is rolled back.
    with db.transaction() as nxt:
        assert nxt.execute_raw("SELECT count(*) AS n FROM t") == [{"n": 0}]
        assert nxt.execute_raw("SELECT count(*) AS n FROM pg_stat_activity WHERE state = 'idle in transaction' "
                               "AND datname = current_database()") == [{"n": 0}]
        nxt.execute_raw("INSERT INTO t (id) VALUES (2)")
    assert d.execute("SELECT id FROM t") == [(2,)]
    # A failed COMMIT gives the connection back outside the transaction too.
    d.execute("CREATE TABLE u (k INTEGER, CONSTRAINT u_k UNIQUE (k) DEFERRABLE INITIALLY DEFERRED)")
    bad = db.transaction()
    bad.execute_raw("INSERT INTO u (k) VALUES (1), (1)")
    with pytest.raises(RuntimeError, match="^transaction commit failed: "):
        bad.commit()
    with db.transaction() as after:
        after.execute_raw("INSERT INTO t (id) VALUES (3)")
    assert d.execute("SELECT id FROM t ORDER BY id") == [(2,), (3,)]
    assert wait_for(lambda: idle_in_transaction(d) == 0)
    db.close()
