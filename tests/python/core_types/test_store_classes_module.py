"""The record and in-memory store classes in the module: frame, method signatures, doc examples."""
import pytest

from quorvel import _quorvel as q

CLASSES = [
    "InMemoryCheckpointStore", "ExecutionStatus", "ExecutionRecord", "ExecutionQuery", "InMemoryExecutionStore",
    "DeadLetterEntry", "InMemoryDlq", "ResourceRegistry",
]


@pytest.mark.parametrize("name", CLASSES)
def test_frame_conventions(name):
    cls = getattr(q, name)
    assert cls.__module__ == "builtins"
    assert cls.__doc__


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
