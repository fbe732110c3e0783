"""The dead letter queues over one table of back ends: InMemoryDlq, and
PostgresDlq on a SQLite file and on PostgreSQL. What the interface promises
runs on every back end; the shared table's rows and the in-memory queue's
own rules run on their own."""
import json
import re
import threading

import pytest

from pg_support import table_locked
from quorvel import _quorvel as q
from thread_support import spins_meanwhile


def entry(n=0):
    return q.DeadLetterEntry(f"run-{n}", f"hash-{n}", f"error {n}")


def insert_row(db, id, created_at, run_id="r", inputs="{}", partial="{}", retry_count=0, failed_at="2024-01-01T00:00:00Z"):
    db.execute(
        "INSERT INTO _quorvel_dlq (id, run_id, workflow_hash, error, inputs, partial_results, retry_count, failed_at, "
        "created_at) VALUES (?, ?, 'h', 'e', ?, ?, ?, ?, ?)",
        (id, run_id, inputs, partial, retry_count, failed_at, created_at),
    )


UUID4 = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")


def run_ids(entries):
    return [e.run_id for e in entries]


@pytest.fixture
def dq(db):
    return q.PostgresDlq(db.url), db


# Every back end: make(capacity=None) gives a queue and its database (None in
# memory).
@pytest.fixture(params=["memory", "sqlite", "postgres"])
def any_dq(request, make_db):
    db = None if request.param == "memory" else make_db(request.param)

    def make(capacity=None):
        extra = {} if capacity is None else {"capacity": capacity}
        return (q.InMemoryDlq(**extra) if db is None else q.PostgresDlq(db.url, **extra)), db

    return make


def test_empty_queue(any_dq):
    dlq, db = any_dq()
    assert dlq.pop() is None and dlq.remove("any") is None
    assert dlq.peek(10) == []
    assert dlq.len() == 0 and dlq.is_empty() is True
    if db is not None:
        assert dlq.list(10) == []


def test_an_empty_in_memory_queue_is_falsy_and_counts_in_its_repr():
    dlq = q.InMemoryDlq()
    assert len(dlq) == 0 and not dlq
    assert repr(dlq) == "InMemoryDlq(entries=0)"
    dlq.push(entry())
    assert dlq and dlq.is_empty() is False and repr(dlq) == "InMemoryDlq(entries=1)"


def test_push_assigns_fresh_ids_without_touching_the_entry(any_dq):
    dlq, _ = any_dq(10)
    e = entry(1)
    dlq.push(e)
    dlq.push(entry=e)
    assert e.id == ""
    stored = dlq.peek(limit=10)
    assert len(stored) == 2 and dlq.len() == 2 and dlq.is_empty() is False
    ids = [s.id for s in stored]
    assert all(UUID4.fullmatch(i) for i in ids) and ids[0] != ids[1]
    for s in stored:
        assert (s.run_id, s.workflow_hash, s.error, s.failed_at, s.retry_count) == (
            "run-1", "hash-1", "error 1", e.failed_at, 0)
    first, second = stored
    assert dlq.remove(first.id).id == first.id
    assert dlq.remove(id=second.id).id == second.id
    assert dlq.is_empty() and dlq.remove(first.id) is None


def test_capacity_zero_refuses_every_push(any_dq):
    dlq, _ = any_dq(0)
    for _ in range(2):
        with pytest.raises(RuntimeError) as e:
            dlq.push(entry())
        assert str(e.value) == "dead letter queue is full (capacity: 0)"
    assert dlq.len() == 0 and dlq.is_empty()


def test_bounded_queue_frees_room_on_pop(any_dq):
    dlq, _ = any_dq(2)
    dlq.push(entry("a"))
    dlq.push(entry("b"))
    with pytest.raises(RuntimeError, match=r"^dead letter queue is full \(capacity: 2\)$"):
        dlq.push(entry("c"))
    assert dlq.len() == 2
    assert run_ids(dlq.peek(10)) == ["run-a", "run-b"]
    assert dlq.pop().run_id == "run-a"
    dlq.push(entry("d"))
    assert dlq.len() == 2
    assert [dlq.pop().run_id for _ in range(2)] == ["run-b", "run-d"]
    assert dlq.pop() is None


def test_default_capacity_is_a_thousand(any_dq):
    dlq, _ = any_dq()
    e = entry()
    for _ in range(1000):
        dlq.push(e)
    with pytest.raises(RuntimeError, match=r"^dead letter queue is full \(capacity: 1000\)$"):
        dlq.push(e)
    assert dlq.len() == 1000


def test_remove_matches_ids_exactly(any_dq):
    dlq, _ = any_dq(10)
    dlq.push(entry())
    (queued,) = dlq.peek(1)
    for other in ["", queued.id.upper(), " " + queued.id, queued.id[:-1]]:
        assert dlq.remove(other) is None
    assert dlq.len() == 1


