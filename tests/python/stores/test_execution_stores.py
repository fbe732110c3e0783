"""The execution stores over one table of back ends: InMemoryExecutionStore,
and PostgresExecutionStore on a SQLite file and on PostgreSQL. What the
interface promises runs on every back end; the shared table's rows and the
in-memory store's bound run on their own."""
import json
import threading

import pytest

from quorvel import _quorvel as q

BIG = 2**40 + 7  # beyond 32 bits: the duration and count columns are 64-bit
CAPACITY = 10_000


def rec(run_id, status="running", hash_="h", nodes=1):
    return q.ExecutionRecord(run_id, hash_, status, nodes)


def everything(store):
    return store.list_recent(2 * CAPACITY)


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


# Every back end: the store, and its database (None in memory).
@pytest.fixture(params=["memory", "sqlite", "postgres"])
def any_ex(request, make_db):
    if request.param == "memory":
        return q.InMemoryExecutionStore(), None
    db = make_db(request.param)
    return q.PostgresExecutionStore(db.url), db


def test_get_and_delete(any_ex):
    s, _ = any_ex
    assert s.get("nope") is None and s.delete("nope") is False
    s.record(rec("r1", nodes=4))
    got = s.get("r1")
    assert (got.run_id, got.status, got.node_count) == ("r1", "Running", 4)
    assert s.get(run_id="r1") is not got
    assert s.delete("r1") is True and s.delete("r1") is False
    assert s.get("r1") is None and everything(s) == []


def test_stored_record_is_a_copy(any_ex):
    s, _ = any_ex
    r = rec("r1")
    s.record(r)
    got = s.get("r1")
    assert got is not r
    assert (got.started_at, got.metadata, got.error) == (r.started_at, {}, None)


def test_limits(any_ex):
    s, _ = any_ex
    for i in range(150):
        s.record(rec(f"r{i}"))
    assert s.list_recent(0) == []
    assert len(s.list_recent(7)) == 7
    assert len(s.search(q.ExecutionQuery())) == 100
    assert s.search(q.ExecutionQuery().with_limit(0)) == []
    assert len(s.search(q.ExecutionQuery().with_limit(1000))) == 150


def test_list_recent_is_newest_first(any_ex):
    s, _ = any_ex
    for i in range(5):
        s.record(rec(f"r{i}"))
    out = everything(s)
    starts = [r.started_at for r in out]
    assert starts == sorted(starts, reverse=True)
    assert len({r.run_id for r in out}) == 5


@pytest.mark.parametrize(
    "build,kept",
    [
        (lambda q0, t: q0, {"a", "b", "c"}),
        (lambda q0, t: q0.with_status("Failed"), {"b"}),
        (lambda q0, t: q0.with_status("failed"), {"b"}),
        (lambda q0, t: q0.with_status("cancelled"), set()),
        (lambda q0, t: q0.with_workflow_hash("h2"), {"c"}),
        (lambda q0, t: q0.with_workflow_hash("h"), {"a", "b"}),
        # since keeps an equal start, until drops it; equal bounds keep nothing.
        (lambda q0, t: q0.with_since(t), {"a", "b", "c"}),
        (lambda q0, t: q0.with_until(t), set()),
        (lambda q0, t: q0.with_since(t).with_until(t), set()),
        # A prefix is smaller than every text it begins.
        (lambda q0, t: q0.with_since("2024"), {"a", "b", "c"}),
        (lambda q0, t: q0.with_until("2024"), set()),
        (lambda q0, t: q0.with_since("9999"), set()),
        (lambda q0, t: q0.with_until("9999"), {"a", "b", "c"}),
        (lambda q0, t: q0.with_status("running").with_until("9999").with_workflow_hash("h"), {"a"}),
    ],
)
def test_search_filters(any_ex, build, kept):
    # The three records must share one start second, the text the bounds use;
    # a second boundary between them only means building them again.
    s, _ = any_ex
    for _ in range(5):
        for r in (rec("a", "running"), rec("b", "failed"), rec("c", "completed", hash_="h2")):
            s.delete(r.run_id)
            s.record(r)
        starts = {r.started_at for r in everything(s)}
        if len(starts) == 1:
            break
    (t,) = starts
    found = s.search(build(q.ExecutionQuery(), t))
    assert {r.run_id for r in found} == kept


