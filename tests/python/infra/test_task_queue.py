"""Task records (WorkflowTask, TaskStatus, TaskInfo) and InProcessTaskQueue."""
import inspect
import json
import re
import sqlite3
import threading

import pytest

from quorvel import _quorvel as q
from thread_support import releases_gil

TIME_TEXT = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$")
Task = q.WorkflowTask
Status = q.TaskStatus


def submitted(*tasks, capacity=100):
    queue = q.InProcessTaskQueue(capacity)
    for t in tasks:
        queue.submit(t)
    return queue


def claim_all(queue, worker="w"):
    out = []
    while (task := queue.claim(worker)) is not None:
        out.append(task.task_id)
    return out


# ---------------------------------------------------------------------------
# Registration


@pytest.mark.parametrize(
    "name", ["WorkflowTask", "TaskStatus", "TaskInfo", "InProcessTaskQueue", "InfraLevel", "ConfiguredInfra"]
)
def test_module_name(name):
    assert getattr(q, name).__module__ == "builtins"


@pytest.mark.parametrize("name", ["TaskStatus", "TaskInfo", "InfraLevel", "ConfiguredInfra"])
def test_classes_without_constructor_raise_type_error(name):
    with pytest.raises(TypeError):
        getattr(q, name)()


def test_method_signatures_and_docs():
    assert str(inspect.signature(q.InProcessTaskQueue.complete)) == "(self, /, task_id, run_id)"
    assert str(inspect.signature(Status.running)) == "(worker_id)"
    assert q.InProcessTaskQueue.claim.__doc__.startswith("Claims the next available task for a worker.")
    assert "Maximum number of pending tasks (default 100)." in q.InProcessTaskQueue.__doc__


# ---------------------------------------------------------------------------
# WorkflowTask


def test_task_defaults_and_text():
    t = Task("task-001", "abc123")
    assert (t.task_id, t.workflow_hash, t.priority, t.queue, t.inputs, t.metadata) == (
        "task-001",
        "abc123",
        0,
        "default",
        {},
        {},
    )
    text = 'WorkflowTask(task_id="task-001", workflow_hash="abc123", priority=0)'
    assert repr(t) == text and str(t) == text


def test_task_fields_as_given():
    t = Task("", "", {"b": [1, 2.5, None], "a": {"x": b"\x00"}}, -5, "", {"k": "v", "": ""})
    assert (t.task_id, t.workflow_hash, t.priority, t.queue) == ("", "", -5, "")
    assert list(t.inputs) == ["a", "b"]
    assert t.inputs == {"a": {"x": b"\x00"}, "b": [1, 2.5, None]}
    assert t.metadata == {"k": "v", "": ""}
    assert repr(t) == 'WorkflowTask(task_id="", workflow_hash="", priority=-5)'
    assert Task(queue=None, workflow_hash="h", task_id="t").queue == "default"


def test_task_repr_quotes_its_texts():
    t = Task('a "b"\n\\', "caf\u00e9\x01", priority=2**31 - 1)
    assert repr(t) == 'WorkflowTask(task_id="a \\"b\\"\\n\\\\", workflow_hash="caf\u00e9\\u{1}", priority=2147483647)'


class Index:
    def __index__(self):
        return 7


@pytest.mark.parametrize("given, stored", [(True, 1), (Index(), 7), (-(2**31), -(2**31)), (2**31 - 1, 2**31 - 1)])
def test_task_priority_accepts_integers(given, stored):
    assert Task("t", "h", priority=given).priority == stored


@pytest.mark.parametrize(
    "kwargs, error, param",
    [
        ({"task_id": 1}, TypeError, "task_id"),
        ({"workflow_hash": None}, TypeError, "workflow_hash"),
        ({"inputs": []}, TypeError, "inputs"),
        ({"priority": None}, TypeError, "priority"),
        ({"priority": 1.0}, TypeError, "priority"),
        ({"priority": "1"}, TypeError, "priority"),
        ({"priority": 2**31}, OverflowError, "priority"),
        ({"priority": -(2**31) - 1}, OverflowError, "priority"),
        ({"priority": 2**64}, OverflowError, "priority"),
        ({"queue": b"q"}, TypeError, "queue"),
        ({"metadata": [("a", "b")]}, TypeError, "metadata"),
    ],
)
def test_task_argument_errors_name_the_parameter(kwargs, error, param):
    args = {"task_id": "t", "workflow_hash": "h", **kwargs}
    with pytest.raises(error) as info:
        Task(**args)
    assert param in " ".join(getattr(info.value, "__notes__", [])) + str(info.value)


