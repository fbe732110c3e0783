"""BudgetClock, BudgetWindow and WindowSnapshot: the clock's conversions and
range, rolling and calendar windows with their rollovers, the active span,
the refusals, and a clock moved both ways while threads reserve."""
import random
import threading
from datetime import datetime, timezone

import pytest

from quorvel import _quorvel as q

def epoch_of(year, month=1, day=1, hour=0, minute=0, second=0):
    return int((datetime(year, month, day, hour, minute, second, tzinfo=timezone.utc)
                - datetime(1970, 1, 1, tzinfo=timezone.utc)).total_seconds())


def refusal(call):
    with pytest.raises(q.BudgetWindowExceeded) as e:
        call()
    return str(e.value)


# ---------------------------------------------------------------------------
# BudgetClock


def test_clock_construction_and_repr():
    cases = [((), 0), ((-1,), -1), ((10**15,), 0), ((2**63 - 1,), 0), ((-(2**63),), 0), ((1_700_000_000,), 1_700_000_000)]
    for args, now in cases:
        c = q.BudgetClock(*args)
        assert repr(c) == f"BudgetClock(now_epoch_secs={now})" and c.now_epoch_secs() == now
    assert q.BudgetClock(epoch_secs=5).now_epoch_secs() == 5


@pytest.mark.parametrize("value, error", [(None, TypeError), (1.5, TypeError), ("1", TypeError),
                                          (2**63, OverflowError), (-(2**63) - 1, OverflowError)])
def test_clock_argument_errors(value, error):
    with pytest.raises(error) as e:
        q.BudgetClock(value)
    assert "epoch_secs" in str(e.value) + "".join(getattr(e.value, "__notes__", []))


def test_clock_operations_and_the_range_end():
    c = q.BudgetClock(0)
    c.advance_secs(90)
    c.set_epoch_secs(-86_401)
    assert c.now_epoch_secs() == -86_401
    c.set_epoch_secs(10**15)
    assert c.now_epoch_secs() == 0
    # 262143-12-31T23:59:59Z and -262144-01-01T00:00:00Z are the range's ends.
    lo, first = 8_210_298_412_799, -8_334_632_851_200
    for inside, outside in [(lo, lo + 1), (first, first - 1)]:
        c.set_epoch_secs(inside)
        assert c.now_epoch_secs() == inside
        c.set_epoch_secs(outside)
        assert c.now_epoch_secs() == 0
        assert q.BudgetClock(outside).now_epoch_secs() == 0
    q.BudgetWindow.rolling(1, 1, active_from_epoch_secs=first, active_until_epoch_secs=lo)
    c.set_epoch_secs(lo - 5)
    c.advance_secs(5)
    assert c.now_epoch_secs() == lo
    for step in (1, 2**64 - 1):
        with pytest.raises(OverflowError) as e:
            c.advance_secs(step)
        assert str(e.value) == "BudgetClock.advance_secs would move the clock past the representable date range"
        assert c.now_epoch_secs() == lo
    with pytest.raises(OverflowError):
        c.advance_secs(-1)
    with pytest.raises(TypeError):
        c.advance_secs(None)


# ---------------------------------------------------------------------------
# BudgetWindow


def test_rolling_window():
    clock = q.BudgetClock(0)
    w = q.BudgetWindow.rolling(5_000_000, 3600, clock)
    assert w.cap_microdollars == 5_000_000
    w.try_reserve(5_000_000)
    assert refusal(lambda: w.try_reserve(1)) == (
        "budget window reservation denied: cannot reserve 1 microdollars (window cap=5000000, used=5000000, "
        "remaining=0)")
    clock.advance_secs(3601)
    assert w.try_reserve(5_000_000) is None
    fresh = q.BudgetWindow.rolling(5_000_000, 3600, q.BudgetClock(0))
    other = q.BudgetClock(0)
    fresh = q.BudgetWindow.rolling(5_000_000, 3600, other)
    other.advance_secs(7250)
    s = fresh.snapshot()
    assert (s.window_start_unix_micros, s.cap, s.reserved, s.committed, s.remaining) == (7_200_000_000, 5_000_000,
                                                                                        0, 0, 5_000_000)
    assert repr(s) == "WindowSnapshot(cap=5000000, reserved=0, committed=0, remaining=5000000)"


def test_used_counts_reserved_and_committed():
    w = q.BudgetWindow.rolling(10, 60, q.BudgetClock(0))
    w.try_reserve(4)
    w.record(0, 3)
    assert refusal(lambda: w.try_reserve(4)) == (
        "budget window reservation denied: cannot reserve 4 microdollars (window cap=10, used=7, remaining=3)")
    assert w.remaining_microdollars() == 3


def test_zero_duration_is_one_second():
    clock = q.BudgetClock(100)
    w = q.BudgetWindow.rolling(10, 0, clock)
    w.try_reserve(10)
    assert w.remaining_microdollars() == 0
    clock.advance_secs(1)
    assert w.remaining_microdollars() == 10
    assert w.snapshot().window_start_unix_micros == 101_000_000


