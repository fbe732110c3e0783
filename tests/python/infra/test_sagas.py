"""Saga records and InMemorySagaStore."""
import re
import threading

import pytest

from quorvel import _quorvel as q

Step = q.SagaStepDef


def definition(saga_id="saga-001", steps=(("charge", "refund"), ("ship", "cancel"))):
    return q.SagaDefinition(saga_id, "run-001", [Step(*s) for s in steps])


def kinds(state):
    return [s.status.kind for s in state.steps]


# ---------------------------------------------------------------------------
# Records


@pytest.mark.parametrize(
    "make, name, compensation, text",
    [
        (lambda: Step("charge_card", "refund_card"), "charge_card", "refund_card",
         'SagaStepDef(step_name="charge_card", compensation_action=Some("refund_card"))'),
        (lambda: Step("charge_card"), "charge_card", None,
         'SagaStepDef(step_name="charge_card", compensation_action=None)'),
        (lambda: Step("charge_card", None), "charge_card", None,
         'SagaStepDef(step_name="charge_card", compensation_action=None)'),
        (lambda: Step(compensation_action="", step_name=""), "", "",
         'SagaStepDef(step_name="", compensation_action=Some(""))'),
        (lambda: Step('say "hi"\n\t\\', "caf\u00e9"), 'say "hi"\n\t\\', "caf\u00e9",
         'SagaStepDef(step_name="say \\"hi\\"\\n\\t\\\\", compensation_action=Some("caf\u00e9"))'),
        (lambda: Step("a\x01b\u0301", "it's"), "a\x01b\u0301", "it's",
         'SagaStepDef(step_name="a\\u{1}b\\u{301}", compensation_action=Some("it\'s"))'),
    ],
)
def test_step_def_fields_and_text(make, name, compensation, text):
    step = make()
    assert (step.step_name, step.compensation_action) == (name, compensation)
    assert repr(step) == text and str(step) == text


@pytest.mark.parametrize(
    "call, param",
    [
        (lambda: Step(1), "step_name"),
        (lambda: Step("a", 2), "compensation_action"),
        (lambda: q.SagaDefinition(1, "r", []), "saga_id"),
        (lambda: q.SagaDefinition("s", b"r", []), "workflow_run_id"),
        (lambda: q.SagaDefinition("s", "r", "ab"), "steps"),
        (lambda: q.SagaDefinition("s", "r", (Step(x) for x in "ab")), "steps"),
        (lambda: q.SagaDefinition("s", "r", {Step("a")}), "steps"),
        (lambda: q.SagaDefinition("s", "r", {"a": Step("a")}), "steps"),
        (lambda: q.SagaDefinition("s", "r", [Step("a"), "b"]), "steps"),
        (lambda: q.SagaDefinition("s", "r", None), "steps"),
        (lambda: q.SagaStepStatus.failed(None), "error"),
    ],
)
def test_record_arguments_are_type_checked(call, param):
    with pytest.raises(TypeError) as info:
        call()
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_definition_copies_its_steps():
    steps = [Step("charge", "refund"), Step("ship", "cancel")]
    d = q.SagaDefinition("saga-001", "run-001", steps)
    assert (d.saga_id, d.workflow_run_id) == ("saga-001", "run-001")
    assert repr(d) == 'SagaDefinition(saga_id="saga-001", workflow_run_id="run-001", steps=2)' == str(d)
    assert repr(q.SagaDefinition("saga-001", "run-001", tuple(steps))) == repr(d)
    assert repr(q.SagaDefinition("s", "r", [])) == 'SagaDefinition(saga_id="s", workflow_run_id="r", steps=0)'
    steps.clear()
    first, second = d.steps, d.steps
    assert first is not second and first[0] is not second[0]
    assert [(s.step_name, s.compensation_action) for s in first] == [("charge", "refund"), ("ship", "cancel")]


@pytest.mark.parametrize(
    "status, kind, error, text",
    [
        (q.SagaStepStatus.pending(), "pending", None, "SagaStepStatus.pending()"),
        (q.SagaStepStatus.completed(), "completed", None, "SagaStepStatus.completed()"),
        (q.SagaStepStatus.failed("out of stock"), "failed", "out of stock", 'SagaStepStatus.failed("out of stock")'),
        (q.SagaStepStatus.failed(error=""), "failed", "", 'SagaStepStatus.failed("")'),
        (q.SagaStepStatus.compensated(), "compensated", None, "SagaStepStatus.compensated()"),
    ],
)
def test_step_status_values(status, kind, error, text):
    assert (status.kind, status.error, repr(status), str(status)) == (kind, error, text, kind)


