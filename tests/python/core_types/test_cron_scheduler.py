"""CronExpression, WorkflowSchedule and Scheduler."""
import threading

import pytest

from quorvel import _quorvel as q


def test_class_frame():
    assert q.CronExpression.__module__ == "builtins"
    assert q.CronExpression.matches.__text_signature__ == "($self, sec, min, hour, day, month, dow)"
    assert q.Scheduler.set_enabled.__doc__ == "Enables or disables a schedule."


# ---- CronExpression ----


@pytest.mark.parametrize(
    "expr, components, expected",
    [
        ("0 */5 * * * *", (0, 5, 12, 15, 6, 3), True),
        ("0 */5 * * * *", (0, 7, 12, 15, 6, 3), False),
        ("*/+15 * * * * *", (45, 0, 0, 1, 1, 0), True),
        ("*/+15 * * * * *", (44, 0, 0, 1, 1, 0), False),
        ("0 0 0 */10 * *", (0, 0, 0, 31, 1, 0), True),
        ("0 0 0 */10 * *", (0, 0, 0, 30, 1, 0), False),
        ("0 0 0 * */4 *", (0, 0, 0, 1, 9, 0), True),
        ("0 0 0 * */4 *", (0, 0, 0, 1, 12, 0), False),
        ("0 0 9 * * MON-fri", (0, 0, 9, 1, 1, 5), True),
        ("0 0 9 * * MON-fri", (0, 0, 9, 1, 1, 6), False),
        ("0 0 mon * * *", (0, 0, 1, 1, 1, 0), True),  # a day name in the hour field is 1
        ("1,1,3-2,2 * * * * *", (2, 0, 0, 1, 1, 0), True),
        ("1,1,3-2,2 * * * * *", (3, 0, 0, 1, 1, 0), False),  # the reversed range adds nothing
        ("3-2 * * * * *", (3, 0, 0, 1, 1, 0), False),  # an empty field never matches
        ("0 0 1-5-9 * * *", (0, 0, 5, 1, 1, 0), True),
        ("0 0 1-5-9 * * *", (0, 0, 9, 1, 1, 0), False),  # text after a second '-' is ignored
        # Day of month and day of week must both match.
        ("0 0 0 13 * 5", (0, 0, 0, 13, 6, 5), True),
        ("0 0 0 13 * 5", (0, 0, 0, 14, 6, 5), False),
        ("0 0 0 13 * 5", (0, 0, 0, 13, 6, 4), False),
        # Components are not range-checked: out of range simply does not match.
        ("* * * * * *", (75, 0, 0, 1, 1, 0), False),
        ("* * * * * *", (0, 0, 0, 0, 1, 0), False),
        ("* * * * * *", (0, 0, 0, 1, 1, 2**32 - 1), False),
        ("  0\t*/5  * * * *\n", (0, 10, 0, 1, 1, 0), True),
    ],
)
def test_matches(expr, components, expected):
    assert q.CronExpression(expr).matches(*components) is expected


@pytest.mark.parametrize(
    "expr, reason",
    [
        ("0 */5 * * *", "expected 6 fields, got 5"),
        ("", "expected 6 fields, got 0"),
        (" \t ", "expected 6 fields, got 0"),
        ("0 0 0 0 0 0 0", "expected 6 fields, got 7"),
        ("60 * * * * *", "value 60 out of range [0, 59]"),
        ("0 0 0 0 * *", "value 0 out of range [1, 31]"),
        ("*/0 * * * * *", "step cannot be 0"),
        ("*/x * * * * *", "invalid step: */x"),
        ("1-10/2 * * * * *", "invalid value: 10/2"),
        ("5/2 * * * * *", "invalid value: 5/2"),
        ("1, * * * * *", "invalid value: "),
        ("0 0 0 * jan *", "invalid value: jan"),
        ("99 99 99 * * *", "value 99 out of range [0, 59]"),  # the leftmost bad field
    ],
)
def test_parse_errors(expr, reason):
    with pytest.raises(ValueError) as e:
        q.CronExpression(expr)
    assert str(e.value) == "invalid cron expression: " + reason


def test_text_forms_keep_the_callers_text():
    text = "  0  */5 * * * *\t"
    cron = q.CronExpression(expr=text)
    assert str(cron) == text
    assert repr(cron) == 'CronExpression("  0  */5 * * * *\\t")'
    assert repr(q.CronExpression('0 */5 * * * *')) == 'CronExpression("0 */5 * * * *")'


