import gc
import re
import threading
import time

import pytest
from log_support import events_of, run_logged
from pg_support import postgres_base_url
from thread_support import thread_count

from quorvel import _quorvel as q

METRICS_REPR = re.compile(r"PoolMetrics\(active=\d+, idle=\d+, max=\d+, utilization=\d+\.\d%\)")


@pytest.fixture
def memory_db():
    db = q.Zantoria("sqlite::memory:")
    yield db
    db.close()


def test_spawn_samples_at_once_and_shutdown_is_idempotent(memory_db):
    handle = q.PoolMonitorHandle.spawn(memory_db, 0.05)
    m = handle.metrics()
    assert isinstance(m, q.PoolMetrics)
    assert METRICS_REPR.fullmatch(repr(m)), repr(m)
    assert m.max_connections >= 1
    assert m.active + m.idle >= 0
    assert 0.0 <= m.utilization_pct <= 100.0
    assert isinstance(m.min_connections, int)
    assert handle.shutdown() is None
    assert handle.shutdown() is None
    with pytest.raises(RuntimeError) as e:
        handle.metrics()
    assert str(e.value) == "monitor has been shut down"


def test_no_constructors_and_read_only_fields(memory_db):
    with pytest.raises(TypeError):
        q.PoolMonitorHandle()
    with pytest.raises(TypeError):
        q.PoolMetrics()
    m = memory_db.pool_metrics()
    with pytest.raises(AttributeError):
        m.active = 3


def test_spawn_argument_errors(memory_db):
    with pytest.raises(TypeError) as e:
        q.PoolMonitorHandle.spawn("x", 1)
    assert e.value.__notes__ == ["while processing 'zantoria'"]
    with pytest.raises(ValueError) as e:
        q.PoolMonitorHandle.spawn(memory_db, -1.0)
    assert str(e.value) == "interval_secs must be a finite, non-negative duration value (got -1)"
    with pytest.raises(ValueError, match=r"\(got inf\)$"):
        q.PoolMonitorHandle.spawn(memory_db, float("inf"))
    with pytest.raises(TypeError) as e:
        q.PoolMonitorHandle.spawn(memory_db, "1")
    assert e.value.__notes__ == ["while processing 'interval_secs'"]


def test_zantoria_pool_metrics_needs_a_running_monitor():
    db = q.Zantoria("sqlite::memory:")
    m = db.pool_metrics()
    assert METRICS_REPR.fullmatch(repr(m)), repr(m)
    db.close()
    assert db.pool_metrics() is None
    quiet = q.Zantoria("sqlite::memory:", test_mode=True)
    assert quiet.pool_metrics() is None
    quiet.close()
    off = q.Zantoria("sqlite::memory:", config=q.ZantoriaConfig("sqlite::memory:", enable_pool_monitor=False))
    assert off.pool_metrics() is None
    off.close()


@pytest.mark.parametrize("interval", [0, 0.0, 1e-10])
def test_a_zero_interval_samples_once_and_never_spins(interval):
    db = q.Zantoria("sqlite::memory:", test_mode=True)
    handle = q.PoolMonitorHandle.spawn(db, interval)
    first = repr(handle.metrics())
    cpu = time.process_time()
    time.sleep(1.0)
    used = time.process_time() - cpu
    assert used < 0.25, f"{used:.3f} s of CPU in a second of an idle monitor"
    assert repr(handle.metrics()) == first
    assert handle.shutdown() is None
    db.close()


def test_closing_the_database_ends_the_task_and_keeps_the_last_sample():
    db = q.Zantoria("sqlite::memory:", test_mode=True)
    handle = q.PoolMonitorHandle.spawn(db, 0.02)
    before = repr(handle.metrics())
    db.close()
    time.sleep(0.1)
    assert METRICS_REPR.fullmatch(repr(handle.metrics()))
    assert before.startswith("PoolMetrics(")
    assert handle.shutdown() is None


def test_a_hundred_monitors_spawned_and_dropped_leave_no_threads(memory_db):
    def cycle(n):
        for i in range(n):
            h = q.PoolMonitorHandle.spawn(memory_db, 0.01)
            h.metrics()
            if i % 2:
                h.shutdown()
            del h
        gc.collect()

    cycle(3)
    baseline = thread_count()
    cycle(100)
    deadline = time.monotonic() + 10
    while thread_count() > baseline and time.monotonic() < deadline:
        time.sleep(0.05)
    assert thread_count() <= baseline


def test_metrics_from_other_threads_during_shutdown(memory_db):
    handle = q.PoolMonitorHandle.spawn(memory_db, 0.01)
    seen, errors = [], []
    stop = threading.Event()

    def reader():
        while not stop.is_set():
            try:
                seen.append(handle.metrics())
            except RuntimeError as e:
                errors.append(str(e))

    threads = [threading.Thread(target=reader) for _ in range(4)]
    for t in threads:
        t.start()
    time.sleep(0.05)
    handle.shutdown()
    time.sleep(0.05)
    stop.set()
    for t in threads:
        t.join()
    assert seen
    assert errors and set(errors) == {"monitor has been shut down"}


# A fixed(10) PostgreSQL pool with nine connections busy: nine threads run
# create_tables, whose CREATE INDEX waits on a table another session holds
# locked; the monitor of the child reports them and warns at every tick.
HELD_POOL_CHILD = r"""
import threading, time
from pg_support import PostgresDb, table_locked
from quorvel import _quorvel as q

pg = PostgresDb(BASE_URL)
try:
    pg.execute("CREATE TABLE held (id INTEGER PRIMARY KEY, v TEXT)")
    cfg = q.ZantoriaConfig(pg.url, pool_size=q.PoolSize.fixed(10), enable_pool_monitor=False,
                           enable_lightweight_pool=False)
    db = q.Zantoria(pg.url, config=cfg)
    m = q.ModelDefinition("Held", "held")
    m.field("id", q.FieldType.integer(), primary_key=True)
    m.field("v", q.FieldType.text(), nullable=True, index=True)
    db.register_model(m)
    with table_locked(pg, "held"):
        workers = [threading.Thread(target=db.create_tables) for _ in range(9)]
        for w in workers:
            w.start()
        deadline = time.monotonic() + 20
        handle = q.PoolMonitorHandle.spawn(db, 0.05)
        while handle.metrics().active < 9 and time.monotonic() < deadline:
            handle.shutdown()
            time.sleep(0.05)
            handle = q.PoolMonitorHandle.spawn(db, 0.05)
        print(repr(handle.metrics()))
        time.sleep(0.4)
        handle.shutdown()
    for w in workers:
        w.join()
    db.close()
finally:
    pg.close()
"""


def test_nine_of_ten_connections_held_warn_at_every_tick():
    base = postgres_base_url()
    out, lines = run_logged(f"BASE_URL = {base!r}\n" + HELD_POOL_CHILD, level="warn")
    shown = out.strip().splitlines()[-1]
    assert shown.startswith("PoolMetrics(active=9, ")
    assert shown.endswith("max=10, utilization=90.0%)")
    warnings = [line for line in events_of(lines, "quorvel_zantoria::pool_monitor")
                if "Pool utilization HIGH (>= 80%): consider increasing pool size" in line]
    assert len(warnings) >= 3, lines
    assert all(line.startswith("WARN ") and "active=9" in line and "utilization_pct=90.0" in line
               for line in warnings[-3:])
