"""The four durable store classes: registration, constructors, reprs, pools,
errors that must not leak credentials, and the shared runtime."""
import inspect
import os
import pathlib
import stat
import threading

import pytest

from pg_support import table_locked
from quorvel import _quorvel as q
from thread_support import spins_meanwhile, thread_count

UNREACHABLE = "postgres://u:p@127.0.0.1:1/x"
NAMES = ["SqliteCheckpointStore", "PostgresCheckpointStore", "PostgresExecutionStore", "PostgresDlq"]


@pytest.mark.parametrize("name", NAMES)
def test_module_name(name):
    assert getattr(q, name).__module__ == "builtins"


def test_method_signatures_and_docs():
    assert str(inspect.signature(q.SqliteCheckpointStore.gc)) == "(self, /, max_age_secs)"
    assert q.SqliteCheckpointStore.gc.__doc__ == (
        "Garbage-collect checkpoints older than `max_age_secs`.\nReturns the number of checkpoints deleted."
    )
    assert q.SqliteCheckpointStore.load.__doc__ == "Load a checkpoint by ID. Returns None if not found."
    assert q.PostgresDlq.list.__doc__ == "Alias for peek, provided for dashboard API compatibility."
    assert str(inspect.signature(q.PostgresDlq.remove)) == "(self, /, id)"
    assert str(inspect.signature(q.PostgresExecutionStore.list_recent)) == "(self, /, limit)"
    assert q.SqliteCheckpointStore.__doc__.startswith(
        "SQLite-backed workflow checkpoint store with WAL mode for crash safety."
    )
    assert "FIFO ordering is maintained via the `created_at` column." in q.PostgresDlq.__doc__


@pytest.mark.parametrize(
    "make",
    [
        lambda url, path: q.SqliteCheckpointStore(path),
        lambda url, path: q.PostgresCheckpointStore(url),
        lambda url, path: q.PostgresExecutionStore(url),
        lambda url, path: q.PostgresDlq(url, 5),
    ],
)
def test_repr_hides_path_and_url(tmp_path, make):
    path = str(tmp_path / "secret-name.db")
    url = f"sqlite://{tmp_path}/other-secret.db"
    store = make(url, path)
    text = repr(store)
    assert text == type(store).__name__ + "(...)"
    assert "secret" not in text
    # No protocols of their own: truthy, identity comparison.
    assert bool(store) and store == store and store != make(url, path)


def test_dlq_has_no_len_protocol():
    dlq = q.PostgresDlq("sqlite::memory:")
    with pytest.raises(TypeError):
        len(dlq)
    assert dlq.len() == 0 and dlq.is_empty() is True


@pytest.mark.parametrize(
    "call, exc, note",
    [
        # An unreachable server: the conversion fails before any connection.
        (lambda: q.PostgresDlq(UNREACHABLE, -1), OverflowError, "capacity"),
        (lambda: q.PostgresDlq(UNREACHABLE, 2.5), TypeError, "capacity"),
        (lambda: q.PostgresDlq(UNREACHABLE, 2**64), OverflowError, "capacity"),
        (lambda: q.PostgresDlq(b"sqlite::memory:"), TypeError, "database_url"),
        (lambda: q.PostgresCheckpointStore(None), TypeError, "database_url"),
        (lambda: q.PostgresExecutionStore(42), TypeError, "database_url"),
        (lambda: q.SqliteCheckpointStore(pathlib.Path("x.db")), TypeError, "path"),
    ],
)
def test_argument_errors_name_the_argument(call, exc, note):
    with pytest.raises(exc) as e:
        call()
    assert e.value.__notes__ == [f"while processing '{note}'"]


def test_argument_count_errors():
    with pytest.raises(TypeError, match=r"PostgresDlq.__new__\(\) missing 1 required positional argument: 'database_url'"):
        q.PostgresDlq()
    with pytest.raises(TypeError, match="unexpected keyword argument 'url'"):
        q.PostgresExecutionStore(url="sqlite::memory:")
    store = q.SqliteCheckpointStore(":memory:")
    with pytest.raises(TypeError, match=r"list_incomplete\(\) takes 0 positional arguments but 1 was given"):
        store.list_incomplete(1)


def test_capacity_accepts_index_objects_and_zero():
    class Two:
        def __index__(self):
            return 2

    dlq = q.PostgresDlq(database_url="sqlite::memory:", capacity=Two())
    dlq.push(q.DeadLetterEntry("r", "h", "e"))
    dlq.push(q.DeadLetterEntry("r", "h", "e"))
    with pytest.raises(RuntimeError, match=r"^dead letter queue is full \(capacity: 2\)$"):
        dlq.push(q.DeadLetterEntry("r", "h", "e"))
    zero = q.PostgresDlq("sqlite::memory:", 0)
    with pytest.raises(RuntimeError, match=r"^dead letter queue is full \(capacity: 0\)$"):
        zero.push(q.DeadLetterEntry("r", "h", "e"))


