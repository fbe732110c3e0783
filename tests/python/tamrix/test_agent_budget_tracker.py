"""BudgetTracker and BudgetSnapshot: construction and argument errors, the
reserve-then-record arithmetic, the one-shot threshold callback (its
checks, its adapter, calls back into the tracker) and many threads."""
import math
import threading

import pytest

from log_support import events_of, run_logged
from quorvel import _quorvel as q

U64 = 2**64 - 1
TARGET = "quorvel_python::tamrix::budget"


def test_construction_and_repr():
    assert repr(q.BudgetTracker(0)) == "BudgetTracker(allocated=0, reserved=0, committed=0, remaining=0)"
    t = q.BudgetTracker(allocated_microdollars=U64)
    assert (t.allocated_microdollars, t.reserved_microdollars, t.committed_microdollars) == (U64, 0, 0)
    assert str(t) == repr(t) == f"BudgetTracker(allocated={U64}, reserved=0, committed=0, remaining={U64})"


@pytest.mark.parametrize("value, error", [(2**64, OverflowError), (-1, OverflowError), (1.5, TypeError),
                                          ("10", TypeError), (None, TypeError)])
def test_allocation_argument_errors(value, error):
    with pytest.raises(error) as e:
        q.BudgetTracker(value)
    assert "allocated_microdollars" in str(e.value) + "".join(getattr(e.value, "__notes__", []))


def test_missing_arguments():
    with pytest.raises(TypeError):
        q.BudgetTracker()
    with pytest.raises(TypeError) as e:
        q.BudgetSnapshot(1, 2)
    assert "committed" in str(e.value)


def test_reserve_record_arithmetic():
    t = q.BudgetTracker(10_000_000)
    t.reserve(3_000_000)
    t.record(3_000_000, 2_000_000)
    assert (t.remaining_microdollars(), t.committed_microdollars, t.reserved_microdollars) == (8_000_000, 2_000_000, 0)

    t = q.BudgetTracker(10)
    t.reserve(10)
    with pytest.raises(RuntimeError) as e:
        t.reserve(1)
    assert str(e.value) == ("budget exceeded: cannot reserve 1 microdollars (allocated=10, reserved=10, committed=0, "
                            "remaining=0)")
    assert t.try_reserve(1) is False and t.reserved_microdollars == 10

    t = q.BudgetTracker(2_000_000)
    t.reserve(1_000_000)
    t.record(1_000_000, 5_000_000)
    assert (t.committed_microdollars, t.remaining_microdollars()) == (5_000_000, 0)
    assert repr(t) == "BudgetTracker(allocated=2000000, reserved=0, committed=5000000, remaining=0)"
    assert t.try_reserve(0) is False
    with pytest.raises(RuntimeError):
        t.reserve(0)


def test_saturating_and_floored_edges():
    t = q.BudgetTracker(0)
    t.reserve(0)
    t = q.BudgetTracker(100)
    assert t.try_reserve(40) is True
    t.record(1000, 0)
    assert t.reserved_microdollars == 0
    t.record(0, U64)
    t.record(0, 5)
    assert t.committed_microdollars == U64
    t = q.BudgetTracker(U64)
    t.reserve(U64)
    assert t.try_reserve(1) is False


@pytest.mark.parametrize("call, param, error", [
    (lambda t: t.reserve(-1), "microdollars", OverflowError),
    (lambda t: t.try_reserve("1"), "microdollars", TypeError),
    (lambda t: t.record(1, 2**64), "actual_microdollars", OverflowError),
    (lambda t: t.record(None, 1), "reserved_microdollars", TypeError),
    (lambda t: t.set_threshold_callback("x", print), "threshold_pct", TypeError),
    (lambda t: q.BudgetTracker.from_snapshot(t), "snapshot", TypeError),
])
def test_method_argument_errors(call, param, error):
    t = q.BudgetTracker(10)
    with pytest.raises(error) as e:
        call(t)
    assert param in str(e.value) + "".join(getattr(e.value, "__notes__", []))
    assert (t.reserved_microdollars, t.committed_microdollars) == (0, 0)


def test_snapshots():
    s = q.BudgetSnapshot(10_000_000, 3_000_000, 0)
    assert repr(s) == "BudgetSnapshot(allocated=10000000, reserved=3000000, committed=0)"
    odd = q.BudgetSnapshot(allocated=1, reserved=5, committed=7)
    assert (odd.allocated, odd.reserved, odd.committed) == (1, 5, 7)
    restored = q.BudgetTracker.from_snapshot(q.BudgetSnapshot(10, 4, 3))
    assert restored.remaining_microdollars() == 3 and restored.reserved_microdollars == 4
    t = q.BudgetTracker(10)
    t.reserve(4)
    snap = t.snapshot()
    t.reserve(1)
    assert (snap.allocated, snap.reserved, snap.committed) == (10, 4, 0)
    assert snap != t.snapshot()
    for obj, attr in [(s, "allocated"), (s, "reserved"), (s, "committed"), (t, "allocated_microdollars"),
                      (t, "reserved_microdollars"), (t, "committed_microdollars")]:
        with pytest.raises(AttributeError):
            setattr(obj, attr, 1)


def test_threshold_fires_once():
    seen = []
    t = q.BudgetTracker(10_000_000)
    t.set_threshold_callback(0.8, seen.append)
    t.reserve(7_000_000)
    assert seen == []
    t.reserve(1_000_000)
    assert [repr(s) for s in seen] == ["BudgetSnapshot(allocated=10000000, reserved=8000000, committed=0)"]
    t.record(8_000_000, 0)
    t.reserve(9_000_000)
    t.record(9_000_000, 9_500_000)
    assert len(seen) == 1