@pytest.mark.parametrize("kind", ["running", "completed", "failed", "compensated"])
def test_saga_status_values(kind):
    status = getattr(q.SagaStatus, kind)()
    assert (status.kind, repr(status), str(status)) == (kind, f"SagaStatus.{kind}()", kind)


def test_status_equality_without_order_or_hash():
    F = q.SagaStepStatus.failed
    assert F("x") == F("x") and not (F("x") != F("x"))
    assert F("x") != F("y") and not (F("x") == F("y"))
    assert q.SagaStepStatus.completed() == q.SagaStepStatus.completed()
    assert q.SagaStepStatus.pending() != q.SagaStepStatus.compensated()
    assert q.SagaStepStatus.pending() != "pending"
    assert q.SagaStatus.completed() != q.SagaStepStatus.completed()
    assert q.SagaStatus.failed() == q.SagaStatus.failed() != q.SagaStatus.running()
    for value in [q.SagaStatus.running(), q.SagaStepStatus.pending()]:
        with pytest.raises(TypeError):
            hash(value)
        with pytest.raises(TypeError):
            value < value
    with pytest.raises(TypeError):
        q.SagaStatus.running(1)


# ---------------------------------------------------------------------------
# The store


@pytest.fixture
def store():
    return q.InMemorySagaStore()


def test_create_then_get(store):
    assert store.create(definition()) is None
    state = store.get("saga-001")
    assert state.status.kind == "running" and state.status == q.SagaStatus.running()
    assert (state.saga_id, state.workflow_run_id) == ("saga-001", "run-001")
    assert [(s.step_name, s.compensation_action) for s in state.steps] == [("charge", "refund"), ("ship", "cancel")]
    assert kinds(state) == ["pending", "pending"]
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", state.created_at)
    assert state.created_at == state.updated_at
    assert repr(state) == 'SagaState(saga_id="saga-001", status="running", steps=2)' == str(state)
    assert repr(store) == "InMemorySagaStore()"


def test_unknown_saga(store):
    store.create(definition())
    assert store.get("nope") is None
    calls = [
        lambda: store.step_completed("nope", 0),
        lambda: store.step_failed("nope", 0, "e"),
        lambda: store.step_compensated("nope", 0),
        lambda: store.steps_to_compensate("nope"),
        lambda: store.mark_compensated("nope"),
    ]
    for call in calls:
        with pytest.raises(RuntimeError) as info:
            call()
        assert type(info.value) is RuntimeError and info.value.args == ("saga not found: nope",)
    assert repr(store) == "InMemorySagaStore()"


@pytest.mark.parametrize(
    "call",
    [
        lambda s: s.step_completed("saga-001", 2),
        lambda s: s.step_failed("saga-001", 2, "e"),
        lambda s: s.step_compensated(saga_id="saga-001", step_index=2),
    ],
)
def test_step_index_out_of_bounds_changes_nothing(store, call):
    store.create(definition())
    before = store.get("saga-001")
    with pytest.raises(RuntimeError) as info:
        call(store)
    assert str(info.value) == "step index 2 out of bounds for saga saga-001 (has 2 steps)"
    after = store.get("saga-001")
    assert kinds(after) == kinds(before) and after.updated_at == before.updated_at
    assert after.status == q.SagaStatus.running()


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda s: s.step_completed("saga-001", -1), OverflowError),
        (lambda s: s.step_completed("saga-001", 2**64), OverflowError),
        (lambda s: s.step_compensated("saga-001", 1.0), TypeError),
        (lambda s: s.step_failed("saga-001", 0, None), TypeError),
        (lambda s: s.get(1), TypeError),
        (lambda s: s.create("saga-001"), TypeError),
        (lambda s: s.list_active(1), TypeError),
    ],
)
def test_bad_arguments_reach_no_store(store, call, error):
    store.create(definition())
    with pytest.raises(error):
        call(store)
    assert kinds(store.get("saga-001")) == ["pending", "pending"]


def test_index_objects_are_accepted(store):
    class One:
        def __index__(self):
            return 1

    store.create(definition())
    store.step_completed("saga-001", One())
    assert kinds(store.get("saga-001")) == ["pending", "completed"]