def test_default_capacity_is_1000():
    dlq = q.PostgresDlq("sqlite::memory:")
    for _ in range(1000):
        dlq.push(q.DeadLetterEntry("r", "h", "e"))
    with pytest.raises(RuntimeError, match=r"^dead letter queue is full \(capacity: 1000\)$"):
        dlq.push(q.DeadLetterEntry("r", "h", "e"))


@pytest.mark.parametrize("cls", [q.PostgresCheckpointStore, q.PostgresExecutionStore, q.PostgresDlq])
@pytest.mark.parametrize(
    "url, expected",
    [
        ("mysql://bob:hunter2@localhost/app", "unsupported database URL scheme: mysql"),
        ("redis://localhost", "unsupported database URL scheme: redis"),
    ],
)
def test_unreachable_scheme_errors_are_the_driver_text(cls, url, expected):
    with pytest.raises(RuntimeError) as e:
        cls(url)
    assert str(e.value) == expected


@pytest.mark.parametrize(
    "url, shown",
    [
        ("postgres://alice_user:s3cr3t-pw@127.0.0.1:1/appdb", "Connection refused"),
        # The driver echoes a URL it cannot parse; the echo is left out
        # whole, and a one-letter secret does not cut into the words around it.
        ("postgres://alice_user:s3cr3t-pw@[bad/x", 'invalid PostgreSQL connection string: end of string reached '
         'when looking for matching "***" in IPv6 host address in URI: "***"'),
        ("postgres://u:p@[bad/x", 'in IPv6 host address in URI: "***"'),
    ],
)
def test_connection_failures_hide_credentials(url, shown):
    with pytest.raises(RuntimeError) as e:
        q.PostgresCheckpointStore(url)
    text = str(e.value)
    assert shown in text
    assert "alice_user" not in text and "s3cr3t-pw" not in text and "u:p" not in text


@pytest.mark.parametrize(
    "userinfo, query, secrets",
    [
        ("quorvel:wrong-Pa55word", "", ["wrong-Pa55word"]),
        ("no_such_role_x:Other-pw-77", "", ["no_such_role_x", "Other-pw-77"]),
        # Percent-escapes are decoded before the driver quotes the name.
        ("no%5Fsuch%5Frole%5Fy:pw%40x", "", ["no_such_role_y", "no%5Fsuch", "pw@x", "pw%40x"]),
        ("", "?user=qv_query_user&password=qpw-123", ["qv_query_user", "qpw-123"]),
    ],
)
def test_refused_login_hides_user_and_password(pg, userinfo, query, secrets):
    import urllib.parse

    base = urllib.parse.urlsplit(pg.base_url)
    at = f"{userinfo}@" if userinfo else ""
    url = f"postgres://{at}{base.hostname}:{base.port}{base.path}{query}"
    with pytest.raises(RuntimeError) as e:
        q.PostgresDlq(url)
    text = str(e.value)
    assert "authentication failed" in text or "does not exist" in text
    for secret in secrets:
        assert secret not in text


def test_schema_error_is_framed_by_store_kind(pg):
    # Tables of the shared schema that exist with another shape make a later
    # index creation fail; the failure is framed by each class's error kind.
    pg.execute("CREATE TABLE _quorvel_checkpoints (checkpoint_id TEXT PRIMARY KEY)")
    for cls, prefix in [
        (q.PostgresCheckpointStore, "storage error: schema error: "),
        (q.PostgresExecutionStore, "storage error: schema error: "),
        (q.PostgresDlq, "DLQ error: schema error: "),
    ]:
        with pytest.raises(RuntimeError) as e:
            cls(pg.url)
        assert str(e.value).startswith(prefix)
        assert "run_id" in str(e.value)
        assert "quorvel:" not in str(e.value)


def test_constructor_creates_the_shared_schema_once(pg):
    q.PostgresCheckpointStore(pg.url)
    tables = {
        r[0]
        for r in pg.execute(
            "SELECT table_name FROM information_schema.tables WHERE table_schema = ?", (pg.schema,)
        )
    }
    assert tables == {
        "_quorvel_checkpoints",
        "_quorvel_executions",
        "_quorvel_dlq",
        "_quorvel_signatures",
        "_quorvel_sagas",
        "_quorvel_workflow_history",
        "_quorvel_workflow_node_history",
        "_quorvel_infra_version",
    }
    q.PostgresExecutionStore(pg.url)
    q.PostgresDlq(pg.url)
    assert pg.execute("SELECT version, description FROM _quorvel_infra_version") == [(1, "initial schema")]


