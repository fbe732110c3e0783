"""The record and in-memory store classes in the module: names, order, frame."""
import pytest

from quorvel import _quorvel as q

# Registered back to back, in this order.
IN_ORDER = [
    "CheckpointPolicy", "WorkflowCheckpoint", "InMemoryCheckpointStore",
    "ExecutionStatus", "ExecutionRecord", "ExecutionQuery", "InMemoryExecutionStore",
    "DeadLetterEntry", "InMemoryDlq",
]
CLASSES = IN_ORDER[2:] + ["ResourceRegistry"]


def test_names_are_listed_once_and_in_order():
    names = q.__all__
    start = names.index("CheckpointPolicy")
    assert names[start:start + len(IN_ORDER)] == IN_ORDER
    assert names.index("ResourceRegistry") > start + len(IN_ORDER)
    for name in CLASSES:
        assert names.count(name) == 1 and getattr(q, name).__name__ == name


@pytest.mark.parametrize("name", CLASSES)
def test_frame_conventions(name):
    cls = getattr(q, name)
    assert cls.__module__ == "builtins"
    assert cls.__doc__
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


@pytest.mark.parametrize(
    "cls,signature",
    [
        (q.InMemoryCheckpointStore, "()"),
        (q.ExecutionStatus, "(kind)"),
        (q.ExecutionRecord, "(run_id, workflow_hash, status, node_count)"),
        (q.ExecutionQuery, "()"),
        (q.InMemoryExecutionStore, "()"),
        (q.DeadLetterEntry, "(run_id, workflow_hash, error)"),
        (q.InMemoryDlq, "(capacity=1000)"),
        (q.ResourceRegistry, "(max_entries=None)"),
    ],
)
def test_text_signatures(cls, signature):
    assert cls.__text_signature__ == signature


@pytest.mark.parametrize(
    "method,signature",
    [
        (q.InMemoryCheckpointStore.gc, "($self, max_age_secs)"),
        (q.InMemoryCheckpointStore.list_incomplete, "($self)"),
        (q.InMemoryExecutionStore.list_recent, "($self, limit)"),
        (q.InMemoryDlq.remove, "($self, id)"),
        (q.ResourceRegistry.shutdown_all, "($self)"),
    ],
)
def test_method_signatures(method, signature):
    assert method.__text_signature__ == signature


@pytest.mark.parametrize("name", CLASSES)
def test_doc_examples_run(name):
    doc = getattr(q, name).__doc__
    example = doc.split("```python\n", 1)[1].split("```", 1)[0]
    exec(example, dict(vars(q)))
