"""The ZantoriaExpress object on every backend (express_db): construction
and its failures, the masked repr, register_model with auto-migration and
its refusals, close, the borrow rules, calls from each kind of thread, and
that dropped objects take their runtimes' threads with them."""
import asyncio
import threading
import time
import urllib.parse

import pytest
from express_support import model, table_names
from pg_support import table_locked
from quorvel import _quorvel as q
from smtp_kit import free_port
from thread_support import finishes, steady_thread_count, thread_count

FT = q.FieldType


def users():
    return model("User", "users", ("name", FT.text()))


def orders():
    return model("Order", "orders", ("total", FT.integer()))


def indexed_users():
    """Users with an index on name, whose creation waits on a locked table."""
    m = model("User", "users")
    m.field("name", FT.text(), index=True)
    return m


def test_connects_and_shows_its_url_without_credentials(express_db):
    ex = q.ZantoriaExpress(express_db.url)
    shown = repr(ex)
    assert shown.startswith("ZantoriaExpress(url=") and shown.endswith(")")
    u = urllib.parse.urlsplit(express_db.url)
    if u.password:
        assert u.password not in shown and u.username not in shown
        assert f"://***@{u.hostname}:{u.port}{u.path}" in shown
    else:
        assert shown == f"ZantoriaExpress(url={express_db.url})"
    ex.close()


def test_repr_keeps_the_query_and_masks_the_user_information(make_db):
    pg = make_db("postgres")
    u = urllib.parse.urlsplit(pg.base_url)
    url = f"postgresql://{u.username}:{u.password}@{u.hostname}:{u.port}{u.path}?sslmode=disable"
    ex = q.ZantoriaExpress(url)
    assert repr(ex) == f"ZantoriaExpress(url=postgresql://***@{u.hostname}:{u.port}{u.path}?sslmode=disable)"


def test_connection_failure_names_neither_user_nor_password():
    url = f"postgresql://quorvel:s3cret@127.0.0.1:{free_port()}/qdb?sslmode=disable"
    with pytest.raises(RuntimeError) as e:
        q.ZantoriaExpress(url)
    text = str(e.value)
    assert text.startswith("ZantoriaExpress connection failed: ")
    assert "s3cret" not in text and "quorvel" not in text


@pytest.mark.parametrize("args, kwargs, param", [
    ((5,), {}, "database_url"),
    (("sqlite::memory:", "yes"), {}, "auto_migrate"),
    (("sqlite::memory:",), {"auto_migrate": 1}, "auto_migrate"),
])
def test_constructor_argument_types(args, kwargs, param):
    with pytest.raises(TypeError) as e:
        q.ZantoriaExpress(*args, **kwargs)
    assert f"while processing '{param}'" in e.value.__notes__


def test_register_model_creates_tables_and_leaves_existing_ones(express_db):
    ex = q.ZantoriaExpress(express_db.url)
    ex.register_model(users())
    if express_db.execute is None:
        ex.register_model(orders())  # no outside view of an in-memory database
        return
    assert "users" in table_names(express_db)
    express_db.execute("INSERT INTO users (id, name) VALUES (?, ?)", (7, "ada"))
    # The second registration issues both models' statements again.
    ex.register_model(orders())
    assert {"users", "orders"} <= table_names(express_db)
    assert express_db.execute("SELECT id, name FROM users") == [(7, "ada")]


def test_without_auto_migration_registration_creates_nothing(sqlite_db):
    ex = q.ZantoriaExpress(sqlite_db.url, auto_migrate=False)
    ex.register_model(users())
    assert "users" not in {r[0] for r in sqlite_db.execute("SELECT name FROM sqlite_master")}


def test_register_model_refusals_leave_the_object_usable(express_db):
    ex = q.ZantoriaExpress(express_db.url)
    with pytest.raises(TypeError) as e:
        ex.register_model("User")
    assert str(e.value) == "'str' object is not an instance of 'ModelDefinition'"
    assert "while processing 'model'" in e.value.__notes__
    with pytest.raises(RuntimeError) as e:
        ex.register_model(q.ModelDefinition("Empty", "empties"))
    assert str(e.value) == "model registration failed: model definition error: model has no fields"
    ex.register_model(users())


@pytest.mark.parametrize("kind", ["sqlite", "postgres"])
def test_failed_auto_migration_keeps_the_model_registered(make_db, kind):
    db = make_db(kind)
    # An index on a view fails; the view makes CREATE TABLE IF NOT EXISTS a no-op.
    db.execute("CREATE VIEW users AS SELECT 1 AS id, 'x' AS name")
    ex = q.ZantoriaExpress(db.url)
    with pytest.raises(RuntimeError) as e:
        ex.register_model(indexed_users())
    assert str(e.value).startswith("auto-migrate create table failed: ")
    # Still registered: the next registration issues its statements again.
    with pytest.raises(RuntimeError) as e:
        ex.register_model(orders())
    assert str(e.value).startswith("auto-migrate create table failed: ")


