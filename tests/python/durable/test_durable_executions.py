"""PostgresExecutionStore on a SQLite file and on PostgreSQL."""
import json

import pytest

from quorvel import _quorvel as q

BIG = 2**40 + 7  # beyond 32 bits: the duration and count columns are 64-bit


def insert_row(db, run_id, started_at, status="Completed", workflow_hash="h", metadata=None,
               duration_us=None, node_count=1, completed_at=None, error=None):
    db.execute(
        "INSERT INTO _quorvel_executions (run_id, workflow_hash, status, started_at, completed_at, duration_us, "
        "node_count, error, metadata, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        (run_id, workflow_hash, status, started_at, completed_at, duration_us, node_count, error,
         json.dumps(metadata or {}), started_at),
    )


@pytest.fixture
def ex(db):
    return q.PostgresExecutionStore(db.url), db


def test_record_get_delete(ex):
    store, db = ex
    rec = q.ExecutionRecord("run-1", "hash-1", "running", 3)
    assert store.record(rec) is None
    got = store.get("run-1")
    assert got is not store.get("run-1")
    assert (got.run_id, got.workflow_hash, got.status, got.started_at, got.node_count) == (
        "run-1", "hash-1", "Running", rec.started_at, 3)
    assert (got.completed_at, got.duration_us, got.error, got.metadata) == (None, None, None, {})
    assert db.execute("SELECT completed_at, duration_us, error, metadata FROM _quorvel_executions") == [
        (None, None, None, "{}")]
    assert store.delete("run-1") is True
    assert store.delete("run-1") is False
    assert store.get("run-1") is None
    assert store.delete(run_id="never") is False


def test_second_record_updates_only_the_outcome(ex):
    store, db = ex
    insert_row(db, "run", "2024-01-01T00:00:00Z", status="Completed", workflow_hash="first", node_count=5,
               completed_at="2024-01-01T00:00:09Z", duration_us=BIG, error="boom", metadata={"k": "v"})
    loaded = store.get("run")
    assert (loaded.duration_us, loaded.node_count, loaded.metadata, loaded.error) == (BIG, 5, {"k": "v"}, "boom")
    # Recording a read-back record writes its 64-bit values back unchanged.
    db.execute("DELETE FROM _quorvel_executions")
    store.record(loaded)
    assert store.get("run").duration_us == BIG
    # A later record of the run keeps hash, start and count, takes the rest.
    store.record(q.ExecutionRecord("run", "second", "cancelled", BIG))
    again = store.get("run")
    assert (again.workflow_hash, again.started_at, again.node_count) == ("first", "2024-01-01T00:00:00Z", 5)
    assert (again.status, again.completed_at, again.duration_us, again.error, again.metadata) == (
        "Cancelled", None, None, None, {})


def test_large_node_count_round_trips(ex):
    store, _ = ex
    store.record(q.ExecutionRecord("big", "h", "completed", BIG))
    assert store.get("big").node_count == BIG


def test_list_recent_newest_first(ex):
    store, db = ex
    for i, day in enumerate(["03", "01", "05", "02", "04"]):
        insert_row(db, f"r{i}", f"2024-01-{day}T00:00:00Z")
    assert [r.started_at[8:10] for r in store.list_recent(3)] == ["05", "04", "03"]
    assert store.list_recent(0) == []
    # A limit past the signed 64-bit range is clamped, never bound negative.
    assert len(store.list_recent(2**64 - 1)) == 5
    assert len(store.list_recent(limit=2**63)) == 5


