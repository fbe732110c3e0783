"""QueryEngine and QueryStats: per-text statistics, their order, the strict
slow threshold, the 4096-text cap, the duration refusals, snapshots that
stay as taken, and recordings from many threads."""
import datetime
import re
import threading

import pytest
from quorvel import _quorvel as q

USERS = "SELECT * FROM users"
ORDERS = "SELECT * FROM orders WHERE total > ?"


def test_statistics_order_and_the_slow_list():
    e = q.QueryEngine(100.0)
    e.record_query(USERS, 50.0)
    e.record_query(USERS, 60.0)
    e.record_query(ORDERS, 150.0)

    stats = e.stats()
    assert [text for text, _ in stats] == [USERS, ORDERS]
    users = stats[0][1]
    assert (users.execution_count, users.total_duration_ms, users.avg_duration_ms) == (2, 110.0, 55.0)
    assert repr(users) == "QueryStats(count=2, avg=55.00ms)"
    assert all(isinstance(item, tuple) and type(item[1]) is q.QueryStats for item in stats)

    slow = e.slow_queries()
    assert [text for text, _ in slow] == [ORDERS]
    assert slow[0][1].avg_duration_ms == 150.0
    assert repr(e) == "QueryEngine(threshold=100.0ms, queries=2)"
    assert e.query_count() == 2


def test_slow_is_strictly_above_and_slowest_comes_first():
    e = q.QueryEngine(100.0)
    e.record_query("equal", 100.0)
    e.record_query("two avg 100", 150.0)
    e.record_query("two avg 100", 50.0)
    e.record_query("above by a nanosecond", 100.000001)
    e.record_query("much slower", 900.0)
    e.record_query("a bit slower", 120.5)
    assert [t for t, _ in e.slow_queries()] == ["much slower", "a bit slower", "above by a nanosecond"]
    assert repr(q.QueryEngine(1500)) == "QueryEngine(threshold=1500.0ms, queries=0)"


def test_texts_are_kept_exactly_and_the_most_executed_comes_first():
    e = q.QueryEngine(10.0)
    texts = ["select 1", "SELECT 1", "SELECT  1", "SELECT 1 ", "SELECT 1"]
    for t in texts:
        e.record_query(t, 1.0)
    for _ in range(3):
        e.record_query("select 1", 1.0)
    assert e.query_count() == 4
    counts = [(t, s.execution_count) for t, s in e.stats()]
    assert counts[:2] == [("select 1", 4), ("SELECT 1", 2)]
    assert sorted(counts[2:]) == [("SELECT  1", 1), ("SELECT 1 ", 1)]


def test_an_empty_engine_reports_nothing():
    e = q.QueryEngine(0)
    assert e.stats() == [] and e.slow_queries() == [] and e.query_count() == 0
    assert repr(e) == "QueryEngine(threshold=0.0ms, queries=0)"
    e.record_query("q", 0.0)  # zero is a duration too, and never slow
    assert e.slow_queries() == []
    assert e.stats()[0][1].total_duration_ms == 0.0


REFUSED = [
    (-1.0, "-0.001"),
    (-5, "-0.005"),
    (float("nan"), "NaN"),
    (float("inf"), "inf"),
    (float("-inf"), "-inf"),
    (2.0**64 * 1000, "18446744073709552000"),
    (-1e-9, "-0.000000000001"),
]


@pytest.mark.parametrize("value,shown", REFUSED)
def test_durations_that_are_no_duration_are_refused_in_seconds(value, shown):
    with pytest.raises(ValueError) as e:
        q.QueryEngine(value)
    assert str(e.value) == f"slow_threshold_ms must be a finite, non-negative duration value (got {shown})"

    engine = q.QueryEngine(1.0)
    engine.record_query("known", 1.0)
    with pytest.raises(ValueError) as e:
        engine.record_query("known", value)
    assert str(e.value) == f"duration_ms must be a finite, non-negative duration value (got {shown})"
    with pytest.raises(ValueError):
        engine.record_query("new", value)
    assert [(t, s.execution_count) for t, s in engine.stats()] == [("known", 1)]