@pytest.mark.parametrize(
    "inputs, metadata, message",
    [
        ({1: "x"}, None, "dict keys must be strings"),
        (None, {"k": 1}, "metadata values must be strings"),
        (None, {1: "v"}, "metadata keys must be strings"),
        (None, {1: 2}, "metadata keys must be strings"),
        # Both types are checked first, then contents: inputs before metadata.
        ({1: "x"}, {"k": 1}, "dict keys must be strings"),
        ({"a": object()}, {"k": 1}, "cannot convert Python type 'object' to Quorvel Value"),
    ],
)
def test_task_dict_content_errors(inputs, metadata, message):
    with pytest.raises(TypeError, match=re.escape(message)):
        Task("t", "h", inputs=inputs, metadata=metadata)


def test_task_type_errors_come_before_content_errors():
    # The bad metadata type wins over the bad inputs content.
    with pytest.raises(TypeError) as info:
        Task("t", "h", inputs={1: "x"}, metadata=["m"])
    assert "dict keys" not in str(info.value)


def test_task_dict_subclasses_accepted_and_getters_copy():
    class D(dict):
        pass

    t = Task("t", "h", inputs=D(a=1), metadata=D(k="v"))
    inputs, metadata = t.inputs, t.metadata
    inputs["a"] = 2
    metadata["k"] = "changed"
    assert t.inputs == {"a": 1} and t.metadata == {"k": "v"}
    assert t.inputs is not t.inputs


def test_task_is_read_only():
    t = Task("t", "h")
    with pytest.raises(AttributeError):
        t.priority = 3
    with pytest.raises(AttributeError):
        t.extra = 1


# ---------------------------------------------------------------------------
# TaskStatus


@pytest.mark.parametrize(
    "status, kind, worker_id, run_id, error, text",
    [
        (Status.pending(), "pending", None, None, None, "TaskStatus.pending()"),
        (Status.running("worker-1"), "running", "worker-1", None, None, 'TaskStatus.running("worker-1")'),
        (Status.completed(run_id="r1"), "completed", None, "r1", None, 'TaskStatus.completed("r1")'),
        (Status.failed('boom "x"'), "failed", None, None, 'boom "x"', 'TaskStatus.failed("boom \\"x\\"")'),
        (Status.failed(""), "failed", None, None, "", 'TaskStatus.failed("")'),
    ],
)
def test_status_fields_and_text(status, kind, worker_id, run_id, error, text):
    assert (status.kind, status.worker_id, status.run_id, status.error) == (kind, worker_id, run_id, error)
    assert repr(status) == text
    assert str(status) == kind


@pytest.mark.parametrize(
    "a, b, equal",
    [
        (Status.pending(), Status.pending(), True),
        (Status.running("w1"), Status.running("w1"), True),
        (Status.running("w1"), Status.running("w2"), False),
        (Status.running("x"), Status.completed("x"), False),
        (Status.failed("e"), Status.failed("e"), True),
        (Status.pending(), "pending", False),
        (Status.pending(), None, False),
    ],
)
def test_status_equality(a, b, equal):
    assert (a == b) is equal
    assert (a != b) is not equal
    assert (b == a) is equal


def test_status_is_unordered_and_unhashable():
    with pytest.raises(TypeError):
        Status.pending() < Status.pending()
    with pytest.raises(TypeError):
        hash(Status.pending())
    with pytest.raises(TypeError):
        Status.running(1)


# ---------------------------------------------------------------------------
# InProcessTaskQueue


def test_documented_example():
    queue = q.InProcessTaskQueue(capacity=10)
    queue.submit(Task("task-1", "hash"))
    assert queue.pending_count() == 1
    info = queue.status("task-1")
    assert info.status == Status.pending() and info.claimed_at is None and info.finished_at is None
    assert TIME_TEXT.match(info.submitted_at)
    assert repr(info) == 'TaskInfo(task_id="task-1", status="pending")'
    assert queue.claim("worker-1").task_id == "task-1"
    assert queue.pending_count() == 0
    info = queue.status("task-1")
    assert info.status == Status.running("worker-1")
    assert TIME_TEXT.match(info.claimed_at) and info.finished_at is None
    assert repr(info) == 'TaskInfo(task_id="task-1", status="running")' == str(info)