def test_matches_argument_errors():
    cron = q.CronExpression("* * * * * *")
    assert cron.matches(sec=0, min=0, hour=0, day=1, month=1, dow=True)  # bool is an int
    for bad in (-1, 2**32, 2**40):
        with pytest.raises(OverflowError) as e:
            cron.matches(bad, 0, 0, 1, 1, 0)
        assert str(e.value) == "out of range integral type conversion attempted"
        assert e.value.__notes__ == ["while processing 'sec'"]
    with pytest.raises(OverflowError) as e:
        cron.matches(0, 0, 0, 1, 1, 2**70)
    assert e.value.__notes__ == ["while processing 'dow'"]
    for bad in ("5", 5.0, None):
        with pytest.raises(TypeError) as e:
            cron.matches(0, 0, bad, 1, 1, 0)
        assert e.value.__notes__ == ["while processing 'hour'"]
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'dow'"):
        cron.matches(0, 0, 0, 1, 1)
    with pytest.raises(TypeError) as e:
        q.CronExpression(b"* * * * * *")
    assert e.value.__notes__ == ["while processing 'expr'"]


# ---- WorkflowSchedule ----


def test_schedule_fields_and_text_form():
    s = q.WorkflowSchedule("daily", "0 0 9 * * *", "hash1")
    assert (s.schedule_id, s.cron_expr, s.workflow_hash, s.enabled) == ("daily", "0 0 9 * * *", "hash1", True)
    assert repr(s) == str(s) == 'WorkflowSchedule("daily", "0 0 9 * * *", enabled=true)'
    off = q.WorkflowSchedule('a"b', "x\\y", "h", enabled=False)
    assert repr(off) == 'WorkflowSchedule("a\\"b", "x\\\\y", enabled=false)'
    for name in ("schedule_id", "cron_expr", "workflow_hash", "enabled", "inputs"):
        with pytest.raises(AttributeError):
            setattr(s, name, getattr(s, name))


def test_schedule_inputs_are_copied_both_ways():
    given = {"b": [1, 2.5, None], "a": {"nested": "x"}}
    s = q.WorkflowSchedule("s", "not parsed here", "h", inputs=given)
    given["b"].append(99)
    first, second = s.inputs, s.inputs
    assert first == {"a": {"nested": "x"}, "b": [1, 2.5, None]}
    assert list(first) == ["a", "b"]  # keys come back in byte order
    assert first is not second
    first["c"] = 1
    assert "c" not in s.inputs
    assert q.WorkflowSchedule("s", "c", "h", inputs=None).inputs == {}
    assert q.WorkflowSchedule("s", "c", "h").inputs == {}


@pytest.mark.parametrize(
    "kwargs, exc, note",
    [
        (dict(schedule_id=1, cron_expr="c", workflow_hash="h"), TypeError, "schedule_id"),
        (dict(schedule_id="s", cron_expr=None, workflow_hash="h"), TypeError, "cron_expr"),
        (dict(schedule_id="s", cron_expr="c", workflow_hash="h", enabled=1), TypeError, "enabled"),
        (dict(schedule_id="s", cron_expr="c", workflow_hash="h", inputs=[("a", 1)]), TypeError, "inputs"),
        # The first bad argument in signature order is the one reported.
        (dict(schedule_id="s", cron_expr=2, workflow_hash=3, enabled="x"), TypeError, "cron_expr"),
    ],
)
def test_schedule_argument_errors(kwargs, exc, note):
    with pytest.raises(exc) as e:
        q.WorkflowSchedule(**kwargs)
    assert e.value.__notes__ == [f"while processing '{note}'"]


def test_schedule_inputs_conversion_errors_propagate():
    with pytest.raises(TypeError):
        q.WorkflowSchedule("s", "c", "h", inputs={1: "non-str key"})
    with pytest.raises(TypeError, match="cannot convert Python type 'object'"):
        q.WorkflowSchedule("s", "c", "h", inputs={"k": object()})


# ---- Scheduler ----


def ids(scheduler):
    return sorted(s.schedule_id for s in scheduler.list_schedules())