def test_search_filters_and_bounds(ex):
    store, db = ex
    insert_row(db, "a", "2024-01-01T00:00:00Z", status="Failed", workflow_hash="x")
    insert_row(db, "b", "2024-01-02T00:00:00Z", status="Completed", workflow_hash="x")
    insert_row(db, "c", "2024-01-03T00:00:00Z", status="Failed", workflow_hash="y")
    insert_row(db, "d", "2024-01-04T00:00:00Z", status="Running", workflow_hash="x")
    Q = q.ExecutionQuery

    def ids(query):
        return [r.run_id for r in store.search(query)]

    assert ids(Q()) == ["d", "c", "b", "a"]
    assert ids(Q().with_status("failed")) == ["c", "a"]
    assert [r.status for r in store.search(Q().with_status("failed"))] == ["Failed", "Failed"]
    assert ids(Q().with_since("2024-01-02T00:00:00Z")) == ["d", "c", "b"]  # inclusive
    assert ids(Q().with_until("2024-01-03T00:00:00Z")) == ["b", "a"]  # exclusive
    assert ids(Q().with_workflow_hash("x").with_status("Failed")) == ["a"]
    assert ids(Q().with_limit(2)) == ["d", "c"]
    assert ids(Q().with_limit(0)) == []
    assert ids(Q().with_limit(2**64 - 1)) == ["d", "c", "b", "a"]
    assert ids(Q().with_status("cancelled")) == []
    with pytest.raises(ValueError, match="^invalid status: .*bogus"):
        Q().with_status("bogus")


def test_default_query_caps_at_100(ex):
    store, db = ex
    for i in range(130):
        insert_row(db, f"r{i:03d}", f"2024-01-01T00:{i // 60:02d}:{i % 60:02d}Z")
    found = store.search(q.ExecutionQuery())
    assert len(found) == 100
    assert found[0].run_id == "r129" and found[-1].run_id == "r030"
    assert len(store.list_recent(1000)) == 130


def test_empty_table_reads(ex):
    store, _ = ex
    assert store.list_recent(10) == [] and store.search(q.ExecutionQuery()) == []


@pytest.mark.parametrize(
    "status, metadata, expected",
    [
        ("running", "{}", "storage error: unknown execution status: running"),
        ("Done", "{}", "storage error: unknown execution status: Done"),
        ("Running", "not json", "serialization error: "),
        ("Running", '{"k": 1}', "serialization error: "),
    ],
)
def test_bad_rows_fail_every_read(ex, status, metadata, expected):
    store, db = ex
    insert_row(db, "good", "2024-01-01T00:00:00Z")
    db.execute(
        "INSERT INTO _quorvel_executions (run_id, workflow_hash, status, started_at, node_count, metadata, "
        "created_at) VALUES ('bad', 'h', ?, '2024-01-02T00:00:00Z', 1, ?, 'x')",
        (status, metadata),
    )
    for read in [lambda: store.get("bad"), lambda: store.list_recent(10), lambda: store.search(q.ExecutionQuery())]:
        with pytest.raises(RuntimeError) as e:
            read()
        assert str(e.value).startswith(expected)
    assert store.get("good").run_id == "good"
    # Limited to the good row, the bad one is never read.
    assert [r.run_id for r in store.search(q.ExecutionQuery().with_until("2024-01-02T00:00:00Z"))] == ["good"]


@pytest.mark.parametrize(
    "call, exc, param",
    [
        (lambda s: s.record({"run_id": "x"}), TypeError, "record"),
        (lambda s: s.record(q.ExecutionQuery()), TypeError, "record"),
        (lambda s: s.search(q.ExecutionRecord("r", "h", "running", 1)), TypeError, "query"),
        (lambda s: s.get(1), TypeError, "run_id"),
        (lambda s: s.delete(None), TypeError, "run_id"),
        (lambda s: s.list_recent(-1), OverflowError, "limit"),
        (lambda s: s.list_recent(2**64), OverflowError, "limit"),
        (lambda s: s.list_recent("3"), TypeError, "limit"),
    ],
)
def test_argument_errors_write_nothing(ex, call, exc, param):
    store, db = ex
    with pytest.raises(exc) as e:
        call(store)
    assert e.value.__notes__ == [f"while processing '{param}'"]
    assert db.execute("SELECT COUNT(*) FROM _quorvel_executions") == [(0,)]


def test_statement_failure_is_a_storage_error(ex):
    store, db = ex
    db.execute("DROP TABLE _quorvel_executions")
    for call, op in [
        (lambda: store.record(q.ExecutionRecord("r", "h", "running", 1)), "record"),
        (lambda: store.get("r"), "get"),
        (lambda: store.search(q.ExecutionQuery()), "search"),
        (lambda: store.list_recent(1), "list_recent"),
        (lambda: store.delete("r"), "delete"),
    ]:
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value).startswith(f"storage error: {op} failed: ")
        assert "_quorvel_executions" in str(e.value)
