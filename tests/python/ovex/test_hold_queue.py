"""OvexHoldQueue from Python: a queue made here is empty and stays so, its
views work from any thread, and two queues share nothing. (Holds placed
into the core queue are read back in tests/cpp/bindings/.)"""
import asyncio
import threading

import pytest

from quorvel import _quorvel as q


def test_new_queue_is_empty():
    queue = q.OvexHoldQueue()
    assert queue.pending_count() == 0
    assert queue.pending_holds() == []
    assert repr(queue) == "OvexHoldQueue(pending=0)"
    assert queue.pending_holds() is not queue.pending_holds()
    other = q.OvexHoldQueue()
    assert other.pending_count() == 0 and other.pending_holds() == []
    assert q.OvexHoldQueue.__text_signature__ == "()"
    assert q.OvexHoldQueue.__doc__.startswith("In-memory queue for pending human approvals.")


@pytest.mark.parametrize("args, kwargs", [((1,), {}), ((), {"x": 1}), ((None,), {})])
def test_constructor_takes_no_arguments(args, kwargs):
    with pytest.raises(TypeError):
        q.OvexHoldQueue(*args, **kwargs)


def test_methods_take_no_arguments():
    queue = q.OvexHoldQueue()
    for name in ("pending_count", "pending_holds"):
        with pytest.raises(TypeError):
            getattr(queue, name)(1)


def test_views_from_threads_and_from_inside_an_event_loop():
    queue = q.OvexHoldQueue()
    counts, errors = [], []

    def body():
        try:
            for _ in range(50):
                counts.append(queue.pending_count())
                assert queue.pending_holds() == []
        except BaseException as e:  # noqa: BLE001 - collected for the assertion
            errors.append(e)

    threads = [threading.Thread(target=body) for _ in range(8)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert errors == [] and counts == [0] * 400

    async def inside():
        return queue.pending_count(), repr(queue)

    assert asyncio.run(inside()) == (0, "OvexHoldQueue(pending=0)")
