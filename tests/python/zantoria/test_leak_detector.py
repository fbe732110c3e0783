import gc
import re
import threading

import pytest
from thread_support import run_threads

from quorvel import _quorvel as q


def test_ids_count_from_one_and_checkin_forgets():
    d = q.LeakDetector(30)
    assert d.checkout("my_query") == 1
    assert d.checkout("my_query") == 2
    assert d.checkin(1) is None
    assert d.active_count() == 1
    assert d.check_leaks() == []
    # Unknown and already checked-in ids change nothing; ids are not reused.
    assert d.checkin(1) is None
    assert d.checkin(99) is None
    assert d.active_count() == 1
    assert d.checkout("again") == 3


def test_zero_threshold_lists_every_open_checkout():
    d = q.LeakDetector(0)
    ids = {d.checkout(f"site {i}") for i in range(5)}
    d.checkin(3)
    leaks = d.check_leaks()
    assert {r.id for r in leaks} == ids - {3}
    for r in leaks:
        assert r.location == f"site {r.id - 1}"
        assert r.age_secs >= 0.0
        assert isinstance(r.age_secs, float)


def test_threshold_separates_fresh_from_held():
    d = q.LeakDetector(0.2)
    d.checkout("old")
    import time
    time.sleep(0.3)
    d.checkout("new")
    leaks = d.check_leaks()
    assert [r.location for r in leaks] == ["old"]
    assert leaks[0].age_secs >= 0.2


def test_leak_record_repr_shows_the_location_unescaped_and_three_decimals():
    d = q.LeakDetector(0)
    d.checkout('say "hi"\\now')
    (r,) = d.check_leaks()
    assert re.fullmatch(r'LeakRecord\(id=1, location="say "hi"\\now", age_secs=\d+\.\d{3}\)', repr(r)), repr(r)
    with pytest.raises(TypeError):
        q.LeakRecord()
    with pytest.raises(AttributeError):
        r.id = 5


@pytest.mark.parametrize("value, shown", [
    (-1.0, "-1"), (-1, "-1"), (float("nan"), "NaN"), (float("inf"), "inf"), (float("-inf"), "-inf"),
    (2.0 ** 64, "18446744073709552000"), (-0.5, "-0.5"),
])
def test_unusable_thresholds_are_refused(value, shown):
    with pytest.raises(ValueError) as e:
        q.LeakDetector(value)
    assert str(e.value) == f"threshold_secs must be a finite, non-negative duration value (got {shown})"


class Seconds:
    def __float__(self):
        return 0.0


@pytest.mark.parametrize("value", [0, 0.0, -0.0, 1e-12, Seconds(), 2.0 ** 63, True])
def test_zero_tiny_huge_and_float_like_thresholds_are_accepted(value):
    d = q.LeakDetector(value)
    d.checkout("x")
    assert d.active_count() == 1


def test_argument_errors_name_their_parameter():
    with pytest.raises(TypeError) as e:
        q.LeakDetector("30")
    assert e.value.__notes__ == ["while processing 'threshold_secs'"]
    d = q.LeakDetector(1)
    with pytest.raises(TypeError) as e:
        d.checkout(5)
    assert e.value.__notes__ == ["while processing 'location'"]
    with pytest.raises(OverflowError):
        d.checkin(-1)
    with pytest.raises(OverflowError):
        d.checkin(2 ** 64)
    with pytest.raises(TypeError) as e:
        d.checkin("1")
    assert e.value.__notes__ == ["while processing 'id'"]
    assert d.active_count() == 0


def test_guard_with_block_checks_in_and_lets_the_exception_through():
    d = q.LeakDetector(0)
    d.checkout("outside")
    with pytest.raises(KeyError):
        with q.CheckoutGuard(d, "inside") as g:
            assert isinstance(g, q.CheckoutGuard)
            assert d.active_count() == 2
            assert [r.location for r in d.check_leaks()].count("inside") == 1
            raise KeyError("boom")
    assert d.active_count() == 1
    assert [r.location for r in d.check_leaks()] == ["outside"]


def test_guard_exit_returns_false_and_checks_in_once():
    d = q.LeakDetector(0)
    g = q.CheckoutGuard(d, "g")
    assert g.__exit__(None, None, None) is False
    assert d.active_count() == 0
    d.checkout("later")
    assert g.__exit__() is False
    del g
    gc.collect()
    assert d.active_count() == 1


def test_guard_never_entered_checks_in_when_collected():
    d = q.LeakDetector(0)
    g = q.CheckoutGuard(d, "loose")
    assert d.active_count() == 1
    del g
    assert d.active_count() == 0
    # A cycle-held guard is checked in by the collector.
    holder = [q.CheckoutGuard(d, "cycle")]
    holder.append(holder)
    del holder
    gc.collect()
    assert d.active_count() == 0


def test_guard_keeps_the_table_after_its_detector_goes():
    d = q.LeakDetector(0)
    g = q.CheckoutGuard(d, "survivor")
    del d
    gc.collect()
    with g:
        pass


def test_guard_argument_errors():
    with pytest.raises(TypeError) as e:
        q.CheckoutGuard("d", "x")
    assert e.value.__notes__ == ["while processing 'detector'"]
    d = q.LeakDetector(0)
    with pytest.raises(TypeError) as e:
        q.CheckoutGuard(d, b"x")
    assert e.value.__notes__ == ["while processing 'location'"]
    assert d.active_count() == 0


def test_sixteen_threads_check_out_and_in_with_unique_ids():
    d = q.LeakDetector(30)
    per_thread = 10_000
    start = threading.Barrier(16)

    def work(_):
        start.wait()
        ids = []
        for _ in range(per_thread):
            i = d.checkout("t")
            ids.append(i)
            d.checkin(i)
        return ids

    seen = run_threads(work, 16)
    every = [i for ids in seen for i in ids]
    assert len(set(every)) == 16 * per_thread
    assert set(every) == set(range(1, 16 * per_thread + 1))
    assert d.active_count() == 0