def test_close_is_repeatable_and_later_calls_meet_the_closed_pool(express_db):
    ex = q.ZantoriaExpress(express_db.url)
    ex.register_model(users())
    assert ex.close() is None
    assert ex.close() is None
    with pytest.raises(RuntimeError) as e:
        ex.register_model(orders())
    assert str(e.value) == "auto-migrate create table failed: database error: connection pool is closed"


def test_borrows_while_registration_waits_on_a_locked_table(make_db):
    pg = make_db("postgres")
    ex = q.ZantoriaExpress(pg.url)
    ex.register_model(indexed_users())
    started, errors = threading.Event(), []

    def register_again():
        started.set()
        try:
            ex.register_model(orders())
        except BaseException as exc:  # noqa: BLE001 - checked below
            errors.append(exc)

    with table_locked(pg, "users"):
        t = threading.Thread(target=register_again, daemon=True)
        t.start()
        started.wait(10)
        deadline = time.monotonic() + 10
        # The registration holds the object exclusively until the lock goes.
        seen = None
        while time.monotonic() < deadline:
            try:
                repr(ex)
            except RuntimeError as exc:
                seen = str(exc)
                break
            time.sleep(0.01)
        assert seen == "Already mutably borrowed"
        with pytest.raises(RuntimeError) as e:
            ex.register_model(users())
        assert str(e.value) == "Already borrowed"
        with pytest.raises(RuntimeError) as e:
            ex.close()
        assert str(e.value) == "Already mutably borrowed"
    t.join(30)
    assert not t.is_alive() and errors == []
    assert "orders" in table_names(pg)
    ex.close()


def test_calls_from_every_kind_of_thread_complete(express_db):
    ex = q.ZantoriaExpress(express_db.url)
    finishes(lambda: ex.register_model(users()))  # a plain thread

    r = q.NodeRegistry()
    r.register_callback("Register", lambda inputs: (ex.register_model(orders()), {"ok": True})[1], [], ["ok"])
    rt = q.Runtime(r)
    b = q.WorkflowBuilder()
    b.add_node("Register", "n")
    assert finishes(lambda: rt.execute(b.build(r)))["results"] == {"n": {"ok": True}}

    async def inside_a_loop():
        ex.register_model(model("Item", "items"))
        return True

    assert finishes(lambda: asyncio.run(inside_a_loop()))
    if express_db.execute is not None:
        assert {"users", "orders", "items"} <= table_names(express_db)


def settles_to(baseline, timeout=30):
    deadline = time.monotonic() + timeout
    while thread_count() > baseline and time.monotonic() < deadline:
        time.sleep(0.05)
    return thread_count()


def test_dropped_objects_take_their_threads_with_them(tmp_path):
    url = f"sqlite://{tmp_path / 'drop.db'}"
    q.ZantoriaExpress(url).close()  # the module's own threads, made once
    baseline = steady_thread_count()  # threads of earlier tests may still be leaving
    for _ in range(100):
        ex = q.ZantoriaExpress(url)
        ex.register_model(users())
        del ex
    assert settles_to(baseline) == baseline

    # Dropped on a callback thread, whose runtime must not be joined there.
    holder = {}
    r = q.NodeRegistry()
    r.register_callback("Drop", lambda inputs: (holder.clear(), {"ok": True})[1], [], ["ok"])
    rt = q.Runtime(r)
    b = q.WorkflowBuilder()
    b.add_node("Drop", "n")
    wf = b.build(r)
    rt.execute(wf)
    baseline = steady_thread_count()  # threads of earlier tests may still be leaving
    holder["ex"] = q.ZantoriaExpress(url)
    assert finishes(lambda: rt.execute(wf))["results"] == {"n": {"ok": True}}
    assert "ex" not in holder
    assert settles_to(baseline) == baseline


class Interrupted(Exception):
    pass


def test_registration_waits_for_no_one_while_an_interrupted_call_still_runs(make_db):
    # A signal ends the wait of the main thread; the registration's own
    # table creation goes on holding the express object, and until it ends
    # no model may be registered.
    import signal

    pg = make_db("postgres")
    ex = q.ZantoriaExpress(pg.url)
    ex.register_model(indexed_users())

    def interrupt(signum, frame):
        raise Interrupted()

    old = signal.signal(signal.SIGALRM, interrupt)
    try:
        with table_locked(pg, "users"):
            signal.setitimer(signal.ITIMER_REAL, 0.3)
            with pytest.raises(Interrupted):
                ex.register_model(orders())
            with pytest.raises(RuntimeError) as e:
                ex.register_model(model("Item", "items"))
            assert str(e.value) == "cannot register model: async operations are still in flight"
            assert repr(ex).startswith("ZantoriaExpress(url=")  # no borrow is left behind
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            ex.register_model(model("Item", "items"))
            break
        except RuntimeError as exc:
            assert str(exc) == "cannot register model: async operations are still in flight"
            time.sleep(0.05)
    assert {"users", "orders", "items"} <= table_names(pg)