@pytest.mark.parametrize("capacity", [0, 1, 7, 2**64 - 1])
def test_queue_repr_ignores_capacity_and_content(capacity):
    queue = q.InProcessTaskQueue(capacity)
    assert repr(queue) == "InProcessTaskQueue()"
    if capacity:
        queue.submit(Task("t", "h"))
    assert repr(queue) == str(queue) == "InProcessTaskQueue()"


@pytest.mark.parametrize(
    "arg, error", [(None, TypeError), ("1", TypeError), (1.0, TypeError), (-1, OverflowError), (2**64, OverflowError)]
)
def test_queue_capacity_errors(arg, error):
    with pytest.raises(error) as info:
        q.InProcessTaskQueue(arg)
    assert "capacity" in " ".join(getattr(info.value, "__notes__", [])) + str(info.value)


@pytest.mark.parametrize(
    "make, capacity",
    [
        (lambda: q.InProcessTaskQueue(), 100),
        (lambda: q.InProcessTaskQueue(True), 1),
        (lambda: q.InProcessTaskQueue(0), 0),
        (lambda: q.InProcessTaskQueue(2), 2),
    ],
)
def test_capacity_bounds_pending_entries_only(make, capacity):
    queue = make()
    for i in range(capacity):
        queue.submit(Task(f"t{i}", "h"))
    with pytest.raises(RuntimeError) as info:
        queue.submit(Task("over", "h"))
    assert info.value.args == (f"queue is full (capacity: {capacity})",)
    # A refused submit stores nothing.
    assert queue.status("over") is None
    assert queue.pending_count() == capacity
    if capacity:
        queue.claim("w")
        queue.submit(Task("over", "h"))
        assert queue.status("over").status.kind == "pending"


def test_claim_on_empty_queue_gives_none():
    assert q.InProcessTaskQueue().claim("w") is None


@pytest.mark.parametrize(
    "priorities, order",
    [
        ([("A", 5), ("B", 1), ("C", 1)], ["B", "C", "A"]),
        ([("A", 5), ("B", 1), ("C", 1), ("D", 0)], ["D", "B", "C", "A"]),
        ([("zero", 0), ("neg", -3)], ["neg", "zero"]),
        ([("max", 2**31 - 1), ("min", -(2**31)), ("mid", 0)], ["min", "mid", "max"]),
    ],
)
def test_claim_order_lowest_priority_then_oldest(priorities, order):
    queue = submitted(*[Task(i, "h", priority=p) for i, p in priorities])
    assert claim_all(queue) == order


@pytest.mark.parametrize(
    "setup, call, message",
    [
        (lambda qu: None, lambda qu: qu.complete("task-1", "r"),
         "invalid state transition for task task-1: expected Running, got Pending"),
        (lambda qu: None, lambda qu: qu.fail("task-1", "e"),
         "invalid state transition for task task-1: expected Running, got Pending"),
        (lambda qu: (qu.claim("w"), qu.complete("task-1", "r1")), lambda qu: qu.complete("task-1", "r2"),
         "invalid state transition for task task-1: expected Running, got Completed(run_id=r1)"),
        (lambda qu: (qu.claim("w"), qu.fail("task-1", "boom")), lambda qu: qu.fail("task-1", "again"),
         "invalid state transition for task task-1: expected Running, got Failed(error=boom)"),
        (lambda qu: None, lambda qu: qu.complete("never", "r"), "task not found: never"),
        (lambda qu: None, lambda qu: qu.fail("", "e"), "task not found: "),
    ],
)
def test_refused_transitions_change_nothing(setup, call, message):
    queue = submitted(Task("task-1", "h"))
    setup(queue)
    before = queue.status("task-1")
    count = queue.pending_count()
    with pytest.raises(RuntimeError) as info:
        call(queue)
    assert info.value.args == (message,)
    after = queue.status("task-1")
    assert (after.status, after.claimed_at, after.finished_at) == (before.status, before.claimed_at, before.finished_at)
    assert queue.pending_count() == count


def test_complete_and_fail_finish_a_running_task():
    queue = submitted(Task("done", "h"), Task("bad", "h"))
    claim_all(queue, "worker-1")
    # Any caller may complete: the claiming worker is not compared.
    assert queue.complete("done", "run-9") is None
    assert queue.fail("bad", "it broke") is None
    done, bad = queue.status("done"), queue.status("bad")
    assert done.status == Status.completed("run-9") and TIME_TEXT.match(done.finished_at)
    assert bad.status == Status.failed("it broke") and TIME_TEXT.match(bad.finished_at)
    assert done.claimed_at is not None
    # A task failed for good is not claimable again.
    assert queue.claim("w") is None and queue.pending_count() == 0