def test_scheduler_table_verbs():
    sched = q.Scheduler()
    assert (sched.schedule_count(), len(sched), repr(sched)) == (0, 0, "Scheduler(schedules=0)")
    assert sched.add(q.WorkflowSchedule("daily", "0 0 9 * * *", "h1", inputs={"k": 1})) is None
    sched.add(q.WorkflowSchedule("hourly", "0 0 * * * *", "h2"))
    sched.add(q.WorkflowSchedule("daily", "*/10 * * * * *", "h3"))  # same id: the later one wins
    assert sched.schedule_count() == len(sched) == 2
    assert repr(sched) == "Scheduler(schedules=2)"
    daily = {s.schedule_id: s for s in sched.list_schedules()}["daily"]
    assert (daily.cron_expr, daily.workflow_hash, daily.inputs) == ("*/10 * * * * *", "h3", {})

    assert sched.remove("hourly") is True
    assert sched.remove("hourly") is False
    assert sched.remove("nope") is False
    assert ids(sched) == ["daily"]


def test_scheduler_add_refuses_bad_cron_and_keeps_the_table():
    sched = q.Scheduler()
    sched.add(q.WorkflowSchedule("s", "0 0 9 * * *", "kept"))
    record = q.WorkflowSchedule("s", "not a cron", "h")  # constructs: the text is parsed on add
    with pytest.raises(ValueError) as e:
        sched.add(record)
    assert str(e.value) == "failed to add schedule: invalid cron expression: expected 6 fields, got 3"
    with pytest.raises(ValueError, match=r"^failed to add schedule: invalid cron expression: step cannot be 0$"):
        sched.add(q.WorkflowSchedule("t", "*/0 * * * * *", "h"))
    assert [(s.schedule_id, s.workflow_hash) for s in sched.list_schedules()] == [("s", "kept")]


def test_set_enabled():
    sched = q.Scheduler()
    with pytest.raises(ValueError) as e:
        sched.set_enabled("nope", True)
    assert str(e.value) == "schedule not found: nope"
    sched.add(q.WorkflowSchedule("daily", "0 0 9 * * *", "h", inputs={"x": [1]}))
    before = sched.list_schedules()[0]
    assert sched.set_enabled("daily", False) is None
    after = sched.list_schedules()[0]
    assert before.enabled is True  # an earlier listing is a copy
    assert (after.enabled, after.cron_expr, after.inputs) == (False, "0 0 9 * * *", {"x": [1]})
    sched.set_enabled(schedule_id="daily", enabled=True)
    assert sched.list_schedules()[0].enabled is True
    with pytest.raises(TypeError) as e:
        sched.set_enabled("daily", 0)
    assert e.value.__notes__ == ["while processing 'enabled'"]
    with pytest.raises(ValueError, match="^schedule not found: Daily$"):
        sched.set_enabled("Daily", False)


def test_added_record_is_copied():
    sched = q.Scheduler()
    record = q.WorkflowSchedule("s", "0 0 9 * * *", "h", inputs={"a": 1})
    sched.add(record)
    sched.set_enabled("s", False)
    assert record.enabled is True
    listed = sched.list_schedules()
    assert listed[0] is not record and listed[0].inputs == {"a": 1}


def test_stop_is_one_way_and_the_table_stays_usable():
    sched = q.Scheduler()
    assert sched.stop() is None
    sched.stop()
    sched.add(q.WorkflowSchedule("s", "0 0 9 * * *", "h"))
    assert len(sched) == 1 and ids(sched) == ["s"]


def test_scheduler_argument_errors():
    sched = q.Scheduler()
    with pytest.raises(TypeError) as e:
        sched.add(("s", "0 0 9 * * *", "h"))
    assert str(e.value) == "'tuple' object is not an instance of 'WorkflowSchedule'"
    assert e.value.__notes__ == ["while processing 'schedule'"]
    with pytest.raises(TypeError) as e:
        sched.remove(None)
    assert e.value.__notes__ == ["while processing 'schedule_id'"]
    with pytest.raises(TypeError, match=r"takes 0 positional arguments but 1 was given"):
        q.Scheduler(1)


def test_concurrent_calls_never_meet_a_borrow_conflict():
    sched = q.Scheduler()
    errors = []

    def work(n):
        try:
            for i in range(200):
                sched.add(q.WorkflowSchedule(f"{n}-{i}", "0 * * * * *", "h"))
                sched.list_schedules()
                len(sched)
                repr(sched)
                if i % 2:
                    sched.set_enabled(f"{n}-{i}", False)
                    assert sched.remove(f"{n}-{i}")
        except BaseException as exc:  # noqa: BLE001 - collected for the main thread
            errors.append(exc)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert len(sched) == 4 * 100
