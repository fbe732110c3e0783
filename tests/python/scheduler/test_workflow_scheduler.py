"""WorkflowScheduler, WorkflowSchedulerBuilder and the scheduler exceptions."""
import json
import os
import re
import subprocess
import sys
import textwrap
import threading

import pytest

from quorvel import _quorvel as q
from thread_support import releases_gil

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def new_scheduler():
    return q.WorkflowScheduler.builder().build()


def listed(scheduler, schedule_id):
    (entry,) = [s for s in scheduler.list_schedules() if s["schedule_id"] == schedule_id]
    return entry


# ---------------------------------------------------------------------------
# Registration and construction


def test_exception_hierarchy():
    assert issubclass(q.InvalidCron, q.SchedulerError) and issubclass(q.ScheduleNotFound, q.SchedulerError)
    assert q.SchedulerError.__bases__ == (RuntimeError,)
    for name in ["SchedulerError", "InvalidCron", "ScheduleNotFound"]:
        cls = getattr(q, name)
        assert (cls.__module__, cls.__name__) == ("_quorvel", name)
        assert cls.__doc__
    assert not issubclass(q.InvalidCron, q.ScheduleNotFound)


@pytest.mark.parametrize("name", ["WorkflowScheduler", "WorkflowSchedulerBuilder"])
def test_classes_cannot_be_called(name):
    cls = getattr(q, name)
    assert cls.__module__ == "builtins"
    with pytest.raises(TypeError):
        cls()


def test_build_once_per_builder():
    builder = q.WorkflowScheduler.builder()
    scheduler = builder.build()
    assert repr(scheduler) == "WorkflowScheduler(schedules=0)"
    assert scheduler.schedule_count() == 0 and scheduler.list_schedules() == []
    with pytest.raises(RuntimeError) as info:
        builder.build()
    assert info.value.args == ("WorkflowSchedulerBuilder.build() already called \u2014 builder is consumed",)
    # Two builders give two schedulers that share nothing.
    other = q.WorkflowScheduler.builder().build()
    scheduler.schedule_cron("h", "0 0 9 * * *")
    assert (scheduler.schedule_count(), other.schedule_count()) == (1, 0)


def test_text_signatures():
    s = q.WorkflowScheduler
    assert str(__import__("inspect").signature(s.schedule_cron)) == (
        "(self, /, workflow_hash, cron_expr, inputs=None, queue_name=None)"
    )
    assert s.builder.__text_signature__ == "()"
    assert s.update_cron.__text_signature__ == "($self, schedule_id, cron_expr)"
    assert q.WorkflowSchedulerBuilder.build.__text_signature__ == "($self)"


# ---------------------------------------------------------------------------
# Primitives


def test_schedule_cron_lists_the_new_schedule():
    s = new_scheduler()
    sid = s.schedule_cron("hash1", "0 0 9 * * *")
    assert UUID4.match(sid)
    assert s.list_schedules() == [
        {
            "schedule_id": sid,
            "cron_expr": "0 0 9 * * *",
            "workflow_hash": "hash1",
            "enabled": True,
            "time_limit_secs": None,
            "soft_time_limit_secs": None,
            "inputs": {},
            "retry_policy": None,
        }
    ]
    assert list(s.list_schedules()[0]) == [
        "schedule_id", "cron_expr", "workflow_hash", "enabled", "time_limit_secs", "soft_time_limit_secs", "inputs",
        "retry_policy",
    ]
    assert s.schedule_cron("hash1", "0 0 9 * * *") != sid
    assert repr(s) == "WorkflowScheduler(schedules=2)"


@pytest.mark.parametrize(
    "inputs, queue_name, stored",
    [
        ({"a": 1}, "daily", [("__queue_override__", "daily"), ("a", 1)]),
        ({"a": 1}, None, [("a", 1)]),
        (None, "", [("__queue_override__", "")]),
        ({"__queue_override__": 5, "z": [1, {"b": None}]}, "q", [("__queue_override__", "q"), ("z", [1, {"b": None}])]),
    ],
)
def test_schedule_cron_inputs_and_queue(inputs, queue_name, stored):
    s = new_scheduler()
    sid = s.schedule_cron("h", "* * * * * *", inputs, queue_name)
    assert list(listed(s, sid)["inputs"].items()) == stored