def test_peek_limits(any_dq):
    dlq, _ = any_dq(10)
    for r in ["a", "b", "c"]:
        dlq.push(entry(r))
    assert dlq.peek(0) == []
    assert run_ids(dlq.peek(2)) == ["run-a", "run-b"]
    assert run_ids(dlq.peek(2**64 - 1)) == ["run-a", "run-b", "run-c"]
    assert dlq.len() == 3


def test_an_in_memory_entry_keeps_its_id_and_failed_at_through_trips():
    dlq = q.InMemoryDlq(10)
    e = entry("a")
    dlq.push(e)
    popped = dlq.pop()
    assert popped.failed_at == e.failed_at
    # Two records share popped.id with another between them.
    dlq.push(popped)
    dlq.push(entry("b"))
    dlq.push(popped)
    ids = [x.id for x in dlq.peek(3)]
    assert ids[0] == ids[2] == popped.id != ids[1]
    removed = dlq.remove(popped.id)
    assert (removed.id, removed.failed_at) == (popped.id, e.failed_at)
    # The older one went; the other keeps its place after "b".
    assert run_ids(dlq.peek(3)) == ["run-b", "run-a"]
    assert dlq.peek(3)[1].id == popped.id


def test_fifo_by_created_at(dq):
    dlq, db = dq
    for id, at in [("c", "2024-01-03T00:00:00Z"), ("a", "2024-01-01T00:00:00Z"), ("b", "2024-01-02T00:00:00Z")]:
        insert_row(db, id, at)
    assert [e.id for e in dlq.peek(2)] == ["a", "b"]
    assert [e.id for e in dlq.list(limit=5)] == ["a", "b", "c"]
    assert dlq.peek(0) == []
    assert [e.id for e in dlq.peek(2**64 - 1)] == ["a", "b", "c"]  # clamped, not negative
    assert dlq.len() == 3
    assert [dlq.pop().id for _ in range(3)] == ["a", "b", "c"]
    assert dlq.pop() is None


def test_remove_by_id(dq):
    dlq, db = dq
    insert_row(db, "a", "2024-01-01T00:00:00Z")
    insert_row(db, "b", "2024-01-02T00:00:00Z")
    assert dlq.remove("") is None
    got = dlq.remove(id="b")
    assert got.id == "b" and dlq.len() == 1
    assert dlq.remove("b") is None


def test_popped_entry_requeues_whole(dq):
    dlq, db = dq
    insert_row(db, "x", "2000-01-01T00:00:00Z", inputs='{"a":[1,2.5,"t"],"b":{"c":null}}',
               partial='{"node":{"out":true}}', retry_count=4, failed_at="2001-02-03T04:05:06Z")
    peeked = dlq.peek(1)[0]
    with pytest.raises(RuntimeError) as e:
        dlq.push(peeked)  # still stored: the id is taken
    assert str(e.value).startswith("DLQ error: insert failed: ")
    popped = dlq.pop()
    dlq.push(popped)
    row = db.execute("SELECT id, inputs, partial_results, retry_count, failed_at, created_at FROM _quorvel_dlq")
    assert len(row) == 1
    id, inputs, partial, retries, failed_at, created_at = row[0]
    assert (id, retries, failed_at) == ("x", 4, "2001-02-03T04:05:06Z")
    assert json.loads(inputs) == {"a": [1, 2.5, "t"], "b": {"c": None}}
    assert json.loads(partial) == {"node": {"out": True}}
    assert created_at > "2000-01-01T00:00:00Z"


def test_duplicate_id_message_hides_the_row_value(pg):
    dlq = q.PostgresDlq(pg.url)
    insert_row(pg, "secret-row-id", "2000-01-01T00:00:00Z")
    with pytest.raises(RuntimeError) as e:
        dlq.push(dlq.peek(1)[0])
    assert str(e.value).startswith("DLQ error: insert failed: ")
    assert "secret-row-id" not in str(e.value)


@pytest.mark.parametrize(
    "column, value, prefix",
    [
        ("inputs", "[1]", "DLQ error: deserialize inputs: "),
        ("inputs", '{"a":1} x', "DLQ error: deserialize inputs: "),
        ("partial_results", "{", "DLQ error: deserialize partial_results: "),
    ],
)
def test_undecodable_row_stays_queued(dq, column, value, prefix):
    dlq, db = dq
    insert_row(db, "bad", "2000-01-01T00:00:00Z")
    db.execute(f"UPDATE _quorvel_dlq SET {column} = ?", (value,))
    for call in [dlq.pop, lambda: dlq.peek(5), lambda: dlq.list(5), lambda: dlq.remove("bad")]:
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value).startswith(prefix)
    assert dlq.len() == 1


def test_storage_failures_are_framed(dq):
    dlq, db = dq
    db.execute("DROP TABLE _quorvel_dlq")
    for call, step in [
        (lambda: dlq.push(entry()), "count failed: "),
        (dlq.len, "count failed: "),
        (dlq.is_empty, "count failed: "),
        (lambda: dlq.peek(1), "peek failed: "),
        (dlq.pop, "atomic pop failed: "),
        (lambda: dlq.remove("a"), "atomic remove failed: "),
    ]:
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value).startswith("DLQ error: " + step)


