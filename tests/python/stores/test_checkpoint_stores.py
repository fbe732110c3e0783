"""The checkpoint stores over one table of back ends: InMemoryCheckpointStore,
SqliteCheckpointStore on a file, PostgresCheckpointStore on a SQLite file and
on PostgreSQL. The six methods, their edge cases and their errors run on
every back end; what only a back end with rows of its own shows runs on those."""
import datetime
import json
import threading
import time
import uuid

import pytest

from quorvel import _quorvel as q
from thread_support import spins_meanwhile


def utc(seconds_from_now=0, at=None):
    t = at if at is not None else datetime.datetime.now(datetime.timezone.utc)
    t = t + datetime.timedelta(seconds=seconds_from_now)
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")


def checkpoint_json(run_id="run", created_at=None, pending=(), level=0, completed=None, inputs=None, cp_id=None):
    return {
        "checkpoint_id": cp_id or str(uuid.uuid4()),
        "run_id": run_id,
        "workflow_hash": "hash-" + run_id,
        "completed_nodes": completed or {},
        "pending_node_ids": list(pending),
        "workflow_inputs": inputs or {},
        "current_level": level,
        "created_at": created_at or utc(),
        "version": 1,
    }


class InMemory:
    """InMemoryCheckpointStore: no rows to write beside it."""

    kind = "memory"

    def __init__(self):
        self.store = q.InMemoryCheckpointStore()


class LocalFile:
    """SqliteCheckpointStore on a file, rows written beside it with sqlite3."""

    kind = "local"

    def __init__(self, sqlite_db):
        self.db = sqlite_db
        self.store = q.SqliteCheckpointStore(sqlite_db.path)

    def insert(self, cp, data=None):
        raw = data if data is not None else json.dumps(cp, separators=(",", ":")).encode()
        self.db.execute(
            "INSERT INTO workflow_checkpoints (checkpoint_id, run_id, data, created_at) VALUES (?, ?, ?, ?)",
            (cp["checkpoint_id"], cp["run_id"], raw, cp["created_at"]),
        )
        return cp["checkpoint_id"]

    def count(self):
        return self.db.execute("SELECT COUNT(*) FROM workflow_checkpoints")[0][0]


class SharedTable:
    """PostgresCheckpointStore on the shared table of `db`."""

    kind = "shared"

    def __init__(self, db):
        self.db = db
        self.store = q.PostgresCheckpointStore(db.url)

    def insert(self, cp, data=None):
        raw = data if data is not None else json.dumps(cp, separators=(",", ":"))
        self.db.execute(
            "INSERT INTO _quorvel_checkpoints (checkpoint_id, run_id, workflow_hash, data, current_level, "
            "is_complete, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            (
                cp["checkpoint_id"],
                cp["run_id"],
                cp["workflow_hash"],
                raw,
                cp["current_level"],
                0 if cp["pending_node_ids"] else 1,
                cp["created_at"],
                utc(),
            ),
        )
        return cp["checkpoint_id"]

    def count(self):
        return self.db.execute("SELECT COUNT(*) FROM _quorvel_checkpoints")[0][0]


def make_view(kind, make_db):
    if kind == "memory":
        return InMemory()
    if kind == "local":
        return LocalFile(make_db("sqlite"))
    return SharedTable(make_db(kind.split("-")[1]))


# Every back end, for what the interface promises.
@pytest.fixture(params=["memory", "local", "shared-sqlite", "shared-postgres"])
def any_cps(request, make_db):
    return make_view(request.param, make_db)


# The back ends with rows of their own, written beside the store.
@pytest.fixture(params=["local", "shared-sqlite", "shared-postgres"])
def cps(request, make_db):
    return make_view(request.param, make_db)


def utc_now_text():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def early_in_a_second():
    """Waits until at least half a second of the current second remains."""
    while time.time() % 1.0 > 0.5:
        time.sleep(0.05)


def fields(cp):
    return (
        cp.checkpoint_id,
        cp.run_id,
        cp.workflow_hash,
        cp.current_level,
        cp.version,
        cp.created_at,
        cp.pending_node_ids,
        cp.completed_nodes,
    )


def test_save_and_load_round_trip(any_cps):
    cp = q.WorkflowCheckpoint("run-1", "hash-1")
    assert any_cps.store.save(cp) == cp.checkpoint_id
    loaded = any_cps.store.load(cp.checkpoint_id)
    by_keyword = any_cps.store.load(checkpoint_id=cp.checkpoint_id)
    assert loaded is not by_keyword and loaded is not cp
    assert fields(loaded) == fields(cp) and fields(by_keyword) == fields(cp)
    assert fields(any_cps.store.load_latest("run-1")) == fields(cp)