@pytest.mark.parametrize(
    "expr, message",
    [
        ("0 0 9 * *", "expected 6 fields, got 5"),
        ("", "expected 6 fields, got 0"),
        ("  \t ", "expected 6 fields, got 0"),
        ("0 0 0 1 1 1 2030", "expected 6 fields, got 7"),
        ("60 * * * * *", "value 60 out of range [0, 59]"),
        ("0 0 0 0 * *", "value 0 out of range [1, 31]"),
        ("0 0 0 * * 7", "value 7 out of range [0, 6]"),
        ("0 0 0 * jan *", "invalid value: jan"),
        ("1,,2 * * * * *", "invalid value: "),
        ("0 0 0 -5 * *", "invalid value: "),
        ("0 0 0 5- * *", "invalid value: "),
        ("4294967296 * * * * *", "invalid value: 4294967296"),
        ("*/0 * * * * *", "step cannot be 0"),
        ("*/ * * * * *", "invalid step: */"),
        ("*/-5 * * * * *", "invalid step: */-5"),
        ("1-10/2 * * * * *", "invalid value: 10/2"),
        ("1/5 * * * * *", "invalid value: 1/5"),
        ("60 60 * * * *", "value 60 out of range [0, 59]"),
        ("0 99 jan * * *", "value 99 out of range [0, 59]"),
    ],
)
def test_bad_expressions_raise_invalid_cron_and_add_nothing(expr, message):
    s = new_scheduler()
    with pytest.raises(q.InvalidCron) as info:
        s.schedule_cron("h", expr)
    assert info.value.args == (f"invalid cron expression: {message}",)
    with pytest.raises(q.InvalidCron):
        s.add_schedule({"schedule_id": "x", "cron_expr": expr, "workflow_hash": "h"})
    assert s.schedule_count() == 0


@pytest.mark.parametrize(
    "expr",
    [
        "0 0 9 * * mon-fri",
        "0 0 9 * * MON-Fri",
        "0 mon * * * *",
        "0 0 0 5-3 * *",
        "0 0 0 1-5-9 * *",
        "5,1,3,3 * * * * *",
        "+5 * * * * *",
        "05 * * * * *",
        "\u00a00 0 0 * * *\u2003",
        "*/15 * * * * *",
        "0 0 0 */10 * *",
    ],
)
def test_good_expressions_are_stored_as_written(expr):
    s = new_scheduler()
    sid = s.schedule_cron("h", expr)
    assert listed(s, sid)["cron_expr"] == expr


@pytest.mark.parametrize(
    "args, param",
    [
        ((1, "* * * * * *"), "workflow_hash"),
        (("h", None), "cron_expr"),
        (("h", "* * * * * *", [1]), "inputs"),
        (("h", "* * * * * *", None, 3), "queue_name"),
    ],
)
def test_schedule_cron_argument_errors(args, param):
    s = new_scheduler()
    with pytest.raises(TypeError) as info:
        s.schedule_cron(*args)
    assert param in " ".join(getattr(info.value, "__notes__", [])) + str(info.value)
    assert s.schedule_count() == 0


def test_add_schedule_adds_and_replaces():
    class D(dict):
        pass

    s = new_scheduler()
    s.add_schedule(D(schedule_id="daily", cron_expr="0 0 9 * * *", workflow_hash="h1", extra=object()))
    assert listed(s, "daily") == {
        "schedule_id": "daily",
        "cron_expr": "0 0 9 * * *",
        "workflow_hash": "h1",
        "enabled": True,
        "time_limit_secs": None,
        "soft_time_limit_secs": None,
        "inputs": {},
        "retry_policy": None,
    }
    s.add_schedule(
        {"schedule_id": "daily", "cron_expr": "0 0 10 * * *", "workflow_hash": "h2", "enabled": False,
         "inputs": {"b": 2, "a": 1}}
    )
    assert s.schedule_count() == 1
    entry = listed(s, "daily")
    assert (entry["cron_expr"], entry["workflow_hash"], entry["enabled"]) == ("0 0 10 * * *", "h2", False)
    assert list(entry["inputs"].items()) == [("a", 1), ("b", 2)]
    s.add_schedule({"schedule_id": "daily", "cron_expr": "* * * * * *", "workflow_hash": "h", "inputs": None})
    assert listed(s, "daily")["inputs"] == {}


@pytest.mark.parametrize(
    "schedule, message",
    [
        ({}, "schedule dict missing 'schedule_id'"),
        ({"cron_expr": "* * * * * *", "workflow_hash": "h"}, "schedule dict missing 'schedule_id'"),
        ({"schedule_id": "s"}, "schedule dict missing 'cron_expr'"),
        ({"schedule_id": "s", "cron_expr": "bad"}, "schedule dict missing 'workflow_hash'"),
    ],
)
def test_add_schedule_missing_keys(schedule, message):
    s = new_scheduler()
    with pytest.raises(RuntimeError) as info:
        s.add_schedule(schedule)
    assert type(info.value) is RuntimeError and info.value.args == (message,)
    assert s.schedule_count() == 0


