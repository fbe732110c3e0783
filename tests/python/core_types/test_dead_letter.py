"""DeadLetterEntry; the queues are in tests/python/stores/."""
import re

import pytest

from quorvel import _quorvel as q


def test_new_entry():
    e = q.DeadLetterEntry("run-123", "abc123", "node 'transform' failed")
    assert (e.id, e.run_id, e.workflow_hash, e.error, e.retry_count) == (
        "", "run-123", "abc123", "node 'transform' failed", 0)
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", e.failed_at)
    assert repr(e) == 'DeadLetterEntry(run_id="run-123", error="node \'transform\' failed", retries=0)'
    for name in ["id", "run_id", "error", "failed_at", "retry_count"]:
        with pytest.raises(AttributeError):
            setattr(e, name, "x")


@pytest.mark.parametrize(
    "run_id,error,shown",
    [
        ("r", "line\nbreak", 'DeadLetterEntry(run_id="r", error="line\\nbreak", retries=0)'),
        ('q"uote', "back\\slash", 'DeadLetterEntry(run_id="q\\"uote", error="back\\\\slash", retries=0)'),
        ("tab\t", "nul\0", 'DeadLetterEntry(run_id="tab\\t", error="nul\\0", retries=0)'),
        ("e\u0301", "\u200b", 'DeadLetterEntry(run_id="e\\u{301}", error="\\u{200b}", retries=0)'),
        ("ünï", "a b", 'DeadLetterEntry(run_id="ünï", error="a b", retries=0)'),
    ],
)
def test_entry_repr_quotes_texts(run_id, error, shown):
    assert repr(q.DeadLetterEntry(run_id, "h", error)) == shown


@pytest.mark.parametrize(
    "args,param",
    [((1, "h", "e"), "run_id"), (("r", None, "e"), "workflow_hash"), (("r", "h", b"e"), "error")],
)
def test_entry_argument_errors(args, param):
    with pytest.raises(TypeError) as e:
        q.DeadLetterEntry(*args)
    assert e.value.__notes__ == [f"while processing '{param}'"]