def test_a_full_checkpoint_comes_back_whole(cps):
    full = checkpoint_json("run-2", pending=["b", "c"], level=3, completed={"a": {"x": 1, "y": [True, None]}},
                           inputs={"k": "v"})
    cps.insert(full)
    got = cps.store.load(full["checkpoint_id"])
    assert (got.run_id, got.workflow_hash, got.current_level, got.created_at) == (
        "run-2", "hash-run-2", 3, full["created_at"])
    assert got.pending_node_ids == ["b", "c"]
    assert got.completed_nodes == {"a": {"x": 1, "y": [True, None]}}


def test_missing_checkpoints_are_not_errors(any_cps):
    assert any_cps.store.load("nope") is None
    assert any_cps.store.load_latest("no-run") is None
    assert any_cps.store.delete("nope") is None
    assert any_cps.store.gc(0) == 0
    assert any_cps.store.list_incomplete() == []


def test_save_twice_keeps_one_row(any_cps):
    cp = q.WorkflowCheckpoint("run", "hash")
    assert any_cps.store.save(cp) == any_cps.store.save(checkpoint=cp) == cp.checkpoint_id
    if any_cps.kind != "memory":
        assert any_cps.count() == 1
    assert any_cps.store.delete(cp.checkpoint_id) is None
    assert any_cps.store.load(cp.checkpoint_id) is None and any_cps.store.load_latest("run") is None
    if any_cps.kind != "memory":
        assert any_cps.count() == 0


def test_delete_touches_only_its_record(any_cps):
    s = any_cps.store
    keep, drop = q.WorkflowCheckpoint("r", "h"), q.WorkflowCheckpoint("r", "h")
    s.save(keep)
    s.save(drop)
    s.delete(drop.checkpoint_id)
    s.delete("never-saved")
    assert s.load(drop.checkpoint_id) is None
    assert fields(s.load(keep.checkpoint_id)) == fields(keep)
    assert fields(s.load_latest("r")) == fields(keep)


def test_load_latest_picks_a_record_of_its_run(any_cps):
    s = any_cps.store
    mine = [q.WorkflowCheckpoint("mine", "h") for _ in range(3)]
    for cp in mine + [q.WorkflowCheckpoint("other", "h")]:
        s.save(cp)
    latest = s.load_latest("mine")
    assert latest.run_id == "mine"
    assert latest.checkpoint_id in {cp.checkpoint_id for cp in mine}
    assert latest.created_at == max(cp.created_at for cp in mine)


def test_constructed_checkpoints_are_never_incomplete(any_cps):
    for i in range(5):
        any_cps.store.save(q.WorkflowCheckpoint(f"r{i}", "h"))
    assert any_cps.store.list_incomplete() == []


def test_gc_keeps_records_of_the_current_second(any_cps):
    early_in_a_second()
    cp = q.WorkflowCheckpoint("r", "h")
    any_cps.store.save(cp)
    assert cp.created_at == utc_now_text()
    assert any_cps.store.gc(0) == 0
    assert any_cps.store.load(cp.checkpoint_id) is not None


@pytest.mark.parametrize("age", [60, 10**10, 2**64 - 1, True])
def test_gc_with_a_long_age_removes_nothing(any_cps, age):
    cp = q.WorkflowCheckpoint("r", "h")
    any_cps.store.save(cp)
    assert any_cps.store.gc(age) == 0
    assert any_cps.store.load(cp.checkpoint_id) is not None


def test_gc_removes_records_of_earlier_seconds(any_cps):
    s = any_cps.store
    old = q.WorkflowCheckpoint("r", "h")
    s.save(old)
    while utc_now_text() == old.created_at:
        time.sleep(0.05)
    fresh = q.WorkflowCheckpoint("r", "h")
    s.save(fresh)
    removed = s.gc(max_age_secs=0)
    still_current = fresh.created_at == utc_now_text()
    fresh_kept = s.load(fresh.checkpoint_id) is not None
    assert s.load(old.checkpoint_id) is None
    # The fresh one may have aged past its second meanwhile, and is gone only then.
    assert removed == (1 if fresh_kept else 2)
    assert fresh_kept or not still_current


def test_list_incomplete_newest_first(cps):
    for _ in range(3):
        cps.store.save(q.WorkflowCheckpoint("done", "hash"))
    assert cps.store.list_incomplete() == []
    old = cps.insert(checkpoint_json("a", utc(-300), pending=["n1"]))
    new = cps.insert(checkpoint_json("b", utc(-10), pending=["n2"]))
    mid = cps.insert(checkpoint_json("c", utc(-100), pending=["n3", "n4"]))
    cps.insert(checkpoint_json("d", utc(-50)))  # nothing pending
    listed = cps.store.list_incomplete()
    assert isinstance(listed, list)
    assert [c.checkpoint_id for c in listed] == [new, mid, old]