GOOD = {"schedule_id": "s", "cron_expr": "* * * * * *", "workflow_hash": "h"}


@pytest.mark.parametrize(
    "schedule",
    [
        {**GOOD, "schedule_id": 1},
        {**GOOD, "cron_expr": None},
        {**GOOD, "workflow_hash": b"h"},
        {**GOOD, "enabled": None},
        {**GOOD, "enabled": 1},
        {**GOOD, "inputs": [1]},
        {**GOOD, "inputs": {1: "x"}},
        {"schedule_id": 1},  # a present key of the wrong type comes before a missing one
    ],
)
def test_add_schedule_type_errors_add_nothing(schedule):
    s = new_scheduler()
    with pytest.raises(TypeError):
        s.add_schedule(schedule)
    assert s.schedule_count() == 0


def test_add_schedule_takes_only_a_dict():
    with pytest.raises(TypeError) as info:
        new_scheduler().add_schedule([("schedule_id", "s")])
    assert "schedule" in " ".join(getattr(info.value, "__notes__", [])) + str(info.value)


def test_failed_replacement_keeps_the_old_schedule():
    s = new_scheduler()
    s.add_schedule({**GOOD, "inputs": {"a": 1}})
    with pytest.raises(q.InvalidCron):
        s.add_schedule({**GOOD, "cron_expr": "nope", "workflow_hash": "other"})
    assert listed(s, "s")["workflow_hash"] == "h" and listed(s, "s")["inputs"] == {"a": 1}


def test_remove_and_set_enabled():
    s = new_scheduler()
    sid = s.schedule_cron("h", "* * * * * *")
    assert s.set_enabled(sid, False) is None
    assert listed(s, sid)["enabled"] is False
    s.set_enabled(enabled=True, schedule_id=sid)
    assert listed(s, sid)["enabled"] is True
    with pytest.raises(TypeError):
        s.set_enabled(sid, 0)
    assert s.remove(sid) is True
    assert s.remove(sid) is False
    with pytest.raises(q.ScheduleNotFound) as info:
        s.delete_schedule(sid)
    assert info.value.args == (f"schedule not found: {sid}",)


# ---------------------------------------------------------------------------
# Administration operations


@pytest.mark.parametrize(
    "call",
    [
        lambda s: s.set_enabled("absent", True),
        lambda s: s.pause_schedule("absent"),
        lambda s: s.resume_schedule("absent"),
        lambda s: s.update_cron("absent", "0 * * * * *"),
        lambda s: s.delete_schedule("absent"),
    ],
)
def test_absent_ids_raise_schedule_not_found(call):
    s = new_scheduler()
    s.add_schedule(GOOD)
    before = s.list_schedules()
    with pytest.raises(q.ScheduleNotFound) as info:
        call(s)
    assert info.value.args == ("schedule not found: absent",)
    assert s.list_schedules() == before


def test_bad_expression_wins_over_an_absent_id():
    with pytest.raises(q.InvalidCron) as info:
        new_scheduler().update_cron("absent", "*")
    assert info.value.args == ("invalid cron expression: expected 6 fields, got 1",)


def test_pause_and_resume():
    s = new_scheduler()
    sid = s.schedule_cron("h", "0 0 9 * * *", {"a": 1})
    before = listed(s, sid)
    for _ in range(2):
        assert s.pause_schedule(sid) is None
        assert listed(s, sid) == {**before, "enabled": False}
    for _ in range(2):
        assert s.resume_schedule(schedule_id=sid) is None
        assert listed(s, sid) == before


def test_update_cron_changes_only_the_expression():
    s = new_scheduler()
    sid = s.schedule_cron("h", "0 0 9 * * *", {"a": 1}, "q")
    s.pause_schedule(sid)
    before = listed(s, sid)
    assert s.update_cron(sid, "  */5 * * * * SUN ") is None
    assert listed(s, sid) == {**before, "cron_expr": "  */5 * * * * SUN "}
    with pytest.raises(q.InvalidCron):
        s.update_cron(sid, "0 0 25 * * *")
    assert listed(s, sid)["cron_expr"] == "  */5 * * * * SUN "


