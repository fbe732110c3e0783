"""The database objects share one process runtime: however many of them are
alive, they add none of its threads; and an object let go without close(),
in any order with what it handed out, leaves nothing of its own running on
that runtime: no pool watcher, monitor or leak scan holds its pools, so
their sessions end at the server."""
import gc
import os
import time
import uuid

import pytest
from express_support import with_query
from quorvel import _quorvel as q
from thread_support import settled_thread_count, steady_thread_count

CPUS = len(os.sched_getaffinity(0))


def monitored(url):
    db = q.Zantoria(url)
    return [q.PoolMonitorHandle.spawn(db, 0.01), db]


def lazy(url):
    made = q.LazyZantoria(url)
    made.get()
    return [made]


def inspected(url):
    db = q.Zantoria(url)
    cache, manager = q.SchemaCache(), q.MigrationManager()
    cache.get_tables(db)
    manager.status(db)
    return [db, cache, manager]


def in_transaction(url):
    db = q.Zantoria(url)
    tx = db.transaction()
    return [db, tx]


def mid_stream(url):
    db = q.Zantoria(url)
    stream = db.stream("SELECT g FROM generate_series(1, 10) AS g", batch_size=2)
    assert next(stream) == {"g": 1}
    return [db, stream]


# (what is made, the objects it leaves to the caller). Each connects on the
# database runtime, or runs its work there.
MAKERS = [
    ("Zantoria", lambda url: [q.Zantoria(url)]),
    ("ZantoriaExpress", lambda url: [q.ZantoriaExpress(url)]),
    ("ZantoriaEngine", lambda url: [q.ZantoriaEngine(url)]),
    ("DataFabricEngine", lambda url: [q.DataFabricEngine(url)]),
    ("LazyZantoria", lazy),
    ("PoolMonitorHandle", monitored),
    ("SchemaCache and MigrationManager", inspected),
    ("open ZantoriaTransaction", in_transaction),
    ("RowStream half read", mid_stream),
]
# The ones whose construction starts no work on a pool, so their threads are
# the runtime's alone.
THREADLESS = [
    ("Zantoria", lambda url: q.Zantoria(url)),
    ("ZantoriaExpress", lambda url: q.ZantoriaExpress(url)),
    ("ZantoriaEngine", lambda url: q.ZantoriaEngine(url)),
    ("DataFabricEngine", lambda url: q.DataFabricEngine(url)),
    ("LazyZantoria", lambda url: q.LazyZantoria(url)),
    ("SchemaCache", lambda url: q.SchemaCache()),
    ("MigrationManager", lambda url: q.MigrationManager()),
]


@pytest.mark.parametrize("make", [m for _, m in THREADLESS], ids=[n for n, _ in THREADLESS])
def test_many_objects_add_no_threads(tmp_path, make):
    url = f"sqlite://{tmp_path / 'many.db'}"
    q.Zantoria(url).close()  # the database runtime, made once
    first = make(url)
    baseline = steady_thread_count()
    others = [make(url) for _ in range(3 * CPUS)]
    # One runtime per object would add at least one thread each.
    assert settled_thread_count(baseline) <= baseline
    del first, others
    gc.collect()
    assert settled_thread_count(baseline) <= baseline


def sessions(pg, app):
    return pg.execute("SELECT count(*) FROM pg_stat_activity WHERE application_name = ?", (app,))[0][0]


def wait_for_sessions(pg, app, expected, timeout=15):
    deadline = time.monotonic() + timeout
    while sessions(pg, app) != expected and time.monotonic() < deadline:
        time.sleep(0.02)
    return sessions(pg, app)


@pytest.mark.parametrize("make", [m for _, m in MAKERS], ids=[n for n, _ in MAKERS])
@pytest.mark.parametrize("order", ["last made first", "first made first"])
def test_objects_dropped_unclosed_leave_no_session_open(make_db, make, order):
    # A watcher still running would hold its pool, and the pool its
    # connections: the sessions end only once nothing runs for the object.
    pg = make_db("postgres")
    app = "qv_rt_" + uuid.uuid4().hex[:8]
    url = with_query(pg.url, application_name=app)
    held = [o for _ in range(4) for o in make(url)]
    assert sessions(pg, app) > 0
    if order == "first made first":
        held.reverse()
    while held:
        held.pop()
    gc.collect()
    assert wait_for_sessions(pg, app, 0) == 0