def test_gc_measures_age_from_created_at(cps):
    now = datetime.datetime.now(datetime.timezone.utc)
    cps.insert(checkpoint_json("old", utc(-100, at=now)))
    cps.insert(checkpoint_json("epoch", "1970-01-01T00:00:00Z"))
    future = cps.insert(checkpoint_json("future", "2999-01-01T00:00:00Z"))
    # Larger than the seconds since 1970: the cutoff is the epoch, and a row
    # at the cutoff stays.
    assert cps.store.gc(2**64 - 1) == 0
    assert cps.store.gc(101) == 1  # the epoch row; the 100-second-old row is younger
    assert cps.store.gc(99) == 1  # now the old row
    assert cps.store.gc(0) == 0
    assert cps.store.load(future) is not None and cps.count() == 1


@pytest.mark.parametrize(
    "call, exc, param",
    [
        (lambda s: s.gc(-1), OverflowError, "max_age_secs"),
        (lambda s: s.gc(2**64), OverflowError, "max_age_secs"),
        (lambda s: s.gc(1.5), TypeError, "max_age_secs"),
        (lambda s: s.gc("3"), TypeError, "max_age_secs"),
        (lambda s: s.load(3), TypeError, "checkpoint_id"),
        (lambda s: s.load(1), TypeError, "checkpoint_id"),
        (lambda s: s.delete(None), TypeError, "checkpoint_id"),
        (lambda s: s.delete(3), TypeError, "checkpoint_id"),
        (lambda s: s.load_latest(b"run"), TypeError, "run_id"),
        (lambda s: s.load_latest(None), TypeError, "run_id"),
        (lambda s: s.save({"run_id": "r"}), TypeError, "checkpoint"),
        (lambda s: s.save("cp"), TypeError, "checkpoint"),
        (lambda s: s.save(None), TypeError, "checkpoint"),
    ],
)
def test_argument_errors_touch_nothing(any_cps, call, exc, param):
    if any_cps.kind == "memory":
        kept = q.WorkflowCheckpoint("old", "h")
        any_cps.store.save(kept)
    else:
        any_cps.insert(checkpoint_json("old", "2000-01-01T00:00:00Z"))
    with pytest.raises(exc) as e:
        call(any_cps.store)
    assert e.value.__notes__ == [f"while processing '{param}'"]
    if any_cps.kind == "memory":
        assert any_cps.store.load(kept.checkpoint_id) is not None
    else:
        assert any_cps.count() == 1


def test_signature_errors(any_cps):
    name = type(any_cps.store).__name__
    with pytest.raises(TypeError, match=rf"^{name}.list_incomplete\(\) takes 0 positional"):
        any_cps.store.list_incomplete(1)
    with pytest.raises(TypeError, match=r"'str' object is not an instance of 'WorkflowCheckpoint'"):
        any_cps.store.save("x")


def test_in_memory_constructor_takes_no_arguments():
    with pytest.raises(TypeError, match=r"^InMemoryCheckpointStore.__new__\(\) takes 0 positional"):
        q.InMemoryCheckpointStore(1)


def test_in_memory_stores_are_independent_and_repr_is_fixed():
    a, b = q.InMemoryCheckpointStore(), q.InMemoryCheckpointStore()
    cp = q.WorkflowCheckpoint("r", "h")
    a.save(cp)
    assert b.load(cp.checkpoint_id) is None and b.load_latest("r") is None
    assert repr(a) == repr(b) == "InMemoryCheckpointStore()"


def test_concurrent_calls_on_one_in_memory_store():
    s = q.InMemoryCheckpointStore()
    saved, errors = [], []

    def work():
        try:
            for _ in range(200):
                cp = q.WorkflowCheckpoint("shared", "h")
                s.save(cp)
                saved.append(cp.checkpoint_id)
                assert s.load(cp.checkpoint_id) is not None
                s.load_latest("shared")
                s.list_incomplete()
        except BaseException as exc:  # noqa: BLE001 - reported below
            errors.append(exc)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert errors == [] and len(saved) == 1600
    assert all(s.load(i) is not None for i in saved)


def test_gc_and_keyword_arguments(cps):
    cps.insert(checkpoint_json("old", "2000-01-01T00:00:00Z"))

    class Age:
        def __index__(self):
            return 60

    assert cps.store.gc(max_age_secs=Age()) == 1
    cp = q.WorkflowCheckpoint("run", "hash")
    assert cps.store.save(checkpoint=cp) == cp.checkpoint_id
    assert cps.store.load(checkpoint_id=cp.checkpoint_id).run_id == "run"
    assert cps.store.load_latest(run_id="run").checkpoint_id == cp.checkpoint_id