def test_repr_rolls_the_window_over():
    clock = q.BudgetClock(0)
    w = q.BudgetWindow.rolling(10, 60, clock)
    w.try_reserve(3)
    w.record(3, 2)
    assert repr(w) == "BudgetWindow(cap=10, reserved=0, committed=2, remaining=8)"
    clock.advance_secs(60)
    assert repr(w) == "BudgetWindow(cap=10, reserved=0, committed=0, remaining=10)"


def test_record_after_a_rollover_commits_into_the_new_window():
    clock = q.BudgetClock(0)
    w = q.BudgetWindow.rolling(5_000_000, 3600, clock)
    w.try_reserve(1_000_000)
    clock.advance_secs(3600)
    w.record(1_000_000, 400_000)
    s = w.snapshot()
    assert (s.committed, s.reserved, s.remaining) == (400_000, 0, 4_600_000)


def test_backward_clock_rolls_nothing():
    clock = q.BudgetClock(10_000)
    w = q.BudgetWindow.rolling(10, 60, clock)
    w.try_reserve(6)
    clock.set_epoch_secs(0)
    assert w.remaining_microdollars() == 4
    assert w.snapshot().window_start_unix_micros == 10_000_000_000
    clock.set_epoch_secs(10_059)
    assert w.remaining_microdollars() == 4
    clock.set_epoch_secs(10_060)
    assert w.remaining_microdollars() == 10


@pytest.mark.parametrize("unit, created, start, rolls_at", [
    ("day", epoch_of(2026, 3, 4, 13, 37), epoch_of(2026, 3, 4), epoch_of(2026, 3, 5)),
    ("Daily", epoch_of(2026, 3, 4, 23, 59, 59), epoch_of(2026, 3, 4), epoch_of(2026, 3, 5)),
    ("Weekly", epoch_of(2026, 3, 1, 10), epoch_of(2026, 2, 23), epoch_of(2026, 3, 2)),  # a Sunday
    ("WEEK", epoch_of(2026, 3, 2), epoch_of(2026, 3, 2), epoch_of(2026, 3, 9)),  # a Monday
    ("month", epoch_of(2024, 2, 29, 12), epoch_of(2024, 2, 1), epoch_of(2024, 3, 1)),
    ("monthly", epoch_of(1969, 12, 31, 23), epoch_of(1969, 12, 1), epoch_of(1970, 1, 1)),
])
def test_calendar_windows(unit, created, start, rolls_at):
    clock = q.BudgetClock(created)
    w = q.BudgetWindow.calendar(7, unit, clock=clock)
    assert w.snapshot().window_start_unix_micros == start * 1_000_000
    w.try_reserve(7)
    clock.set_epoch_secs(rolls_at - 1)
    assert w.remaining_microdollars() == 0
    clock.set_epoch_secs(rolls_at)
    assert w.remaining_microdollars() == 7
    assert w.snapshot().window_start_unix_micros == rolls_at * 1_000_000


@pytest.mark.parametrize("unit, shown", [("fortnight", '"fortnight"'), ("Hour", '"hour"'), ("", '""'),
                                         ('d"ay\n', r'"d\"ay\n"')])
def test_unknown_calendar_unit(unit, shown):
    with pytest.raises(ValueError) as e:
        q.BudgetWindow.calendar(1, unit)
    assert str(e.value) == f'unknown calendar unit {shown}; use "day", "week", or "month"'


def test_system_clock_window():
    w = q.BudgetWindow.calendar(10_000_000, "day")
    w.try_reserve(3_000_000)
    w.record(3_000_000, 2_000_000)
    assert w.remaining_microdollars() in (8_000_000, 10_000_000)  # 10,000,000 only across midnight
    start = w.snapshot().window_start_unix_micros
    assert start % 86_400_000_000 == 0
    assert abs(start / 1e6 - datetime.now(timezone.utc).timestamp()) <= 86_400 + 5


def test_active_span():
    clock = q.BudgetClock(100)
    w = q.BudgetWindow.rolling(10, 3600, clock, active_until_epoch_secs=100)
    assert refusal(lambda: w.try_reserve(1)) == (
        "budget window reservation denied: now (100000000us) is outside the active window span (from=None, "
        "until=Some(100000000))")
    clock.set_epoch_secs(99)
    w.try_reserve(1)
    early = q.BudgetWindow.calendar(10, "day", q.BudgetClock(-5), active_from_epoch_secs=0)
    assert refusal(lambda: early.try_reserve(0)) == (
        "budget window reservation denied: now (-5000000us) is outside the active window span (from=Some(0), "
        "until=None)")
    empty = q.BudgetWindow.rolling(10, 60, q.BudgetClock(50), active_from_epoch_secs=60, active_until_epoch_secs=40)
    assert "from=Some(60000000), until=Some(40000000)" in refusal(lambda: empty.try_reserve(0))
    assert empty.remaining_microdollars() == 10


