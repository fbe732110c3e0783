"""InMemoryExecutionStore: records, reads, search filters and the 10,000 bound."""
import threading

import pytest

from quorvel import _quorvel as q

CAPACITY = 10_000


def rec(run_id, status="running", hash_="h", nodes=1):
    return q.ExecutionRecord(run_id, hash_, status, nodes)


def everything(store):
    return store.list_recent(2 * CAPACITY)


def test_get_and_delete():
    s = q.InMemoryExecutionStore()
    assert s.get("nope") is None and s.delete("nope") is False
    s.record(rec("r1", nodes=4))
    got = s.get("r1")
    assert (got.run_id, got.status, got.node_count) == ("r1", "Running", 4)
    assert s.get(run_id="r1") is not got
    assert s.delete("r1") is True and s.delete("r1") is False
    assert s.get("r1") is None and everything(s) == []


def test_recording_a_run_id_again_replaces_its_record():
    s = q.InMemoryExecutionStore()
    s.record(rec("r1", "running", nodes=1))
    s.record(record=rec("r1", "completed", nodes=9))
    got = s.get("r1")
    assert (got.status, got.node_count) == ("Completed", 9)
    assert [r.run_id for r in everything(s)] == ["r1"]


def test_stored_record_is_a_copy():
    s = q.InMemoryExecutionStore()
    r = rec("r1")
    s.record(r)
    got = s.get("r1")
    assert got is not r
    assert (got.started_at, got.metadata, got.error) == (r.started_at, {}, None)


def test_limits():
    s = q.InMemoryExecutionStore()
    for i in range(150):
        s.record(rec(f"r{i}"))
    assert s.list_recent(0) == []
    assert len(s.list_recent(7)) == 7
    assert len(s.search(q.ExecutionQuery())) == 100
    assert s.search(q.ExecutionQuery().with_limit(0)) == []
    assert len(s.search(q.ExecutionQuery().with_limit(1000))) == 150


def test_list_recent_is_newest_first():
    s = q.InMemoryExecutionStore()
    for i in range(5):
        s.record(rec(f"r{i}"))
    out = everything(s)
    starts = [r.started_at for r in out]
    assert starts == sorted(starts, reverse=True)
    assert len({r.run_id for r in out}) == 5


@pytest.mark.parametrize(
    "build,kept",
    [
        (lambda q0, t: q0, {"a", "b", "c"}),
        (lambda q0, t: q0.with_status("Failed"), {"b"}),
        (lambda q0, t: q0.with_status("failed"), {"b"}),
        (lambda q0, t: q0.with_status("cancelled"), set()),
        (lambda q0, t: q0.with_workflow_hash("h2"), {"c"}),
        (lambda q0, t: q0.with_workflow_hash("h"), {"a", "b"}),
        # since keeps an equal start, until drops it; equal bounds keep nothing.
        (lambda q0, t: q0.with_since(t), {"a", "b", "c"}),
        (lambda q0, t: q0.with_until(t), set()),
        (lambda q0, t: q0.with_since(t).with_until(t), set()),
        # A prefix is smaller than every text it begins.
        (lambda q0, t: q0.with_since("2024"), {"a", "b", "c"}),
        (lambda q0, t: q0.with_until("2024"), set()),
        (lambda q0, t: q0.with_since("9999"), set()),
        (lambda q0, t: q0.with_until("9999"), {"a", "b", "c"}),
        (lambda q0, t: q0.with_status("running").with_until("9999").with_workflow_hash("h"), {"a"}),
    ],
)
def test_search_filters(build, kept):
    # The three records must share one start second, the text the bounds use;
    # a second boundary between them only means building them again.
    for _ in range(5):
        s = q.InMemoryExecutionStore()
        for r in (rec("a", "running"), rec("b", "failed"), rec("c", "completed", hash_="h2")):
            s.record(r)
        starts = {r.started_at for r in everything(s)}
        if len(starts) == 1:
            break
    (t,) = starts
    found = s.search(build(q.ExecutionQuery(), t))
    assert {r.run_id for r in found} == kept


def test_the_store_keeps_at_most_ten_thousand_records():
    s = q.InMemoryExecutionStore()
    for i in range(CAPACITY):
        s.record(rec(f"r{i}"))
    before = everything(s)
    assert len(before) == CAPACITY

    s.record(rec("new"))
    after = everything(s)
    assert len(after) == CAPACITY
    ids_after = {r.run_id for r in after}
    gone = {r.run_id: r for r in before if r.run_id not in ids_after}
    assert "new" in ids_after and len(gone) == 1
    (evicted,) = gone.values()
    assert evicted.started_at == min(r.started_at for r in before)

    # Replacing a stored run evicts nothing.
    s.record(rec("new", "completed"))
    assert {r.run_id for r in everything(s)} == ids_after
    assert s.get("new").status == "Completed"


def test_repr_is_fixed():
    s = q.InMemoryExecutionStore()
    assert repr(s) == "InMemoryExecutionStore()"
    s.record(rec("r"))
    assert repr(s) == "InMemoryExecutionStore()"


@pytest.mark.parametrize(
    "call,exc,param,text",
    [
        (lambda s: s.record("x"), TypeError, "record", "'str' object is not an instance of 'ExecutionRecord'"),
        (lambda s: s.record(q.ExecutionQuery()), TypeError, "record",
         "'ExecutionQuery' object is not an instance of 'ExecutionRecord'"),
        (lambda s: s.search(None), TypeError, "query", "'None' is not an instance of 'ExecutionQuery'"),
        (lambda s: s.get(1), TypeError, "run_id", None),
        (lambda s: s.delete(b"r"), TypeError, "run_id", None),
        (lambda s: s.list_recent(-1), OverflowError, "limit", None),
        (lambda s: s.list_recent(1.0), TypeError, "limit", None),
    ],
)
def test_argument_errors(call, exc, param, text):
    s = q.InMemoryExecutionStore()
    with pytest.raises(exc) as e:
        call(s)
    assert e.value.__notes__ == [f"while processing '{param}'"]
    if text is not None:
        assert str(e.value) == text


def test_signature_errors():
    with pytest.raises(TypeError, match=r"^InMemoryExecutionStore.__new__\(\) takes 0 positional arguments"):
        q.InMemoryExecutionStore(10)
    with pytest.raises(TypeError, match=r"^InMemoryExecutionStore.get\(\) missing 1 required positional argument"):
        q.InMemoryExecutionStore().get()


def test_concurrent_use_from_threads():
    s = q.InMemoryExecutionStore()
    errors = []

    def work(t):
        try:
            for i in range(300):
                s.record(rec(f"t{t}-{i}"))
                assert s.get(f"t{t}-{i}") is not None
                if i % 3 == 0:
                    assert s.delete(f"t{t}-{i}")
                s.search(q.ExecutionQuery().with_limit(5))
        except BaseException as exc:  # noqa: BLE001 - reported below
            errors.append(exc)

    threads = [threading.Thread(target=work, args=(t,)) for t in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert not any(t.is_alive() for t in threads)
    assert errors == []
    assert len(everything(s)) == 8 * 200
