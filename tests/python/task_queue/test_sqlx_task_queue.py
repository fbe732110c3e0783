"""SqlxTaskQueue on a SQLite file and on PostgreSQL."""
import datetime
import inspect
import math
import re
import threading
import time

import pytest

import quorvel._quorvel as q
from pg_support import table_locked

STAMP = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$")
LAST_STAMP = "9999-12-31T23:59:59Z"
RETRY_TWICE = ('{"max_retries":2,"backoff":{"kind":"fixed","delay":{"secs":0,"nanos":0}},'
               '"retry_on":{"kind":"any"}}')


def stamp_time(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ")


def task(task_id, **kw):
    return q.WorkflowTask(task_id, "hash-1", **kw)


def row(db, task_id, columns):
    rows = db.execute(f"SELECT {columns} FROM _quorvel_tasks WHERE task_id = ?", (task_id,))
    assert len(rows) == 1
    return rows[0]


def test_a_new_queue_is_empty(db):
    queue = q.SqlxTaskQueue(db.url, "w1")
    assert repr(queue) == str(queue) == "SqlxTaskQueue(...)"
    assert queue.pending_count() == 0
    assert queue.claim() is None
    assert queue.status("never-submitted") is None


def test_submit_claim_complete_round_trip(db):
    queue = q.SqlxTaskQueue(db.url, "w1")
    submitted = task("task-1", inputs={"n": 1, "s": "x", "l": [1.5, None]}, priority=3, queue="emails",
                     metadata={"tenant": "t1"})
    assert queue.submit(submitted) is None
    info = queue.status("task-1")
    assert (info.status.kind, info.claimed_at, info.finished_at) == ("pending", None, None)
    assert STAMP.match(info.submitted_at)
    assert queue.pending_count() == 1

    claimed = queue.claim()
    assert claimed is not submitted
    assert (claimed.task_id, claimed.workflow_hash, claimed.inputs, claimed.priority, claimed.queue,
            claimed.metadata) == ("task-1", "hash-1", {"n": 1, "s": "x", "l": [1.5, None]}, 3, "emails",
                                  {"tenant": "t1"})
    info = queue.status("task-1")
    assert (info.status.kind, info.status.worker_id) == ("running", "w1")
    assert STAMP.match(info.claimed_at) and info.finished_at is None
    assert queue.pending_count() == 0 and queue.claim() is None

    assert queue.complete("task-1", "run-abc") is None
    info = queue.status("task-1")
    assert (info.status.kind, info.status.run_id) == ("completed", "run-abc")
    assert STAMP.match(info.finished_at)
    assert info.task.task_id == "task-1"


def test_claims_follow_priority_then_submission(db):
    queue = q.SqlxTaskQueue(db.url, "w1")
    for task_id, priority in [("late", 5), ("first", -1), ("mid-a", 2), ("mid-b", 2)]:
        queue.submit(task(task_id, priority=priority))
    order = [queue.claim().task_id for _ in range(4)]
    assert order[0] == "first" and order[3] == "late"
    assert set(order[1:3]) == {"mid-a", "mid-b"}


def test_refused_transitions_say_why(db):
    mine = q.SqlxTaskQueue(db.url, "w1")
    theirs = q.SqlxTaskQueue(db.url, "w2")
    mine.submit(task("pending-1"))
    mine.submit(task("done-1", priority=-2))
    mine.submit(task("running-1", priority=-1))
    assert mine.claim().task_id == "done-1"
    mine.complete("done-1", "run-1")
    assert mine.claim().task_id == "running-1"
    cases = [
        (lambda: mine.complete("nope", "r"), "task not found: nope"),
        (lambda: mine.fail("nope", "boom"), "task not found: nope"),
        (lambda: mine.complete("pending-1", "r"),
         "invalid state transition for task pending-1: expected Running, got pending"),
        (lambda: mine.complete("done-1", "r"), "invalid state transition for task done-1: expected Running, got completed"),
        (lambda: mine.fail("done-1", "boom"), "invalid state transition for task done-1: expected Running, got completed"),
        (lambda: theirs.complete("running-1", "r"),
         "invalid state transition for task running-1: expected Running, got running"),
        (lambda: theirs.fail("running-1", "boom"),
         "invalid state transition for task running-1: expected Running, got running"),
    ]
    for call, message in cases:
        with pytest.raises(RuntimeError) as e:
            call()
        assert type(e.value) is RuntimeError and str(e.value) == message
    # The refusals changed nothing.
    assert mine.status("running-1").status.worker_id == "w1"
    assert mine.status("done-1").status.run_id == "run-1"
    assert mine.pending_count() == 1


def test_fail_without_a_retry_policy_is_final(db):
    queue = q.SqlxTaskQueue(db.url, "w1")
    queue.submit(task("t1"))
    queue.claim()
    assert queue.fail("t1", "boom") is None
    info = queue.status("t1")
    assert (info.status.kind, info.status.error) == ("failed", "boom")
    assert STAMP.match(info.finished_at)
    assert queue.pending_count() == 0 and queue.claim() is None


def test_fail_under_a_retry_policy_requeues_with_the_next_attempt(db):
    queue = q.SqlxTaskQueue(db.url, "w1")
    other = q.SqlxTaskQueue(db.url, "w2")
    queue.submit(task("t1"))
    db.execute("UPDATE _quorvel_tasks SET retry_policy_json = ? WHERE task_id = ?", (RETRY_TWICE, "t1"))
    queue.claim()
    assert queue.fail("t1", "flaky") == 2
    assert queue.pending_count() == 1
    assert row(db, "t1", "status, attempt, worker_id") == ("pending", 2, None)
    assert queue.claim().task_id == "t1"
    # Another worker's retry loses the race for a task it does not hold.
    with pytest.raises(RuntimeError, match="^invalid state transition for task t1: retry transition lost race — "
                                           "task no longer running for this worker$"):
        other.fail("t1", "flaky")
    assert queue.fail("t1", "flaky") == 3
    queue.claim()
    assert queue.fail("t1", "flaky") is None  # the policy's two retries are spent
    assert queue.status("t1").status.kind == "failed"


def test_an_unreadable_retry_policy_is_a_backend_error_and_the_task_is_not_handed_out(db):
    queue = q.SqlxTaskQueue(db.url, "w1")
    queue.submit(task("t1"))
    db.execute("UPDATE _quorvel_tasks SET retry_policy_json = ? WHERE task_id = ?", ("{not json", "t1"))
    with pytest.raises(RuntimeError) as e:
        queue.claim()
        queue.fail("t1", "boom")
    assert re.match(r"^queue backend error: corrupted retry_policy(_json| JSON) for task t1: ", str(e.value))
    assert queue.claim() is None


def test_submit_copies_the_task_and_a_second_submit_hits_the_key(db):
    queue = q.SqlxTaskQueue(db.url, "w1")
    t = task("t1", inputs={"a": [1, 2]})
    queue.submit(t)
    assert (t.task_id, t.inputs) == ("t1", {"a": [1, 2]})
    kind = "constraint_violation" if db.kind == "postgres" else "backend_error"
    with pytest.raises(RuntimeError) as e:
        queue.submit(t)
    assert str(e.value) == f"queue backend error: {kind}: task queue submit failed: a task with this id already exists"
    assert queue.pending_count() == 1
    with pytest.raises(TypeError) as e:
        queue.submit({"task_id": "t2"})
    assert "while processing 'task'" in e.value.__notes__


@pytest.fixture(params=["memory", "sqlite", "postgres"])
def any_queue(request, make_db):
    """The in-process queue and SqlxTaskQueue on both databases."""
    if request.param == "memory":
        return q.InProcessTaskQueue()
    return q.SqlxTaskQueue(make_db(request.param).url, "w1")


REFUSED_PAYLOADS = [
    ({"x": math.nan}, 'the float NaN at inputs["x"] has no JSON form'),
    ({"x": math.inf}, 'the float inf at inputs["x"] has no JSON form'),
    ({"x": -math.inf}, 'the float -inf at inputs["x"] has no JSON form'),
    ({"x": b"\x00\xff"}, 'bytes at inputs["x"] have no JSON form'),
    ({"a": [1, {"b": [2.5, math.nan]}]}, 'the float NaN at inputs["a"][1]["b"][1] has no JSON form'),
    ({"a": {"deep": [[b""]]}}, 'bytes at inputs["a"]["deep"][0][0] have no JSON form'),
    # Maps are walked in key order: "a" comes before "z".
    ({"z": math.nan, "a": [b"x"]}, 'bytes at inputs["a"][0] have no JSON form'),
]


@pytest.mark.parametrize("inputs, reason", REFUSED_PAYLOADS)
def test_payloads_json_cannot_keep_are_refused_by_every_queue(any_queue, inputs, reason):
    with pytest.raises(RuntimeError) as e:
        any_queue.submit(task("t1", inputs=inputs))
    assert str(e.value) == f"queue backend error: inputs of task t1 cannot be stored as JSON: {reason}"
    assert any_queue.status("t1") is None
    assert any_queue.pending_count() == 0


def test_payloads_json_keeps_come_back_unchanged_from_every_queue(any_queue):
    inputs = {"f": 1.5, "neg_zero": -0.0, "big": 1e308, "tiny": 5e-324, "i": -(2**63), "s": "caf\u00e9",
              "n": None, "nested": [[], {}, [True, {"k": [0.1]}]]}
    any_queue.submit(task("t1", inputs=inputs))
    claimed = any_queue.claim("w1") if isinstance(any_queue, q.InProcessTaskQueue) else any_queue.claim()
    assert claimed.inputs == inputs
    assert [type(claimed.inputs[k]) for k in ("f", "big", "i")] == [float, float, int]


def test_visibility_timeout_sets_the_reclaim_deadline(db):
    cases = [({}, 1800), ({"visibility_timeout_secs": 0}, 0), ({"visibility_timeout_secs": 7}, 7)]
    for n, (kwargs, secs) in enumerate(cases):
        queue = q.SqlxTaskQueue(db.url, f"w{n}", **kwargs)
        queue.submit(task(f"t{n}"))
        assert queue.claim().task_id == f"t{n}"
        claimed_at, deadline = row(db, f"t{n}", "claimed_at, visibility_timeout")
        assert (stamp_time(deadline) - stamp_time(claimed_at)).total_seconds() == secs


def test_deadlines_past_year_9999_are_clamped(db):
    queue = q.SqlxTaskQueue(db.url, "w1", visibility_timeout_secs=2**64 - 1)
    queue.submit(task("t1"))
    queue.submit(task("t2"))
    queue.claim()
    assert row(db, "t1", "visibility_timeout") == (LAST_STAMP,)
    short = q.SqlxTaskQueue(db.url, "w2", visibility_timeout_secs=5)
    short.claim()
    short.extend_visibility("t2", 2**64 - 1)
    assert row(db, "t2", "visibility_timeout") == (LAST_STAMP,)
    short.extend_visibility("t2", 253402300799)  # the last second itself, counted from now
    assert row(db, "t2", "visibility_timeout") == (LAST_STAMP,)
    assert queue.reap_timed_out_tasks() == 0


@pytest.mark.parametrize("value, exc", [(-1, OverflowError), (2**64, OverflowError), (1.5, TypeError),
                                        (None, TypeError), ("30", TypeError)])
def test_bad_visibility_timeouts_are_refused(value, exc):
    with pytest.raises(exc) as e:
        q.SqlxTaskQueue("sqlite::memory:", "w1", visibility_timeout_secs=value)
    assert "while processing 'visibility_timeout_secs'" in e.value.__notes__


def test_method_arguments_are_checked_before_any_work(db):
    queue = q.SqlxTaskQueue(db.url, "w1")
    cases = [
        (lambda: queue.heartbeat(2**63), OverflowError, "task_count"),
        (lambda: queue.heartbeat("1"), TypeError, "task_count"),
        (lambda: queue.reap_dead_workers(-1), OverflowError, "timeout_secs"),
        (lambda: queue.extend_visibility("t", 1.5), TypeError, "additional_secs"),
        (lambda: queue.extend_visibility(None, 1), TypeError, "task_id"),
        (lambda: queue.complete("t", 5), TypeError, "run_id"),
        (lambda: queue.fail(b"t", "e"), TypeError, "task_id"),
        (lambda: queue.status(1), TypeError, "task_id"),
    ]
    for call, exc, param in cases:
        with pytest.raises(exc) as e:
            call()
        assert f"while processing '{param}'" in e.value.__notes__
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'timeout_secs'"):
        queue.reap_dead_workers()
    with pytest.raises(TypeError):
        queue.claim("w1")
    with pytest.raises(RuntimeError, match="^task not found: x$"):
        queue.complete(task_id="x", run_id="y")


def test_unreachable_database_raises_without_the_password():
    with pytest.raises(RuntimeError) as e:
        q.SqlxTaskQueue("postgres://queueuser:Qu3ueS3cret@127.0.0.1:1/db", "w1")
    assert "Qu3ueS3cret" not in str(e.value)


def test_a_refused_password_is_masked(pg):
    bad = re.sub(r"://([^:]+):([^@]+)@", r"://\1:Wr0ngPassw0rd@", pg.url)
    with pytest.raises(RuntimeError) as e:
        q.SqlxTaskQueue(bad, "w1")
    assert "Wr0ngPassw0rd" not in str(e.value)


@pytest.mark.parametrize("env, host", [
    ({"HOSTNAME": "box-a", "HOST": "box-b"}, "box-a"),
    ({"HOST": "box-b"}, "box-b"),
    ({"HOSTNAME": ""}, ""),
    ({}, "unknown"),
])
def test_register_worker_records_the_host_and_process(db, monkeypatch, env, host):
    import os

    monkeypatch.delenv("HOSTNAME", raising=False)
    monkeypatch.delenv("HOST", raising=False)
    for k, v in env.items():
        monkeypatch.setenv(k, v)
    queue = q.SqlxTaskQueue(db.url, "w1")
    assert db.execute("SELECT count(*) FROM _quorvel_workers") == [(0,)]
    assert queue.register_worker() is None
    rows = db.execute("SELECT worker_id, hostname, pid, status, task_count, metadata FROM _quorvel_workers")
    assert rows == [("w1", host, os.getpid(), "active", 0, "{}")]


def test_heartbeats_and_registering_again(db):
    queue = q.SqlxTaskQueue(db.url, "w1")
    assert queue.heartbeat(3) is None  # not registered: nothing happens
    assert db.execute("SELECT count(*) FROM _quorvel_workers") == [(0,)]
    queue.register_worker()
    queue.heartbeat(-5)
    assert db.execute("SELECT task_count FROM _quorvel_workers") == [(-5,)]
    db.execute("UPDATE _quorvel_workers SET started_at = ?, last_heartbeat = ?",
               ("2000-01-01T00:00:00Z", "2000-01-01T00:00:00Z"))
    queue.register_worker()
    started_at, last_heartbeat, task_count = db.execute(
        "SELECT started_at, last_heartbeat, task_count FROM _quorvel_workers")[0]
    assert last_heartbeat > "2000-01-01T00:00:00Z"
    if db.kind == "postgres":  # an upsert that keeps the row's history
        assert (started_at, task_count) == ("2000-01-01T00:00:00Z", -5)
    else:  # the row is replaced
        assert started_at > "2000-01-01T00:00:00Z" and task_count == 0


def test_extend_visibility_acts_only_on_this_workers_running_task(db):
    mine = q.SqlxTaskQueue(db.url, "w1", visibility_timeout_secs=5)
    theirs = q.SqlxTaskQueue(db.url, "w2")
    mine.submit(task("held", priority=-1))
    mine.submit(task("waiting"))
    mine.claim()
    for who, task_id in [(mine, "nope"), (mine, "waiting"), (theirs, "held")]:
        with pytest.raises(RuntimeError) as e:
            who.extend_visibility(task_id, 60)
        assert str(e.value) == f"task not found: {task_id}"
    before = row(db, "held", "visibility_timeout")[0]
    mine.extend_visibility("held", 3600)
    after = row(db, "held", "visibility_timeout")[0]
    assert 3590 <= (stamp_time(after) - stamp_time(before)).total_seconds() <= 3600


def test_timed_out_tasks_go_back_to_the_queue(db):
    queue = q.SqlxTaskQueue(db.url, "w1")
    other = q.SqlxTaskQueue(db.url, "w2")
    queue.submit(task("t1"))
    queue.submit(task("t2"))
    queue.claim()
    queue.claim()
    assert queue.reap_timed_out_tasks() == 0
    # A deadline in the past (set directly, rather than waiting for one).
    db.execute("UPDATE _quorvel_tasks SET visibility_timeout = ? WHERE task_id = ?", ("2000-01-01T00:00:00Z", "t1"))
    db.execute("UPDATE _quorvel_tasks SET visibility_timeout = NULL WHERE task_id = ?", ("t2",))
    assert queue.reap_timed_out_tasks() == 1
    assert row(db, "t1", "status, worker_id, claimed_at, visibility_timeout, attempt") == ("pending", None, None,
                                                                                           None, 1)
    assert row(db, "t2", "status") == ("running",)  # no deadline: never reclaimed
    assert queue.reap_timed_out_tasks() == 0
    with pytest.raises(RuntimeError, match="^task not found: t1$"):
        queue.extend_visibility("t1", 10)
    assert other.claim().task_id == "t1"
    other.complete("t1", "run-2")
    with pytest.raises(RuntimeError, match="expected Running, got completed"):
        queue.complete("t1", "run-1")


def test_dead_workers_lose_their_tasks_and_their_rows(db):
    alive = q.SqlxTaskQueue(db.url, "alive")
    silent = q.SqlxTaskQueue(db.url, "silent")
    for w in (alive, silent):
        w.register_worker()
    alive.submit(task("a"))
    alive.claim()
    silent.submit(task("s"))
    silent.claim()
    assert alive.reap_dead_workers(60) == 0
    db.execute("UPDATE _quorvel_workers SET last_heartbeat = ? WHERE worker_id = ?", ("2000-01-01T00:00:00Z", "silent"))
    # A timeout longer than the epoch's age declares nobody dead.
    assert alive.reap_dead_workers(2**64 - 1) == 0
    assert alive.reap_dead_workers(60) == 1
    assert db.execute("SELECT worker_id FROM _quorvel_workers") == [("alive",)]
    assert row(db, "s", "status, worker_id, attempt") == ("pending", None, 1)
    assert row(db, "a", "status, worker_id") == ("running", "alive")
    assert alive.reap_dead_workers(60) == 0
    silent.heartbeat(1)  # reaped: its heartbeats change nothing until it registers again
    assert db.execute("SELECT count(*) FROM _quorvel_workers WHERE worker_id = 'silent'") == [(0,)]


def test_rows_left_dead_are_reclaimed_whatever_the_timeout(db):
    queue = q.SqlxTaskQueue(db.url, "w1")
    queue.register_worker()
    queue.submit(task("t1"))
    queue.claim()
    db.execute("UPDATE _quorvel_workers SET status = 'dead'")
    assert queue.reap_dead_workers(2**64 - 1) == 1
    assert db.execute("SELECT count(*) FROM _quorvel_workers") == [(0,)]
    assert queue.pending_count() == 1


def test_a_zero_timeout_reaps_every_worker_silent_since_an_earlier_second(db):
    queue = q.SqlxTaskQueue(db.url, "w1")
    queue.register_worker()
    queue.submit(task("t1"))
    queue.claim()
    earlier = (datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(seconds=2)).strftime(
        "%Y-%m-%dT%H:%M:%SZ")
    db.execute("UPDATE _quorvel_workers SET last_heartbeat = ?", (earlier,))
    assert queue.reap_dead_workers(0) == 1  # the calling worker included
    assert queue.pending_count() == 1


def test_in_memory_sqlite_is_one_database_for_every_thread():
    queue = q.SqlxTaskQueue("sqlite::memory:", "w1")
    submitters = [threading.Thread(target=lambda n=n: [queue.submit(task(f"t{n}-{i}")) for i in range(25)])
                  for n in range(8)]
    for t in submitters:
        t.start()
    for t in submitters:
        t.join()
    assert queue.pending_count() == 200
    claimed = []

    def drain():
        while (t := queue.claim()) is not None:
            claimed.append(t.task_id)
            queue.complete(t.task_id, "run")

    workers = [threading.Thread(target=drain) for _ in range(8)]
    for t in workers:
        t.start()
    for t in workers:
        t.join()
    assert len(claimed) == 200 and len(set(claimed)) == 200
    assert queue.pending_count() == 0
    # A second object on "sqlite::memory:" has a database of its own.
    assert q.SqlxTaskQueue("sqlite::memory:", "w2").pending_count() == 0


def test_concurrent_claims_from_two_objects_take_each_task_once(db):
    queues = [q.SqlxTaskQueue(db.url, "w1"), q.SqlxTaskQueue(db.url, "w2")]
    for i in range(40):
        queues[0].submit(task(f"t{i}", priority=i % 3))
    claimed = []
    lock = threading.Lock()

    def drain(queue):
        while (t := queue.claim()) is not None:
            with lock:
                claimed.append(t.task_id)
            queue.complete(t.task_id, "run")

    workers = [threading.Thread(target=drain, args=(queues[n % 2],)) for n in range(8)]
    for t in workers:
        t.start()
    for t in workers:
        t.join()
    assert sorted(claimed) == sorted(f"t{i}" for i in range(40))


def test_a_blocked_call_leaves_other_threads_running(pg):
    queue = q.SqlxTaskQueue(pg.url, "w1")
    result = []
    with table_locked(pg, "_quorvel_tasks"):
        caller = threading.Thread(target=lambda: result.append(queue.pending_count()), daemon=True)
        caller.start()
        progress = 0
        deadline = time.monotonic() + 0.3
        while time.monotonic() < deadline:
            progress += 1
            time.sleep(0.001)
        assert caller.is_alive() and result == []  # still waiting on the table lock
    caller.join(10)
    assert result == [0]
    assert progress > 20


def test_the_class_documents_its_method_signatures():
    assert q.SqlxTaskQueue.__doc__.splitlines()[0] == "Distributed task queue backed by PostgreSQL or SQLite."
    queue = q.SqlxTaskQueue("sqlite::memory:", "w1")
    assert str(inspect.signature(queue.extend_visibility)) == "(task_id, additional_secs)"
    assert str(inspect.signature(queue.claim)) == "()"
