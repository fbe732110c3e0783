"""DurableMeteringEngine on SQLite and PostgreSQL: the count-once set
survives a new engine, the URL handling, errors with masked credentials, and
waits that let other Python threads run."""
import sqlite3
import threading

import pytest
from thread_support import finishes, run_threads, spins_meanwhile

import quorvel._quorvel as q

T0 = "2026-01-15T10:30:00Z"


def test_counts_once_across_engines(db):
    first = q.DurableMeteringEngine(db.url)
    assert first.record("t", "e1", "llm.tokens", 1500, "tokens", T0) == "counted"
    assert first.record("t", "e1", "llm.tokens", 1500, "tokens", T0) == "duplicate"
    assert first.record("t", "e1", "llm.tokens", 1501, "tokens", T0, {"k": "v"}) == "counted"
    assert first.rollup("t", T0) == [{"meter": "llm.tokens", "quantity": 3001, "unit": "tokens"}]
    del first
    again = q.DurableMeteringEngine(db.url, granularity="hour", max_connections=2)
    assert again.record("t", "e1", "llm.tokens", 1500, "tokens", T0) == "duplicate"
    assert again.rollup("t", T0) == []
    assert db.execute("SELECT count(*) FROM _quorvel_metering_dedup") == [(2,)]
    assert db.execute("SELECT count(*) FROM _quorvel_metering_fork_totals") == [(0,)]
    # The in-memory engine's validation and texts hold here too.
    with pytest.raises(ValueError, match="^usage event rejected: tenant_id must be a non-empty"):
        again.record("  ", "e", "m", 1, "u", T0)


def test_constructor_arguments(sqlite_db):
    e = q.DurableMeteringEngine(sqlite_db.url, "DAY")
    assert e.granularity == "day"
    assert repr(e) == "DurableMeteringEngine(granularity='day')"
    with pytest.raises(ValueError, match="^invalid metering granularity \"week\""):
        q.DurableMeteringEngine(sqlite_db.url, "week")
    for bad in (-1, 2**32):
        with pytest.raises(OverflowError):
            q.DurableMeteringEngine(sqlite_db.url, max_connections=bad)
    with pytest.raises(ValueError, match="^max_connections must be at least 1$"):
        q.DurableMeteringEngine(sqlite_db.url, max_connections=0)
    with pytest.raises(TypeError):
        q.DurableMeteringEngine(5)


def test_sqlite_file_is_created_and_memory_is_left_alone(tmp_path):
    path = tmp_path / "usage.db"
    e = q.DurableMeteringEngine(f"sqlite://{path}?cache=shared")
    assert e.record("t", "e", "m", 1, "u", T0) == "counted"
    assert path.exists()
    m = q.DurableMeteringEngine("sqlite::memory:")
    assert m.record("t", "e", "m", 1, "u", T0) == "counted"
    assert m.record("t", "e", "m", 1, "u", T0) == "duplicate"


@pytest.mark.parametrize("url", [
    "postgresql://meter:s3cretpw@127.0.0.1:1/usage?connect_timeout=2",
    "mysql://meter:s3cretpw@127.0.0.1:1/usage",
    "mariadb://meter:s3cretpw@127.0.0.1:1/usage",
])
def test_unreachable_or_refused_databases_mask_the_password(url):
    with pytest.raises(RuntimeError) as e:
        q.DurableMeteringEngine(url)
    assert "s3cretpw" not in str(e.value)


def test_store_failure_is_a_value_error_and_counts_nothing(sqlite_db):
    e = q.DurableMeteringEngine(sqlite_db.url)
    sqlite_db.execute("DROP TABLE _quorvel_metering_dedup")
    with pytest.raises(ValueError, match="^metering dedup store failure: "):
        e.record("secret-tenant", "e", "m", 1, "u", T0)
    assert e.rollup("secret-tenant", T0) == []


def test_threads_record_one_event_set_once(pg):
    e = q.DurableMeteringEngine(pg.url, max_connections=4)

    def work(_):
        return [e.record("t", str(i), "m", 1, "u", T0) for i in range(1000)]

    results = finishes(lambda: run_threads(work, 8), timeout=240)
    flat = [r for rs in results for r in rs]
    assert flat.count("counted") == 1000
    assert flat.count("duplicate") == 7000
    assert e.rollup("t", T0) == [{"meter": "m", "quantity": 1000, "unit": "u"}]


def test_a_wait_on_a_locked_database_lets_python_run(sqlite_db):
    e = q.DurableMeteringEngine(sqlite_db.url)
    holder = sqlite3.connect(sqlite_db.path, timeout=10)
    holder.execute("BEGIN EXCLUSIVE")
    out = []
    t = threading.Thread(target=lambda: out.append(e.record("t", "e", "m", 1, "u", T0)))
    t.start()
    try:
        assert spins_meanwhile(0.5) > 10_000
        assert t.is_alive()
    finally:
        holder.rollback()
        holder.close()
    t.join(30)
    assert out == ["counted"]
