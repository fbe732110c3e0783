"""ExecutionStatus, ExecutionRecord and ExecutionQuery."""
import re

import pytest

from quorvel import _quorvel as q

ACCEPTED = [
    ("running", "Running"),
    ("Running", "Running"),
    ("completed", "Completed"),
    ("Completed", "Completed"),
    ("failed", "Failed"),
    ("Failed", "Failed"),
    ("cancelled", "Cancelled"),
    ("Cancelled", "Cancelled"),
]

# Refused words and how they show in messages.
REFUSED = [
    ("RUNNING", '"RUNNING"'),
    ("canceled", '"canceled"'),
    ("", '""'),
    (" running", '" running"'),
    ("running\n", '"running\\n"'),
    ("rUnning", '"rUnning"'),
    ('say "done"', '"say \\"done\\""'),
    ("e\u0301", '"e\\u{301}"'),
]


@pytest.mark.parametrize("word,name", ACCEPTED)
def test_status_words_show_their_capitalised_name(word, name):
    s = q.ExecutionStatus(word)
    assert s.kind == name and str(s) == name
    assert repr(s) == f'ExecutionStatus("{name}")'
    assert q.ExecutionStatus(kind=word) == s
    assert q.ExecutionRecord("r", "h", word, 1).status == name
    assert q.ExecutionQuery().with_status(word) is not None


@pytest.mark.parametrize("word,quoted", REFUSED)
def test_refused_status_words(word, quoted):
    with pytest.raises(ValueError) as e:
        q.ExecutionStatus(word)
    assert str(e.value) == (
        "execution status must be 'running', 'completed', 'failed', or 'cancelled', got " + quoted
    )
    with pytest.raises(ValueError) as e:
        q.ExecutionRecord("r", "h", word, 1)
    assert str(e.value) == "invalid status: " + quoted
    with pytest.raises(ValueError) as e:
        q.ExecutionQuery().with_status(word)
    assert str(e.value) == "invalid status: " + quoted


def test_status_equality_without_order_or_hash():
    a, b, c = q.ExecutionStatus("running"), q.ExecutionStatus("Running"), q.ExecutionStatus("failed")
    assert a == b and not (a != b)
    assert a != c and not (a == c)
    assert not (a == "running") and a != "Running"
    for op in (lambda: a < b, lambda: a >= c):
        with pytest.raises(TypeError):
            op()
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(AttributeError):
        a.kind = "Failed"


def test_status_argument_errors():
    with pytest.raises(TypeError) as e:
        q.ExecutionStatus(1)
    assert e.value.__notes__ == ["while processing 'kind'"]
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'kind'"):
        q.ExecutionStatus()


def test_new_record():
    r = q.ExecutionRecord("run-1", "hash", "completed", 3)
    assert (r.run_id, r.workflow_hash, r.status, r.node_count) == ("run-1", "hash", "Completed", 3)
    assert len(r.started_at) == 20 and re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", r.started_at)
    assert (r.completed_at, r.duration_us, r.error) == (None, None, None)
    assert r.metadata == {}
    assert repr(r) == 'ExecutionRecord(run_id="run-1", status="Completed", nodes=3)'


def test_record_keyword_arguments_and_full_count_range():
    big = 2**64 - 1
    r = q.ExecutionRecord(node_count=big, status="Failed", workflow_hash="h", run_id="r")
    assert r.node_count == big
    assert repr(r) == f'ExecutionRecord(run_id="r", status="Failed", nodes={big})'


def test_record_repr_quotes_the_run_id():
    r = q.ExecutionRecord('a"b\\c\td', "h", "running", 0)
    assert repr(r) == 'ExecutionRecord(run_id="a\\"b\\\\c\\td", status="Running", nodes=0)'
    assert r.run_id == 'a"b\\c\td'


def test_record_reads_are_fresh_objects_and_read_only():
    r = q.ExecutionRecord("r", "h", "running", 1)
    m = r.metadata
    m["k"] = "v"
    assert r.metadata == {} and r.metadata is not m
    for name in ["run_id", "status", "started_at", "metadata", "node_count", "error"]:
        with pytest.raises(AttributeError):
            setattr(r, name, None)


@pytest.mark.parametrize(
    "args,exc,param",
    [
        ((1, "h", "running", 1), TypeError, "run_id"),
        (("r", None, "running", 1), TypeError, "workflow_hash"),
        (("r", "h", 5, 1), TypeError, "status"),
        (("r", "h", "running", 1.5), TypeError, "node_count"),
        (("r", "h", "running", -1), OverflowError, "node_count"),
        (("r", "h", "running", 2**64), OverflowError, "node_count"),
        # The count converts before the status word is judged.
        (("r", "h", "done", -1), OverflowError, "node_count"),
    ],
)
def test_record_argument_errors(args, exc, param):
    with pytest.raises(exc) as e:
        q.ExecutionRecord(*args)
    assert e.value.__notes__ == [f"while processing '{param}'"]


def test_query_builders_copy_and_accumulate():
    base = q.ExecutionQuery()
    assert repr(base) == "ExecutionQuery(limit=100)"
    five = base.with_limit(5)
    assert repr(five) == "ExecutionQuery(limit=5)" and repr(base) == "ExecutionQuery(limit=100)"
    chained = base.with_status("failed").with_since("yesterday").with_until("").with_workflow_hash(hash="x")
    assert repr(chained.with_limit(limit=0)) == "ExecutionQuery(limit=0)"
    assert repr(five.with_limit(7).with_limit(2**64 - 1)) == f"ExecutionQuery(limit={2**64 - 1})"
    assert chained is not base and five is not base


@pytest.mark.parametrize(
    "call,exc,param",
    [
        (lambda b: b.with_limit(-1), OverflowError, "limit"),
        (lambda b: b.with_limit("5"), TypeError, "limit"),
        (lambda b: b.with_since(1), TypeError, "since"),
        (lambda b: b.with_until(None), TypeError, "until"),
        (lambda b: b.with_workflow_hash(b""), TypeError, "hash"),
        (lambda b: b.with_status(0), TypeError, "status"),
    ],
)
def test_query_argument_errors(call, exc, param):
    base = q.ExecutionQuery()
    with pytest.raises(exc) as e:
        call(base)
    assert e.value.__notes__ == [f"while processing '{param}'"]
    assert repr(base) == "ExecutionQuery(limit=100)"


def test_query_signatures():
    with pytest.raises(TypeError, match=r"ExecutionQuery.__new__\(\) takes 0 positional arguments but 1 was given"):
        q.ExecutionQuery(5)
    with pytest.raises(TypeError, match=r"^ExecutionQuery.with_status\(\) got an unexpected keyword argument 'state'$"):
        q.ExecutionQuery().with_status(state="failed")
    assert q.ExecutionQuery.with_workflow_hash.__text_signature__ == "($self, hash)"