def test_delete_schedule():
    s = new_scheduler()
    keep = s.schedule_cron("h", "* * * * * *")
    gone = s.schedule_cron("h", "* * * * * *")
    assert s.delete_schedule(gone) is None
    assert [e["schedule_id"] for e in s.list_schedules()] == [keep]
    assert s.remove(gone) is False


@pytest.mark.parametrize(
    "call",
    [
        lambda s: s.pause_schedule(1),
        lambda s: s.resume_schedule(None),
        lambda s: s.update_cron("x", 5),
        lambda s: s.delete_schedule(b"x"),
    ],
)
def test_admin_argument_errors(call):
    with pytest.raises(TypeError):
        call(new_scheduler())


def test_one_except_clause_catches_every_scheduler_error():
    s = new_scheduler()
    caught = []
    for call in (lambda: s.schedule_cron("h", "bad"), lambda: s.pause_schedule("x"), lambda: s.set_enabled("x", True)):
        try:
            call()
        except q.SchedulerError as e:
            caught.append(type(e).__name__)
    assert caught == ["InvalidCron", "ScheduleNotFound", "ScheduleNotFound"]


def test_admin_events_are_logged():
    code = textwrap.dedent(
        """
        from quorvel import _quorvel as q
        s = q.WorkflowScheduler.builder().build()
        s.add_schedule({"schedule_id": "s1", "cron_expr": "* * * * * *", "workflow_hash": "h"})
        s.pause_schedule("s1")
        s.resume_schedule("s1")
        s.update_cron("s1", "0 0 9 * * *")
        for bad in (lambda: s.update_cron("s1", "bad"), lambda: s.pause_schedule("nope")):
            try:
                bad()
            except q.SchedulerError:
                pass
        s.set_enabled("s1", False)
        s.delete_schedule("s1")
        """
    )
    env = {k: v for k, v in os.environ.items() if k in ("PATH", "PYTHONPATH")}
    env["QUORVEL_LOG"] = "info"
    proc = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    events = [l.split(" INFO ", 1)[1] for l in proc.stderr.splitlines() if "scheduler admin verb" in l]
    assert events == [
        "quorvel::scheduler::admin: scheduler admin verb schedule_id=s1 verb=pause_schedule",
        "quorvel::scheduler::admin: scheduler admin verb schedule_id=s1 verb=resume_schedule",
        "quorvel::scheduler::admin: scheduler admin verb schedule_id=s1 verb=update_cron cron_expr=0 0 9 * * *",
        "quorvel::scheduler::admin: scheduler admin verb schedule_id=nope verb=pause_schedule",
        "quorvel::scheduler::admin: scheduler admin verb schedule_id=s1 verb=delete_schedule",
    ]


# ---------------------------------------------------------------------------
# Threads


@pytest.mark.parametrize(
    "name, args", [("pause_schedule", ()), ("resume_schedule", ()), ("update_cron", ("0 * * * * *",)),
                   ("delete_schedule", ())]
)
def test_admin_operations_release_the_interpreter_lock(name, args):
    s = new_scheduler()
    ids = iter([s.schedule_cron("h", "* * * * * *") for _ in range(2000)])
    assert releases_gil(lambda: getattr(s, name)(next(ids), *args))


def test_primitives_keep_the_interpreter_lock():
    s = new_scheduler()
    sid = s.schedule_cron("h", "* * * * * *")
    assert not releases_gil(lambda: (s.set_enabled(sid, True), s.list_schedules(), s.schedule_count(), repr(s)), at_least_secs=1.0)


def test_many_threads_administer_one_scheduler():
    s = new_scheduler()
    ids = [s.schedule_cron("h", "* * * * * *") for _ in range(8)]
    barrier = threading.Barrier(8)
    errors = []

    def worker(n):
        sid = ids[n]
        barrier.wait()
        try:
            for i in range(100):
                s.pause_schedule(sid)
                s.update_cron(sid, f"{i % 60} * * * * *")
                s.resume_schedule(sid)
                s.set_enabled(sid, i % 2 == 0)
                assert s.schedule_count() == len(s.list_schedules())
            s.set_enabled(sid, False)
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert sorted(e["schedule_id"] for e in s.list_schedules()) == sorted(ids)
    assert all(e["cron_expr"] == "39 * * * * *" and e["enabled"] is False for e in s.list_schedules())


def test_scheduler_outlives_its_object_during_use():
    s = new_scheduler()
    sid = s.schedule_cron("h", "* * * * * *")
    pause, listing = s.pause_schedule, s.list_schedules
    del s
    pause(sid)
    assert listing()[0]["enabled"] is False
