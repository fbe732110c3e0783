"""SqliteCheckpointStore and PostgresCheckpointStore (on a SQLite file and on
PostgreSQL): the six methods, their edge cases and their errors."""
import datetime
import json
import threading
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


@pytest.fixture(params=["local", "shared-sqlite", "shared-postgres"])
def cps(request, make_db):
    if request.param == "local":
        return LocalFile(make_db("sqlite"))
    return SharedTable(make_db(request.param.split("-")[1]))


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


def test_save_and_load_round_trip(cps):
    cp = q.WorkflowCheckpoint("run-1", "hash-1")
    assert cps.store.save(cp) == cp.checkpoint_id
    loaded = cps.store.load(cp.checkpoint_id)
    assert loaded is not cps.store.load(cp.checkpoint_id)
    assert fields(loaded) == fields(cp)
    assert fields(cps.store.load_latest("run-1")) == fields(cp)

    # A checkpoint with every field filled comes back whole.
    full = checkpoint_json("run-2", pending=["b", "c"], level=3, completed={"a": {"x": 1, "y": [True, None]}},
                           inputs={"k": "v"})
    cps.insert(full)
    got = cps.store.load(full["checkpoint_id"])
    assert (got.run_id, got.workflow_hash, got.current_level, got.created_at) == (
        "run-2", "hash-run-2", 3, full["created_at"])
    assert got.pending_node_ids == ["b", "c"]
    assert got.completed_nodes == {"a": {"x": 1, "y": [True, None]}}


def test_missing_checkpoints_are_not_errors(cps):
    assert cps.store.load("nope") is None
    assert cps.store.load_latest("no-run") is None
    assert cps.store.delete("nope") is None
    assert cps.store.gc(0) == 0
    assert cps.store.list_incomplete() == []


def test_save_twice_keeps_one_row(cps):
    cp = q.WorkflowCheckpoint("run", "hash")
    assert cps.store.save(cp) == cps.store.save(cp) == cp.checkpoint_id
    assert cps.count() == 1
    assert cps.store.delete(cp.checkpoint_id) is None
    assert cps.count() == 0 and cps.store.load(cp.checkpoint_id) is None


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
        (lambda s: s.delete(None), TypeError, "checkpoint_id"),
        (lambda s: s.load_latest(b"run"), TypeError, "run_id"),
        (lambda s: s.save({"run_id": "r"}), TypeError, "checkpoint"),
    ],
)
def test_argument_errors_touch_nothing(cps, call, exc, param):
    cps.insert(checkpoint_json("old", "2000-01-01T00:00:00Z"))
    with pytest.raises(exc) as e:
        call(cps.store)
    assert e.value.__notes__ == [f"while processing '{param}'"]
    assert cps.count() == 1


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