def test_durations_round_to_the_nearest_nanosecond():
    e = q.QueryEngine(-0.0)  # negative zero is zero
    assert repr(e) == "QueryEngine(threshold=0.0ms, queries=0)"
    e.record_query("below half", 0.0000004)  # 0.4 ns
    e.record_query("above half", 0.0000006)  # 0.6 ns
    e.record_query("ints count", 2)
    e.record_query("fraction", 1.0000015)  # 1 ms + 1.5 ns
    got = {t: s.total_duration_ms for t, s in e.stats()}
    assert got["below half"] == 0.0
    assert got["above half"] == 0.000001
    assert got["ints count"] == 2.0
    assert got["fraction"] in (1.000001, 1.000002)
    # The largest duration below 2^64 seconds is accepted; the tracker holds
    # about 292 years at most and saturates there, never wrapping.
    huge = 1.8446744073709550e22
    e.record_query("huge", huge)
    e.record_query("huge", huge)
    h = dict(e.stats())["huge"]
    assert h.execution_count == 2
    assert h.total_duration_ms == pytest.approx(2**63 / 1e6)
    assert h.avg_duration_ms == pytest.approx(2**62 / 1e6)


def test_wrong_argument_types_name_the_argument():
    e = q.QueryEngine(1.0)
    cases = [
        (lambda: q.QueryEngine("100"), "slow_threshold_ms"),
        (lambda: q.QueryEngine(None), "slow_threshold_ms"),
        (lambda: e.record_query(5, 1.0), "query"),
        (lambda: e.record_query("q", "1.0"), "duration_ms"),
        (lambda: e.record_query("q", None), "duration_ms"),
    ]
    for call, param in cases:
        with pytest.raises(TypeError) as err:
            call()
        assert err.value.__notes__ == [f"while processing '{param}'"]
    with pytest.raises(TypeError):
        q.QueryEngine()
    with pytest.raises(TypeError):
        q.QueryStats()
    assert e.query_count() == 0


def test_at_most_4096_texts_and_the_known_ones_keep_counting():
    e = q.QueryEngine(1000.0)
    for i in range(4096):
        e.record_query(f"SELECT {i}", 1.0)
    e.record_query("SELECT 'one too many'", 5000.0)
    assert e.query_count() == 4096
    assert "SELECT 'one too many'" not in dict(e.stats())
    assert e.slow_queries() == []
    e.record_query("SELECT 7", 3.0)
    e.record_query("SELECT 4095", 1.0)
    stats = dict(e.stats())
    assert stats["SELECT 7"].execution_count == 2 and stats["SELECT 7"].total_duration_ms == 4.0
    assert stats["SELECT 4095"].execution_count == 2
    assert e.stats()[0][0] in ("SELECT 7", "SELECT 4095")

    e.clear_stats()
    assert e.query_count() == 0 and e.stats() == []
    e.record_query("SELECT 'one too many'", 5000.0)
    assert [t for t, _ in e.slow_queries()] == ["SELECT 'one too many'"]


RFC3339_UTC = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00")


def test_snapshots_keep_their_values_and_last_executed_is_utc():
    e = q.QueryEngine(10.0)
    before = datetime.datetime.now(datetime.timezone.utc)
    e.record_query(USERS, 20.0)
    after = datetime.datetime.now(datetime.timezone.utc)
    first = e.stats()[0][1]
    slow_first = e.slow_queries()[0][1]
    stamp = first.last_executed
    assert RFC3339_UTC.fullmatch(stamp), stamp
    fraction = stamp[20:-6]
    assert not fraction.endswith("000"), stamp  # the fewest of 3, 6 or 9 digits
    when = datetime.datetime.fromisoformat(stamp[:26] + "+00:00" if len(fraction) == 9 else stamp)
    assert before - datetime.timedelta(milliseconds=1) <= when <= after + datetime.timedelta(milliseconds=1)

    for _ in range(3):
        e.record_query(USERS, 1.0)
    assert (first.execution_count, first.total_duration_ms, first.avg_duration_ms) == (1, 20.0, 20.0)
    assert first.last_executed == stamp
    assert slow_first.execution_count == 1
    now = e.stats()[0][1]
    assert (now.execution_count, now.total_duration_ms, now.avg_duration_ms) == (4, 23.0, 5.75)
    assert now.last_executed >= stamp
    assert e.slow_queries() == []


def test_recordings_from_eight_threads_all_count():
    e = q.QueryEngine(100.0)
    e.record_query(USERS, 1.0)
    start = threading.Barrier(8)

    def work():
        start.wait()
        for _ in range(1000):
            e.record_query(USERS, 1.0)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    s = e.stats()[0][1]
    assert s.execution_count == 8001
    assert s.total_duration_ms == 8001.0