@pytest.mark.parametrize("kwargs, text", [
    ({"active_from_epoch_secs": 10**15}, "active_from_epoch_secs 1000000000000000 is out of representable UTC range"),
    ({"active_until_epoch_secs": -(10**15)},
     "active_until_epoch_secs -1000000000000000 is out of representable UTC range"),
    ({"active_from_epoch_secs": 10**15, "active_until_epoch_secs": -(10**15)},
     "active_from_epoch_secs 1000000000000000 is out of representable UTC range"),
])
def test_span_bounds_out_of_range(kwargs, text):
    for make in (lambda: q.BudgetWindow.rolling(1, 1, **kwargs), lambda: q.BudgetWindow.calendar(1, "day", **kwargs)):
        with pytest.raises(ValueError) as e:
            make()
        assert str(e.value) == text


@pytest.mark.parametrize("call, param, error", [
    (lambda: q.BudgetWindow.rolling(-1, 1), "cap_microdollars", OverflowError),
    (lambda: q.BudgetWindow.rolling(1, 1.0), "duration_secs", TypeError),
    (lambda: q.BudgetWindow.rolling(1, 1, clock=5), "clock", TypeError),
    (lambda: q.BudgetWindow.calendar(1, 5), "unit", TypeError),
    (lambda: q.BudgetWindow.calendar(1, "day", active_until_epoch_secs="0"), "active_until_epoch_secs", TypeError),
    (lambda: q.BudgetWindow.rolling(1, 1).try_reserve(-1), "microdollars", OverflowError),
    (lambda: q.BudgetWindow.rolling(1, 1).record(1, None), "actual_microdollars", TypeError),
])
def test_argument_errors(call, param, error):
    with pytest.raises(error) as e:
        call()
    assert param in str(e.value) + "".join(getattr(e.value, "__notes__", []))


def test_classes_without_constructors_and_read_only_fields():
    for cls in (q.BudgetWindow, q.WindowSnapshot):
        with pytest.raises(TypeError):
            cls()
    w = q.BudgetWindow.rolling(1, 1, q.BudgetClock())
    s = w.snapshot()
    for obj, attr in [(w, "cap_microdollars"), (s, "cap"), (s, "reserved"), (s, "committed"), (s, "remaining"),
                      (s, "window_start_unix_micros")]:
        with pytest.raises(AttributeError):
            setattr(obj, attr, 1)


def test_exception_class():
    exc = q.BudgetWindowExceeded
    assert exc.__bases__ == (Exception,)
    assert not issubclass(exc, RuntimeError) and not issubclass(exc, ValueError)
    assert (exc.__module__, exc.__name__) == ("_quorvel", "BudgetWindowExceeded")
    assert exc.__doc__ == (
        "Raised when a time-windowed budget reservation is DENIED (fail-closed).\n\nMaps to `WindowReservationError` "
        "\u2014 fires when `now` is outside the active\nwindow span (OutsideWindow) OR the reservation would exceed "
        "the per-window\ncap (OverWindowCap). The exception message names which deny path triggered\nand the budget "
        "breakdown at the time of the denial.")


def test_one_clock_moves_every_window_on_it():
    clock = q.BudgetClock(0)
    a, b = q.BudgetWindow.rolling(5, 10, clock), q.BudgetWindow.rolling(5, 20, clock)
    a.try_reserve(5)
    b.try_reserve(5)
    clock.advance_secs(10)
    assert (a.remaining_microdollars(), b.remaining_microdollars()) == (5, 0)


def test_random_clock_steps_while_eight_threads_reserve():
    duration, cap = 10, 1000
    clock = q.BudgetClock(0)
    w = q.BudgetWindow.rolling(cap, duration, clock)
    stop = threading.Event()
    errors = []

    def reserver():
        while not stop.is_set():
            try:
                w.try_reserve(7)
            except q.BudgetWindowExceeded as e:
                if "cannot reserve 7" not in str(e):
                    errors.append(str(e))
            s = w.snapshot()
            if s.reserved + s.committed > cap:
                errors.append(repr(s))

    threads = [threading.Thread(target=reserver) for _ in range(8)]
    for t in threads:
        t.start()
    rng = random.Random(7)
    try:
        for _ in range(400):
            before = w.snapshot()
            step = rng.randint(-25, 25)
            now = clock.now_epoch_secs()
            if step < 0:
                clock.set_epoch_secs(now + step)
                after = w.snapshot()
                # Backwards: the same window, nothing given back.
                if after.window_start_unix_micros != before.window_start_unix_micros:
                    errors.append(f"backward step moved the start: {before!r} {after!r}")
                if after.reserved < before.reserved:
                    errors.append(f"backward step released reservations: {before!r} {after!r}")
            else:
                clock.advance_secs(step)
                start_s = before.window_start_unix_micros // 1_000_000
                if now + step - start_s >= duration:
                    after = w.snapshot()
                    # Everything reserved before the boundary is gone with it.
                    if after.window_start_unix_micros <= before.window_start_unix_micros:
                        errors.append(f"no rollover past the boundary: {before!r} {after!r}")
                    elif (after.window_start_unix_micros - before.window_start_unix_micros) % (duration * 10**6):
                        errors.append(f"start off the grid: {after.window_start_unix_micros}")
    finally:
        stop.set()
        for t in threads:
            t.join(30)
    assert not any(t.is_alive() for t in threads)
    assert errors == []