def test_parallel_constructors_all_succeed(db):
    makers = [q.PostgresCheckpointStore, q.PostgresExecutionStore, q.PostgresDlq, q.PostgresCheckpointStore]
    barrier = threading.Barrier(len(makers))
    made, errors = [], []

    def build(cls):
        barrier.wait()
        try:
            made.append(cls(db.url))
        except Exception as e:  # noqa: BLE001 - collected for the assertion
            errors.append(e)

    threads = [threading.Thread(target=build, args=(cls,)) for cls in makers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and len(made) == 4
    assert db.execute("SELECT COUNT(*) FROM _quorvel_infra_version") == [(1,)]


def test_sqlite_file_becomes_owner_only(tmp_path):
    path = tmp_path / "cp.db"
    path.touch()
    os.chmod(path, 0o644)
    store = q.SqliteCheckpointStore(str(path))
    store.save(q.WorkflowCheckpoint("run", "hash"))
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    side_files = [p for p in (tmp_path / "cp.db-wal", tmp_path / "cp.db-shm") if p.exists()]
    assert side_files, "WAL mode should leave side files while the store is open"
    for side in side_files:
        assert stat.S_IMODE(os.stat(side).st_mode) == 0o600, side


def test_sqlite_new_file_and_memory(tmp_path):
    path = tmp_path / "fresh.db"
    store = q.SqliteCheckpointStore(str(path))
    assert path.exists() and stat.S_IMODE(os.stat(path).st_mode) == 0o600
    cp_id = store.save(q.WorkflowCheckpoint("run", "hash"))
    del store
    assert q.SqliteCheckpointStore(str(path)).load(cp_id).run_id == "run"

    mem = q.SqliteCheckpointStore(":memory:")
    mem_id = mem.save(q.WorkflowCheckpoint("run", "hash"))
    assert mem.load(mem_id) is not None
    assert q.SqliteCheckpointStore(":memory:").load(mem_id) is None


def test_sqlite_open_failures(tmp_path):
    with pytest.raises(RuntimeError, match=r"^storage error: failed to open SQLite database: "):
        q.SqliteCheckpointStore(str(tmp_path / "missing-dir" / "x.db"))
    with pytest.raises(RuntimeError, match=r"^storage error: failed to open SQLite database: "):
        q.SqliteCheckpointStore("bad\0path.db")


def test_memory_url_pool_shares_one_database():
    # Statements of one store run on any pooled connection; all must see the
    # tables the constructor made.
    dlq = q.PostgresDlq("sqlite::memory:")
    errors = []

    def work():
        try:
            for _ in range(20):
                dlq.push(q.DeadLetterEntry("r", "h", "e"))
                dlq.len()
        except Exception as e:  # noqa: BLE001
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and dlq.len() == 80
    # Another object on the same URL has a database of its own.
    assert q.PostgresDlq("sqlite::memory:").len() == 0


def test_thread_count_stays_flat(db):
    # Pools start their threads on demand and may let idle ones go, so the
    # count moves; it must stay bounded however many calls are made.
    store = q.PostgresCheckpointStore(db.url)
    dlq = q.PostgresDlq(db.url)
    sqlite_store = q.SqliteCheckpointStore(":memory:")
    cp = q.WorkflowCheckpoint("run", "hash")
    store.save(cp)
    sqlite_store.save(cp)
    dlq.len()

    def round_of_calls():
        start = threading.Barrier(5)
        samples, errors = [], []

        def calls():
            start.wait()
            try:
                for i in range(50):
                    if i % 3 == 0:
                        store.load(cp.checkpoint_id)
                    elif i % 3 == 1:
                        dlq.is_empty()
                    else:
                        sqlite_store.load_latest("run")
                    samples.append(thread_count())
            except Exception as e:  # noqa: BLE001
                errors.append(e)

        threads = [threading.Thread(target=calls) for _ in range(4)]
        for t in threads:
            t.start()
        baseline = thread_count()  # the four callers are alive and waiting
        start.wait()
        for t in threads:
            t.join()
        assert errors == [] and len(samples) == 200
        return baseline, max(samples)

    # At most one thread per concurrent caller and store may be started; a
    # thread per call would pass that many times over across the rounds.
    baseline, _ = round_of_calls()
    headroom = 3 * 4
    for _ in range(3):
        _, most = round_of_calls()
        assert most <= baseline + headroom


def test_constructor_waits_without_the_gil(pg):
    q.PostgresCheckpointStore(pg.url)
    made = []
    with table_locked(pg, "_quorvel_checkpoints"):
        t = threading.Thread(target=lambda: made.append(q.PostgresCheckpointStore(pg.url)))
        t.start()
        spins = spins_meanwhile()
        assert t.is_alive() and spins > 1000
    t.join(10)
    assert len(made) == 1