def test_undecodable_row_fails_load_and_listing(cps):
    bad = checkpoint_json("bad", pending=["x"])
    data = b"{not json" if cps.kind == "local" else "{not json"
    cps.insert(bad, data=data)
    cps.insert(checkpoint_json("good", pending=["y"]))
    with pytest.raises(RuntimeError, match=r"^serialization error: "):
        cps.store.load(bad["checkpoint_id"])
    with pytest.raises(RuntimeError, match=r"^serialization error: "):
        cps.store.list_incomplete()
    with pytest.raises(RuntimeError, match=r"^serialization error: "):
        cps.store.load_latest("bad")
    # The store stays usable.
    assert cps.store.load_latest("good").run_id == "good"


def test_local_text_data_is_a_column_read_failure(sqlite_db):
    local = LocalFile(sqlite_db)
    cp = checkpoint_json("run")
    local.insert(cp, data=json.dumps(cp))  # TEXT, not BLOB
    with pytest.raises(RuntimeError, match=r"^storage error: column read failed: "):
        local.store.load(cp["checkpoint_id"])


def test_local_load_latest_by_created_at(sqlite_db):
    local = LocalFile(sqlite_db)
    local.insert(checkpoint_json("run", utc(-50), level=9))
    newest = local.insert(checkpoint_json("run", utc(-5), level=1))
    local.insert(checkpoint_json("other", utc(0)))
    assert local.store.load_latest("run").checkpoint_id == newest


def staged_value(store_view, cp_id, run_id, created_at):
    """A WorkflowCheckpoint whose id is `cp_id` but whose other fields differ:
    Python cannot build one, so it is read back from a staging row."""
    staged = checkpoint_json(run_id, created_at, cp_id=cp_id, pending=["p"])
    raw = json.dumps(staged, separators=(",", ":"))
    store_view.insert(dict(staged, checkpoint_id="staging", run_id="staging"),
                      data=raw.encode() if store_view.kind == "local" else raw)
    value = store_view.store.load("staging")
    store_view.store.delete("staging")
    assert value.checkpoint_id == cp_id and value.run_id == run_id
    return value


def test_local_resave_replaces_whole_row(sqlite_db):
    local = LocalFile(sqlite_db)
    first = checkpoint_json("run-a", "2000-01-01T00:00:00Z")
    local.insert(first)
    value = staged_value(local, first["checkpoint_id"], "run-b", utc())
    assert local.store.save(value) == first["checkpoint_id"]
    assert sqlite_db.execute("SELECT run_id, created_at FROM workflow_checkpoints") == [("run-b", value.created_at)]
    assert local.store.load_latest("run-a") is None
    assert local.store.load_latest("run-b").checkpoint_id == first["checkpoint_id"]
    assert local.store.gc(3600) == 0


def test_shared_load_latest_ranks_level_first(db):
    shared = SharedTable(db)
    deep = shared.insert(checkpoint_json("run", utc(-100), level=3))
    shared.insert(checkpoint_json("run", utc(-1), level=2))
    assert shared.store.load_latest("run").checkpoint_id == deep


def test_shared_resave_keeps_first_run_and_creation(db):
    shared = SharedTable(db)
    first = checkpoint_json("run-a", "2000-01-01T00:00:00Z")
    shared.insert(first)
    value = staged_value(shared, first["checkpoint_id"], "run-b", utc())
    assert shared.store.save(value) == first["checkpoint_id"]
    assert shared.store.load(first["checkpoint_id"]).run_id == "run-b"
    assert shared.store.load_latest("run-b") is None
    assert shared.store.load_latest("run-a").run_id == "run-b"
    row = db.execute(
        "SELECT run_id, workflow_hash, created_at, is_complete FROM _quorvel_checkpoints WHERE checkpoint_id = ?",
        (first["checkpoint_id"],),
    )
    assert row == [("run-a", "hash-run-a", "2000-01-01T00:00:00Z", 0)]
    # Incomplete as of the latest save, yet collected by its first creation time.
    assert [c.checkpoint_id for c in shared.store.list_incomplete()] == [first["checkpoint_id"]]
    assert shared.store.gc(3600) == 1


def test_local_wait_for_a_locked_file_releases_the_gil(sqlite_db):
    """A save that waits for another writer's lock lets Python run, and
    succeeds once the lock goes (busy timeout, not an instant failure)."""
    import sqlite3

    local = LocalFile(sqlite_db)
    holder = sqlite3.connect(sqlite_db.path, isolation_level=None)
    holder.execute("BEGIN EXCLUSIVE")
    result = {}
    cp = q.WorkflowCheckpoint("run", "hash")
    t = threading.Thread(target=lambda: result.setdefault("id", local.store.save(cp)))
    t.start()
    spins = spins_meanwhile()
    assert t.is_alive() and "id" not in result
    assert spins > 1000
    holder.execute("COMMIT")
    holder.close()
    t.join(10)
    assert result["id"] == cp.checkpoint_id
