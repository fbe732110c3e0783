"""DeadLetterEntry and InMemoryDlq."""
import re
import threading

import pytest

from quorvel import _quorvel as q

UUID4 = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")


def entry(run_id="run-1", error="failed"):
    return q.DeadLetterEntry(run_id, "hash", error)


def run_ids(entries):
    return [e.run_id for e in entries]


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


def test_capacity_zero_refuses_every_push():
    dlq = q.InMemoryDlq(0)
    for _ in range(2):
        with pytest.raises(RuntimeError) as e:
            dlq.push(entry())
        assert str(e.value) == "dead letter queue is full (capacity: 0)"
    assert dlq.len() == 0 and dlq.is_empty()


def test_bounded_queue_frees_room_on_pop():
    dlq = q.InMemoryDlq(capacity=2)
    dlq.push(entry("a"))
    dlq.push(entry("b"))
    with pytest.raises(RuntimeError, match=r"^dead letter queue is full \(capacity: 2\)$"):
        dlq.push(entry("c"))
    assert run_ids(dlq.peek(10)) == ["a", "b"]
    assert dlq.pop().run_id == "a"
    dlq.push(entry("d"))
    assert [dlq.pop().run_id for _ in range(2)] == ["b", "d"]
    assert dlq.pop() is None


def test_default_capacity_is_a_thousand():
    dlq = q.InMemoryDlq()
    e = entry()
    for _ in range(1000):
        dlq.push(e)
    with pytest.raises(RuntimeError, match=r"^dead letter queue is full \(capacity: 1000\)$"):
        dlq.push(e)
    assert len(dlq) == 1000


def test_push_assigns_ids_to_copies():
    dlq = q.InMemoryDlq(10)
    e = entry()
    dlq.push(e)
    dlq.push(entry=e)
    assert e.id == ""
    first, second = dlq.peek(limit=2)
    assert UUID4.fullmatch(first.id) and UUID4.fullmatch(second.id) and first.id != second.id
    assert (first.run_id, first.failed_at) == (e.run_id, e.failed_at)
    assert dlq.remove(first.id).id == first.id
    assert dlq.remove(id=second.id).id == second.id
    assert dlq.is_empty() and dlq.remove(first.id) is None


def test_an_entry_keeps_its_id_and_failed_at_through_trips():
    dlq = q.InMemoryDlq(10)
    e = entry("a")
    dlq.push(e)
    popped = dlq.pop()
    assert popped.failed_at == e.failed_at
    # Two records share popped.id with another between them.
    dlq.push(popped)
    dlq.push(entry("b"))
    dlq.push(popped)
    ids = [x.id for x in dlq.peek(3)]
    assert ids[0] == ids[2] == popped.id != ids[1]
    removed = dlq.remove(popped.id)
    assert (removed.id, removed.failed_at) == (popped.id, e.failed_at)
    # The older one went; the other keeps its place after "b".
    assert run_ids(dlq.peek(3)) == ["b", "a"]
    assert dlq.peek(3)[1].id == popped.id


def test_remove_matches_ids_exactly():
    dlq = q.InMemoryDlq(10)
    dlq.push(entry())
    (queued,) = dlq.peek(1)
    for other in ["", queued.id.upper(), " " + queued.id, queued.id[:-1]]:
        assert dlq.remove(other) is None
    assert dlq.len() == 1


def test_peek_limits():
    dlq = q.InMemoryDlq(10)
    for r in ["a", "b", "c"]:
        dlq.push(entry(r))
    assert dlq.peek(0) == []
    assert run_ids(dlq.peek(2)) == ["a", "b"]
    assert run_ids(dlq.peek(2**64 - 1)) == ["a", "b", "c"]
    assert dlq.len() == 3


def test_empty_queue():
    dlq = q.InMemoryDlq()
    assert dlq.pop() is None and dlq.remove("x") is None
    assert dlq.is_empty() is True and dlq.len() == 0 and len(dlq) == 0
    assert not dlq
    assert repr(dlq) == "InMemoryDlq(entries=0)"
    dlq.push(entry())
    assert dlq and dlq.is_empty() is False and repr(dlq) == "InMemoryDlq(entries=1)"


@pytest.mark.parametrize(
    "call,exc,param",
    [
        (lambda: q.InMemoryDlq(None), TypeError, "capacity"),
        (lambda: q.InMemoryDlq(-1), OverflowError, "capacity"),
        (lambda: q.InMemoryDlq(2**64), OverflowError, "capacity"),
        (lambda: q.InMemoryDlq("10"), TypeError, "capacity"),
        (lambda: q.InMemoryDlq().peek(-1), OverflowError, "limit"),
        (lambda: q.InMemoryDlq().peek(None), TypeError, "limit"),
        (lambda: q.InMemoryDlq().remove(None), TypeError, "id"),
        (lambda: q.InMemoryDlq().push("entry"), TypeError, "entry"),
        (lambda: q.InMemoryDlq().push(q.ExecutionRecord("r", "h", "failed", 1)), TypeError, "entry"),
    ],
)
def test_argument_errors(call, exc, param):
    with pytest.raises(exc) as e:
        call()
    assert e.value.__notes__ == [f"while processing '{param}'"]


def test_signature_errors():
    with pytest.raises(TypeError, match=r"^InMemoryDlq.peek\(\) missing 1 required positional argument: 'limit'$"):
        q.InMemoryDlq().peek()
    with pytest.raises(TypeError, match=r"^InMemoryDlq.pop\(\) takes 0 positional arguments but 1 was given$"):
        q.InMemoryDlq().pop(1)
    with pytest.raises(TypeError, match=r"'str' object is not an instance of 'DeadLetterEntry'"):
        q.InMemoryDlq().push("x")


def test_concurrent_pushes_never_pass_the_capacity():
    dlq = q.InMemoryDlq(500)
    e = entry()
    full = []

    def work():
        for _ in range(100):
            try:
                dlq.push(e)
            except RuntimeError as exc:
                full.append(str(exc))

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert len(dlq) == 500 and len(full) == 300
    assert set(full) == {"dead letter queue is full (capacity: 500)"}
    assert len({x.id for x in dlq.peek(500)}) == 500