def test_threshold_of_one_fires_at_the_whole_envelope():
    seen = []
    t = q.BudgetTracker(10)
    t.set_threshold_callback(1.0, seen.append)
    t.reserve(9)
    assert seen == []
    t.record(0, 1)
    assert [(s.reserved, s.committed) for s in seen] == [(9, 1)]


@pytest.mark.parametrize("pct, shown", [(0.0, "0"), (-0.0, "-0"), (-0.5, "-0.5"), (1.01, "1.01"), (2.0, "2"),
                                        (math.nan, "NaN"), (math.inf, "inf"), (-math.inf, "-inf"),
                                        (-5e-324, "-0." + "0" * 323 + "5")])
def test_invalid_thresholds(pct, shown):
    t = q.BudgetTracker(10)
    with pytest.raises(ValueError) as e:
        t.set_threshold_callback(pct, print)
    assert str(e.value) == f"invalid threshold_pct {shown}: must be finite and in (0.0, 1.0]"
    t.set_threshold_callback(1e-300, print)  # still free to register


def test_a_second_registration_keeps_the_first():
    first, second = [], []
    t = q.BudgetTracker(10)
    t.set_threshold_callback(0.5, first.append)
    with pytest.raises(ValueError):
        t.set_threshold_callback(1.5, second.append)
    with pytest.raises(RuntimeError) as e:
        t.set_threshold_callback(0.1, second.append)
    assert str(e.value) == "threshold callback already registered on this BudgetTracker"
    t.reserve(5)
    assert len(first) == 1 and second == []


def test_subnormal_threshold_fires_on_the_first_microdollar():
    seen = []
    t = q.BudgetTracker(10)
    t.set_threshold_callback(5e-324, seen.append)
    t.reserve(0)
    assert seen == []
    t.reserve(1)
    assert len(seen) == 1


def test_registration_evaluates_nothing():
    seen = []
    t = q.BudgetTracker(10)
    t.reserve(9)
    t.set_threshold_callback(0.5, seen.append)
    assert seen == []
    t.try_reserve(0)
    assert len(seen) == 1


def test_no_threshold_check_without_an_allocation():
    seen = []
    t = q.BudgetTracker(0)
    t.set_threshold_callback(0.5, seen.append)
    t.reserve(0)
    t.record(0, 10)
    assert seen == []


def test_restored_tracker_has_no_callback():
    seen = []
    t = q.BudgetTracker(10)
    t.set_threshold_callback(0.5, seen.append)
    restored = q.BudgetTracker.from_snapshot(t.snapshot())
    restored.set_threshold_callback(0.5, seen.append)  # free again
    restored.reserve(6)
    t.reserve(6)
    assert len(seen) == 2


def test_callback_calls_back_into_the_tracker():
    calls = []
    t = q.BudgetTracker(100)

    def again(snapshot):
        calls.append((snapshot.reserved, t.remaining_microdollars()))
        t.reserve(10)  # crosses again: must not fire a second time
        t.record(0, 1)

    t.set_threshold_callback(0.5, again)
    t.reserve(60)
    assert calls == [(60, 40)]
    assert (t.reserved_microdollars, t.committed_microdollars) == (70, 1)


def test_raising_callback_leaves_the_reservation_and_is_logged():
    body = """
from quorvel import _quorvel as q
t = q.BudgetTracker(10)
def boom(s):
    raise KeyError("secret-value-123")
t.set_threshold_callback(0.5, boom)
t.reserve(6)
print(t.reserved_microdollars)
"""
    out, lines = run_logged(body, level="warn")
    assert out.split() == ["6"]
    events = events_of(lines, TARGET)
    assert len(events) == 1 and "budget.threshold_callback.python_raised" in events[0]
    assert "KeyError" in events[0] and "secret-value-123" not in "".join(lines)


def test_non_callable_callback_is_stored_and_its_failure_logged():
    body = """
from quorvel import _quorvel as q
t = q.BudgetTracker(10)
t.set_threshold_callback(0.5, 42)
t.reserve(6)
print(t.reserved_microdollars)
"""
    out, lines = run_logged(body, level="warn")
    assert out.split() == ["6"]
    assert ["budget.threshold_callback.python_raised" in e for e in events_of(lines, TARGET)] == [True]


def test_sixteen_threads_never_overspend_and_fire_once():
    allocated = 1_000_000
    t = q.BudgetTracker(allocated)
    fired, overs = [], []

    def on_threshold(s):
        fired.append(s)
        # Reading the tracker from inside the callback must be safe.
        if t.reserved_microdollars + t.committed_microdollars > allocated:
            overs.append("over")

    t.set_threshold_callback(0.9, on_threshold)

    def worker(seed):
        amount = 97 + seed * 13
        while True:
            if not t.try_reserve(amount):
                return
            if t.reserved_microdollars + t.committed_microdollars > allocated:
                overs.append("over")
            t.record(amount, amount - seed)

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(16)]
    for th in threads:
        th.start()
    for th in threads:
        th.join(60)
    assert not any(th.is_alive() for th in threads)
    assert overs == [] and len(fired) == 1
    assert t.reserved_microdollars == 0 and t.committed_microdollars <= allocated
