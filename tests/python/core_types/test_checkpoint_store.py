"""InMemoryCheckpointStore."""
import threading
import time
from datetime import datetime, timezone

import pytest

from quorvel import _quorvel as q


def utc_now_text():
    return datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def early_in_a_second():
    """Waits until at least half a second of the current second remains."""
    while time.time() % 1.0 > 0.5:
        time.sleep(0.05)


def fields(cp):
    return (cp.checkpoint_id, cp.run_id, cp.workflow_hash, cp.current_level, cp.version, cp.created_at,
            cp.pending_node_ids, cp.completed_nodes)


def test_save_and_load():
    s = q.InMemoryCheckpointStore()
    cp = q.WorkflowCheckpoint("run-1", "hash-1")
    assert s.save(cp) == cp.checkpoint_id
    a, b = s.load(cp.checkpoint_id), s.load(checkpoint_id=cp.checkpoint_id)
    assert fields(a) == fields(cp) and fields(b) == fields(cp)
    assert a is not b and a is not cp
    assert fields(s.load_latest("run-1")) == fields(cp)


def test_missing_records():
    s = q.InMemoryCheckpointStore()
    assert s.load("nope") is None and s.load_latest("nope") is None
    assert s.list_incomplete() == [] and s.gc(0) == 0
    assert s.delete("nope") is None


def test_saving_twice_keeps_one_record():
    s = q.InMemoryCheckpointStore()
    cp = q.WorkflowCheckpoint("r", "h")
    s.save(cp)
    s.save(checkpoint=cp)
    assert s.delete(cp.checkpoint_id) is None
    assert s.load(cp.checkpoint_id) is None and s.load_latest("r") is None


def test_delete_touches_only_its_record():
    s = q.InMemoryCheckpointStore()
    keep, drop = q.WorkflowCheckpoint("r", "h"), q.WorkflowCheckpoint("r", "h")
    s.save(keep)
    s.save(drop)
    s.delete(drop.checkpoint_id)
    s.delete("never-saved")
    assert s.load(drop.checkpoint_id) is None
    assert fields(s.load(keep.checkpoint_id)) == fields(keep)
    assert fields(s.load_latest("r")) == fields(keep)


def test_load_latest_picks_a_record_of_its_run():
    s = q.InMemoryCheckpointStore()
    mine = [q.WorkflowCheckpoint("mine", "h") for _ in range(3)]
    for cp in mine + [q.WorkflowCheckpoint("other", "h")]:
        s.save(cp)
    latest = s.load_latest("mine")
    assert latest.run_id == "mine"
    assert latest.checkpoint_id in {cp.checkpoint_id for cp in mine}
    assert latest.created_at == max(cp.created_at for cp in mine)


def test_constructed_checkpoints_are_never_incomplete():
    s = q.InMemoryCheckpointStore()
    for i in range(5):
        s.save(q.WorkflowCheckpoint(f"r{i}", "h"))
    assert s.list_incomplete() == []


def test_gc_keeps_records_of_the_current_second():
    early_in_a_second()
    s = q.InMemoryCheckpointStore()
    cp = q.WorkflowCheckpoint("r", "h")
    s.save(cp)
    assert cp.created_at == utc_now_text()
    assert s.gc(0) == 0
    assert s.load(cp.checkpoint_id) is not None


@pytest.mark.parametrize("age", [60, 10**10, 2**64 - 1, True])
def test_gc_with_a_long_age_removes_nothing(age):
    s = q.InMemoryCheckpointStore()
    cp = q.WorkflowCheckpoint("r", "h")
    s.save(cp)
    assert s.gc(age) == 0
    assert s.load(cp.checkpoint_id) is not None


def test_gc_removes_records_of_earlier_seconds():
    s = q.InMemoryCheckpointStore()
    old = q.WorkflowCheckpoint("r", "h")
    s.save(old)
    while utc_now_text() == old.created_at:
        time.sleep(0.05)
    fresh = q.WorkflowCheckpoint("r", "h")
    s.save(fresh)
    removed = s.gc(max_age_secs=0)
    still_current = fresh.created_at == utc_now_text()
    fresh_kept = s.load(fresh.checkpoint_id) is not None
    assert s.load(old.checkpoint_id) is None
    # The fresh one may have aged past its second meanwhile, and is gone only then.
    assert removed == (1 if fresh_kept else 2)
    assert fresh_kept or not still_current


@pytest.mark.parametrize(
    "call,exc,param",
    [
        (lambda s: s.gc(-1), OverflowError, "max_age_secs"),
        (lambda s: s.gc(2**64), OverflowError, "max_age_secs"),
        (lambda s: s.gc(1.5), TypeError, "max_age_secs"),
        (lambda s: s.save("cp"), TypeError, "checkpoint"),
        (lambda s: s.save(None), TypeError, "checkpoint"),
        (lambda s: s.load(1), TypeError, "checkpoint_id"),
        (lambda s: s.load_latest(None), TypeError, "run_id"),
        (lambda s: s.delete(3), TypeError, "checkpoint_id"),
    ],
)
def test_argument_errors(call, exc, param):
    with pytest.raises(exc) as e:
        call(q.InMemoryCheckpointStore())
    assert e.value.__notes__ == [f"while processing '{param}'"]


def test_signature_errors():
    s = q.InMemoryCheckpointStore()
    with pytest.raises(TypeError, match=r"^InMemoryCheckpointStore.list_incomplete\(\) takes 0 positional"):
        s.list_incomplete(1)
    with pytest.raises(TypeError, match=r"^InMemoryCheckpointStore.__new__\(\) takes 0 positional"):
        q.InMemoryCheckpointStore(1)
    with pytest.raises(TypeError, match=r"'str' object is not an instance of 'WorkflowCheckpoint'"):
        s.save("x")


def test_stores_are_independent_and_repr_is_fixed():
    a, b = q.InMemoryCheckpointStore(), q.InMemoryCheckpointStore()
    cp = q.WorkflowCheckpoint("r", "h")
    a.save(cp)
    assert b.load(cp.checkpoint_id) is None and b.load_latest("r") is None
    assert repr(a) == repr(b) == "InMemoryCheckpointStore()"


def test_concurrent_calls_on_one_store():
    s = q.InMemoryCheckpointStore()
    saved, errors = [], []

    def work():
        try:
            for _ in range(200):
                cp = q.WorkflowCheckpoint("shared", "h")
                s.save(cp)
                saved.append(cp.checkpoint_id)
                assert s.load(cp.checkpoint_id) is not None
                s.load_latest("shared")
                s.list_incomplete()
        except BaseException as exc:  # noqa: BLE001 - reported below
            errors.append(exc)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert errors == [] and len(saved) == 1600
    assert all(s.load(i) is not None for i in saved)