def test_resubmitting_a_pending_id_queues_it_once():
    queue = submitted(Task("t", "first"), Task("t", "second", priority=-1))
    assert queue.pending_count() == 1
    claimed = queue.claim("w1")
    assert (claimed.workflow_hash, claimed.priority) == ("second", -1)
    assert queue.claim("w2") is None
    assert queue.status("t").status == Status.running("w1")


def test_resubmitting_a_running_id_never_gives_it_two_holders():
    queue = submitted(Task("t", "h"))
    queue.claim("w1")
    queue.submit(Task("t", "h2"))
    info = queue.status("t")
    assert info.status == Status.pending() and info.claimed_at is None
    with pytest.raises(RuntimeError, match="expected Running, got Pending"):
        queue.complete("t", "r")
    assert queue.claim("w2").workflow_hash == "h2"
    assert queue.claim("w3") is None
    assert queue.status("t").status == Status.running("w2")


def test_resubmitting_a_finished_id_starts_afresh():
    queue = submitted(Task("t", "h"))
    queue.claim("w")
    queue.complete("t", "r")
    queue.submit(Task("t", "h"))
    info = queue.status("t")
    assert info.status == Status.pending() and info.claimed_at is None and info.finished_at is None
    assert claim_all(queue) == ["t"]


def test_handed_out_records_keep_their_content():
    queue = submitted(Task("t", "h", {"a": 1}, 3, "q", {"m": "v"}))
    info = queue.status("t")
    task = queue.claim("w")
    queue.complete("t", "r")
    assert info.status == Status.pending() and info.claimed_at is None
    assert (task.task_id, task.inputs, task.priority, task.queue, task.metadata) == ("t", {"a": 1}, 3, "q", {"m": "v"})
    assert info.task is not info.task
    assert info.task.inputs == {"a": 1}
    # A claimed task can be submitted again, here to another queue.
    other = submitted(task)
    assert other.claim("w2").metadata == {"m": "v"}


def test_queues_share_nothing():
    a, b = q.InProcessTaskQueue(), q.InProcessTaskQueue()
    a.submit(Task("t", "h"))
    assert b.status("t") is None and b.pending_count() == 0 and b.claim("w") is None


@pytest.mark.parametrize(
    "call, param",
    [
        (lambda qu: qu.submit("task"), "task"),
        (lambda qu: qu.submit(q.TaskStatus.pending()), "task"),
        (lambda qu: qu.claim(None), "worker_id"),
        (lambda qu: qu.complete("t", 1), "run_id"),
        (lambda qu: qu.complete(1, 1), "task_id"),
        (lambda qu: qu.fail("t", b"e"), "error"),
        (lambda qu: qu.status(0), "task_id"),
    ],
)
def test_queue_argument_errors(call, param):
    queue = q.InProcessTaskQueue()
    with pytest.raises(TypeError) as info:
        call(queue)
    assert param in " ".join(getattr(info.value, "__notes__", [])) + str(info.value)
    assert queue.pending_count() == 0


def test_queue_outlives_its_object_during_use():
    queue = submitted(Task("t", "h"))
    claim = queue.claim
    del queue
    assert claim("w").task_id == "t"


# ---------------------------------------------------------------------------
# Retries: a WorkflowTask built in Python carries no retry policy, so the
# task comes back from a SQL queue whose row was given one.


def policy(max_retries=2, backoff=None, retry_on=None):
    return json.dumps(
        {
            "max_retries": max_retries,
            "backoff": backoff or {"kind": "fixed", "delay": {"secs": 0, "nanos": 0}},
            "retry_on": retry_on or {"kind": "any"},
        }
    )


@pytest.fixture
def with_policy(tmp_path):
    """with_policy(task, policy_json): `task` as a SQL queue hands it back
    once its stored record carries the policy."""
    path = tmp_path / "carrier.db"

    def make(task, policy_json):
        carrier = q.SqlxTaskQueue(f"sqlite://{path}", "carrier")
        carrier.submit(task)
        with sqlite3.connect(path) as conn:
            conn.execute(
                "UPDATE _quorvel_tasks SET retry_policy_json = ? WHERE task_id = ?", (policy_json, task.task_id)
            )
        claimed = carrier.claim()
        assert claimed.task_id == task.task_id
        return claimed

    return make