def test_completion_and_failure(store):
    store.create(definition())
    store.step_completed("saga-001", 0)
    assert store.get("saga-001").status.kind == "running"
    store.step_failed("saga-001", 1, "out of stock")
    state = store.get("saga-001")
    assert state.status.kind == "failed"
    assert state.steps[1].status == q.SagaStepStatus.failed("out of stock")
    assert repr(state.steps[1]) == 'SagaStepState(step_name="ship", status="failed")'
    assert [s.saga_id for s in store.list_active()] == ["saga-001"]

    store.step_completed("saga-001", 1)  # the failure text is dropped
    state = store.get("saga-001")
    assert state.status.kind == "completed" and state.steps[1].status.error is None
    assert store.list_active() == []

    store.step_failed("saga-001", 0, "late")  # a completed saga fails again
    assert store.get("saga-001").status.kind == "failed"
    assert len(store.list_active()) == 1


def test_compensation_runs_in_reverse_over_completed_steps_with_actions(store):
    store.create(definition(steps=(("a", "undo_a"), ("b", None), ("c", "undo_c"), ("d", "undo_d"))))
    for i in range(3):
        store.step_completed("saga-001", i)
    store.step_failed("saga-001", 3, "boom")
    pairs = store.steps_to_compensate("saga-001")
    assert [(i, s.step_name, s.compensation_action, s.status.kind) for i, s in pairs] == [
        (2, "c", "undo_c", "completed"),
        (0, "a", "undo_a", "completed"),
    ]
    assert all(isinstance(p, tuple) and len(p) == 2 for p in pairs)

    store.step_compensated("saga-001", 2)
    assert [i for i, _ in store.steps_to_compensate("saga-001")] == [0]
    store.step_compensated("saga-001", 0)
    assert store.steps_to_compensate("saga-001") == []
    assert store.get("saga-001").status.kind == "failed"
    assert len(store.list_active()) == 1

    store.mark_compensated("saga-001")
    state = store.get("saga-001")
    assert state.status.kind == "compensated"
    assert kinds(state) == ["compensated", "completed", "compensated", "failed"]
    assert store.list_active() == []


def test_create_replaces_an_existing_saga(store):
    store.create(definition())
    store.step_completed("saga-001", 0)
    store.step_completed("saga-001", 1)
    store.create(definition(steps=(("x", None), ("y", None), ("z", None))))
    state = store.get("saga-001")
    assert state.status.kind == "running"
    assert [s.step_name for s in state.steps] == ["x", "y", "z"]
    assert kinds(state) == ["pending"] * 3


def test_saga_without_steps(store):
    store.create(q.SagaDefinition("empty", "run", []))
    assert store.get("empty").status.kind == "running"
    with pytest.raises(RuntimeError, match=r"^step index 0 out of bounds for saga empty \(has 0 steps\)$"):
        store.step_completed("empty", 0)
    assert [s.saga_id for s in store.list_active()] == ["empty"]
    store.mark_compensated("empty")
    assert store.list_active() == []


def test_list_active_lists_running_and_failed_only(store):
    for saga_id in ["running", "failed", "completed", "compensated"]:
        store.create(definition(saga_id, steps=(("a", None),)))
    store.step_failed("failed", 0, "e")
    store.step_completed("completed", 0)
    store.mark_compensated("compensated")
    assert sorted((s.saga_id, s.status.kind) for s in store.list_active()) == [
        ("failed", "failed"),
        ("running", "running"),
    ]


def test_handed_out_records_are_snapshots(store):
    store.create(definition())
    state = store.get("saga-001")
    step = state.steps[0]
    status = step.status
    store.step_failed("saga-001", 0, "e")
    assert state.status.kind == "running" and kinds(state) == ["pending", "pending"]
    assert step.status.kind == "pending" and status.kind == "pending"
    assert store.get("saga-001") is not store.get("saga-001")
    assert state.steps[0] is not state.steps[0]


def test_stores_do_not_share_sagas(store):
    store.create(definition())
    other = q.InMemorySagaStore()
    assert other.get("saga-001") is None
    with pytest.raises(RuntimeError, match="^saga not found: saga-001$"):
        other.mark_compensated("saga-001")


def test_concurrent_step_completions_of_one_saga_all_land(store):
    n = 16
    store.create(q.SagaDefinition("big", "run", [Step(f"s{i}", f"u{i}") for i in range(n)]))
    barrier = threading.Barrier(n)
    errors = []

    def complete(i):
        barrier.wait()
        try:
            store.step_completed("big", i)
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=complete, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    state = store.get("big")
    assert kinds(state) == ["completed"] * n
    assert state.status.kind == "completed"
    assert [i for i, _ in store.steps_to_compensate("big")] == list(reversed(range(n)))