@pytest.mark.parametrize(
    "call, exc, param",
    [
        (lambda d: d.push({"run_id": "r"}), TypeError, "entry"),
        (lambda d: d.push("entry"), TypeError, "entry"),
        (lambda d: d.push(q.WorkflowCheckpoint("r", "h")), TypeError, "entry"),
        (lambda d: d.push(q.ExecutionRecord("r", "h", "failed", 1)), TypeError, "entry"),
        (lambda d: d.peek(-1), OverflowError, "limit"),
        (lambda d: d.peek("3"), TypeError, "limit"),
        (lambda d: d.peek(None), TypeError, "limit"),
        (lambda d: d.remove(3), TypeError, "id"),
        (lambda d: d.remove(None), TypeError, "id"),
    ],
)
def test_argument_errors(any_dq, call, exc, param):
    dlq, _ = any_dq()
    with pytest.raises(exc) as e:
        call(dlq)
    assert e.value.__notes__ == [f"while processing '{param}'"]
    assert dlq.len() == 0


def test_list_argument_error(dq):
    dlq, _ = dq
    with pytest.raises(TypeError) as e:
        dlq.list(1.0)
    assert e.value.__notes__ == ["while processing 'limit'"]
    assert dlq.len() == 0


@pytest.mark.parametrize(
    "call,exc",
    [
        (lambda: q.InMemoryDlq(None), TypeError),
        (lambda: q.InMemoryDlq(-1), OverflowError),
        (lambda: q.InMemoryDlq(2**64), OverflowError),
        (lambda: q.InMemoryDlq("10"), TypeError),
    ],
)
def test_in_memory_capacity_errors(call, exc):
    with pytest.raises(exc) as e:
        call()
    assert e.value.__notes__ == ["while processing 'capacity'"]


def test_signature_errors(any_dq):
    dlq, _ = any_dq()
    name = type(dlq).__name__
    with pytest.raises(TypeError, match=rf"^{name}.peek\(\) missing 1 required positional argument: 'limit'$"):
        dlq.peek()
    with pytest.raises(TypeError, match=rf"^{name}.pop\(\) takes 0 positional arguments but 1 was given$"):
        dlq.pop(1)
    with pytest.raises(TypeError, match=r"'str' object is not an instance of 'DeadLetterEntry'"):
        dlq.push("x")


def test_concurrent_pushes_never_pass_the_in_memory_capacity():
    dlq = q.InMemoryDlq(500)
    e = entry()
    full = []

    def work():
        for _ in range(100):
            try:
                dlq.push(e)
            except RuntimeError as exc:
                full.append(str(exc))

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert len(dlq) == 500 and len(full) == 300
    assert set(full) == {"dead letter queue is full (capacity: 500)"}
    assert len({x.id for x in dlq.peek(500)}) == 500


def test_eight_threads_pop_each_entry_exactly_once(db):
    dlq = q.PostgresDlq(db.url)
    for i in range(400):
        dlq.push(entry(i))
    pushed = [e.id for e in dlq.peek(1000)]
    assert len(set(pushed)) == 400
    start = threading.Barrier(8)
    taken, errors = [], []
    lock = threading.Lock()

    def worker():
        start.wait()
        mine = []
        try:
            while (e := dlq.pop()) is not None:
                mine.append(e.id)
        except Exception as e:  # noqa: BLE001
            errors.append(e)
        with lock:
            taken.extend(mine)

    threads = [threading.Thread(target=worker) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert sorted(taken) == sorted(pushed)  # every id once, none twice
    assert dlq.len() == 0


def test_waiting_on_a_locked_table_releases_the_gil(pg):
    dlq = q.PostgresDlq(pg.url)
    result = {}
    with table_locked(pg, "_quorvel_dlq"):
        t = threading.Thread(target=lambda: result.setdefault("n", dlq.len()))
        t.start()
        spins = spins_meanwhile()
        assert t.is_alive() and spins > 1000
    t.join(10)
    assert result == {"n": 0}


def test_an_in_memory_queue_popped_from_threads_gives_every_entry_once():
    # The pool's connections share the one in-memory database, whose locks
    # are by table: concurrent pops wait for each other rather than fail.
    dlq = q.PostgresDlq("sqlite::memory:", capacity=1000)
    for i in range(500):
        dlq.push(entry(i))
    taken, errors = [], []

    def pop_until_empty():
        while True:
            try:
                e = dlq.pop()
            except RuntimeError as exc:
                errors.append(str(exc))
                return
            if e is None:
                return
            taken.append(e.run_id)

    threads = [threading.Thread(target=pop_until_empty) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert errors == []
    assert sorted(taken) == sorted(f"run-{i}" for i in range(500))