def test_retry_policy_requeues_until_spent(with_policy):
    queue = submitted(with_policy(Task("t", "h", {"a": 1}, 4, "q", {"m": "v"}), policy()))
    assert queue.claim("w1").task_id == "t"
    assert queue.fail("t", "flaky") == 2
    info = queue.status("t")
    assert info.status == Status.pending() and info.claimed_at is None and info.finished_at is None
    assert queue.pending_count() == 1
    assert queue.claim("w2").task_id == "t"
    assert queue.fail("t", "flaky") == 3
    retried = queue.claim("w3")
    # Everything else of the record travels unchanged through the retries.
    assert (retried.inputs, retried.priority, retried.queue, retried.metadata) == ({"a": 1}, 4, "q", {"m": "v"})
    assert queue.fail("t", "flaky") is None
    assert queue.status("t").status == Status.failed("flaky")
    assert queue.claim("w4") is None


@pytest.mark.parametrize(
    "retry_on, error, retried",
    [
        ({"kind": "on_substring", "needle": "timeout"}, "read timeout", True),
        ({"kind": "on_substring", "needle": "timeout"}, "refused", False),
        ({"kind": "on_substring", "needle": ""}, "anything", True),
        ({"kind": "never"}, "timeout", False),
    ],
)
def test_retry_filter_decides(with_policy, retry_on, error, retried):
    queue = submitted(with_policy(Task("t", "h"), policy(retry_on=retry_on)))
    queue.claim("w")
    assert queue.fail("t", error) == (2 if retried else None)
    assert queue.status("t").status.kind == ("pending" if retried else "failed")


@pytest.mark.parametrize("secs", [3600, 2**64 - 1])
def test_retry_delay_holds_the_task_back(with_policy, secs):
    # The largest delay a policy can hold saturates rather than wrapping into the past.
    delay = {"kind": "fixed", "delay": {"secs": secs, "nanos": 999_999_999}}
    queue = submitted(with_policy(Task("slow", "h", priority=-1), policy(backoff=delay)), Task("next", "h", priority=5))
    assert queue.claim("w").task_id == "slow"
    assert queue.fail("slow", "e") == 2
    assert queue.pending_count() == 2
    assert queue.claim("w").task_id == "next"
    assert queue.claim("w") is None
    assert queue.pending_count() == 1
    # A retry requeues even past the capacity.
    full = submitted(with_policy(Task("r", "h"), policy(backoff=delay)), capacity=1)
    full.claim("w")
    full.submit(Task("other", "h"))
    assert full.fail("r", "e") == 2
    assert full.pending_count() == 2


# ---------------------------------------------------------------------------
# Concurrency


def test_eight_threads_claim_two_thousand_tasks_each_exactly_once():
    queue = q.InProcessTaskQueue(2000)
    for i in range(2000):
        queue.submit(Task(f"t{i}", "h", priority=i % 7))
    barrier = threading.Barrier(8)
    claimed = [[] for _ in range(8)]

    def worker(n):
        barrier.wait()
        while (task := queue.claim(f"w{n}")) is not None:
            claimed[n].append(task.task_id)
            queue.complete(task.task_id, f"r{n}")

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    every = [tid for ids in claimed for tid in ids]
    assert len(every) == 2000
    assert set(every) == {f"t{i}" for i in range(2000)}
    assert queue.pending_count() == 0
    for n, ids in enumerate(claimed):
        for tid in ids[:5]:
            assert queue.status(tid).status == Status.completed(f"r{n}")


@pytest.mark.parametrize(
    "method",
    ["submit", "claim", "complete", "fail", "status", "pending_count"],
)
def test_every_queue_method_releases_the_interpreter_lock(method):
    queue = q.InProcessTaskQueue(2**63)
    n = iter(range(10**6))
    for i in range(2000):
        queue.submit(Task(f"t{i}", "h"))
    for i in range(2000):
        queue.claim("w")
    calls = {
        "submit": lambda: queue.submit(Task(f"s{next(n)}", "h")),
        "claim": lambda: queue.claim("w"),
        "complete": lambda: queue.complete(f"t{next(n)}", "r"),
        "fail": lambda: queue.fail(f"t{next(n)}", "e"),
        "status": lambda: queue.status("t0"),
        "pending_count": queue.pending_count,
    }
    assert releases_gil(calls[method], attempts=2000)


def test_record_reads_keep_the_interpreter_lock():
    # The probe itself: a call that never waits lets no other thread in.
    t = Task("t", "h", {"a": 1})
    assert not releases_gil(lambda: (t.inputs, Status.running("w") == Status.running("w")), attempts=20000, at_least_secs=1.0)