def test_empty_store_reads(any_ex):
    s, _ = any_ex
    assert s.list_recent(10) == [] and s.search(q.ExecutionQuery()) == []


@pytest.mark.parametrize(
    "call,exc,param,text",
    [
        (lambda s: s.record("x"), TypeError, "record", "'str' object is not an instance of 'ExecutionRecord'"),
        (lambda s: s.record({"run_id": "x"}), TypeError, "record", None),
        (lambda s: s.record(q.ExecutionQuery()), TypeError, "record",
         "'ExecutionQuery' object is not an instance of 'ExecutionRecord'"),
        (lambda s: s.search(None), TypeError, "query", "'None' is not an instance of 'ExecutionQuery'"),
        (lambda s: s.search(q.ExecutionRecord("r", "h", "running", 1)), TypeError, "query", None),
        (lambda s: s.get(1), TypeError, "run_id", None),
        (lambda s: s.delete(b"r"), TypeError, "run_id", None),
        (lambda s: s.delete(None), TypeError, "run_id", None),
        (lambda s: s.list_recent(-1), OverflowError, "limit", None),
        (lambda s: s.list_recent(2**64), OverflowError, "limit", None),
        (lambda s: s.list_recent(1.0), TypeError, "limit", None),
        (lambda s: s.list_recent("3"), TypeError, "limit", None),
    ],
)
def test_argument_errors_write_nothing(any_ex, call, exc, param, text):
    s, db = any_ex
    with pytest.raises(exc) as e:
        call(s)
    assert e.value.__notes__ == [f"while processing '{param}'"]
    if text is not None:
        assert str(e.value) == text
    assert everything(s) == []
    if db is not None:
        assert db.execute("SELECT COUNT(*) FROM _quorvel_executions") == [(0,)]


def test_in_memory_recording_a_run_id_again_replaces_its_record():
    s = q.InMemoryExecutionStore()
    s.record(rec("r1", "running", nodes=1))
    s.record(record=rec("r1", "completed", nodes=9))
    got = s.get("r1")
    assert (got.status, got.node_count) == ("Completed", 9)
    assert [r.run_id for r in everything(s)] == ["r1"]


def test_the_in_memory_store_keeps_at_most_ten_thousand_records():
    s = q.InMemoryExecutionStore()
    for i in range(CAPACITY):
        s.record(rec(f"r{i}"))
    before = everything(s)
    assert len(before) == CAPACITY

    s.record(rec("new"))
    after = everything(s)
    assert len(after) == CAPACITY
    ids_after = {r.run_id for r in after}
    gone = {r.run_id: r for r in before if r.run_id not in ids_after}
    assert "new" in ids_after and len(gone) == 1
    (evicted,) = gone.values()
    assert evicted.started_at == min(r.started_at for r in before)

    # Replacing a stored run evicts nothing.
    s.record(rec("new", "completed"))
    assert {r.run_id for r in everything(s)} == ids_after
    assert s.get("new").status == "Completed"


def test_in_memory_repr_is_fixed():
    s = q.InMemoryExecutionStore()
    assert repr(s) == "InMemoryExecutionStore()"
    s.record(rec("r"))
    assert repr(s) == "InMemoryExecutionStore()"


def test_signature_errors(any_ex):
    s, _ = any_ex
    name = type(s).__name__
    with pytest.raises(TypeError, match=rf"^{name}.get\(\) missing 1 required positional argument"):
        s.get()


def test_in_memory_constructor_takes_no_arguments():
    with pytest.raises(TypeError, match=r"^InMemoryExecutionStore.__new__\(\) takes 0 positional arguments"):
        q.InMemoryExecutionStore(10)


def test_concurrent_use_of_an_in_memory_store_from_threads():
    s = q.InMemoryExecutionStore()
    errors = []

    def work(t):
        try:
            for i in range(300):
                s.record(rec(f"t{t}-{i}"))
                assert s.get(f"t{t}-{i}") is not None
                if i % 3 == 0:
                    assert s.delete(f"t{t}-{i}")
                s.search(q.ExecutionQuery().with_limit(5))
        except BaseException as exc:  # noqa: BLE001 - reported below
            errors.append(exc)

    threads = [threading.Thread(target=work, args=(t,)) for t in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert not any(t.is_alive() for t in threads)
    assert errors == []
    assert len(everything(s)) == 8 * 200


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
