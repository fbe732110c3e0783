"""What the infrastructure classes share: module names, construction rules and the shared runtime."""
import inspect
import threading

import pytest

from quorvel import _quorvel as q
from thread_support import thread_names

ALL = [
    "SagaStepDef",
    "SagaDefinition",
    "SagaStepStatus",
    "SagaStepState",
    "SagaStatus",
    "SagaState",
    "InMemorySagaStore",
    "IdempotencyKeyStrategy",
    "ShutdownToken",
    "EventLoopWatchdog",
]


@pytest.mark.parametrize("name", ALL)
def test_module_name(name):
    assert getattr(q, name).__module__ == "builtins"


@pytest.mark.parametrize("name", ["SagaStepStatus", "SagaStepState", "SagaStatus", "SagaState", "IdempotencyKeyStrategy"])
def test_classes_without_constructor_raise_type_error(name):
    with pytest.raises(TypeError):
        getattr(q, name)()


@pytest.mark.parametrize(
    "make",
    [
        lambda: q.SagaStepDef("s"),
        lambda: q.SagaStatus.running(),
        lambda: q.InMemorySagaStore(),
        lambda: q.IdempotencyKeyStrategy.none(),
        lambda: q.ShutdownToken(),
        lambda: q.EventLoopWatchdog(),
    ],
)
def test_instances_take_no_attributes(make):
    obj = make()
    with pytest.raises(AttributeError):
        obj.extra = 1


def test_method_signatures():
    assert str(inspect.signature(q.InMemorySagaStore.step_failed)) == "(self, /, saga_id, step_index, error)"
    assert str(inspect.signature(q.IdempotencyKeyStrategy.from_input)) == "(key)"
    assert str(inspect.signature(q.ShutdownToken.cancel)) == "(self, /)"
    assert q.InMemorySagaStore.get.__doc__.startswith("Retrieves the current state of a saga by ID.")


def test_first_calls_racing_share_one_two_worker_runtime():
    barrier = threading.Barrier(8)
    errors = []

    def first_call(i):
        store = q.InMemorySagaStore()
        barrier.wait()
        try:
            store.create(q.SagaDefinition(f"s{i}", "r", [q.SagaStepDef("a")]))
            assert store.get(f"s{i}").saga_id == f"s{i}"
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=first_call, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    # Runtimes that lost the race were shut down; one runtime of two workers is left.
    assert thread_names().count("quorvel-infra") == 2
