"""HealthStatus, ComponentHealth, HealthReport, HealthMonitorConfig and
HealthMonitor: text forms, equality, reports and the bounded history, and
the background loop started from any thread."""
import gc
import threading
import time

import numpy
import pytest

from quorvel import _quorvel as q

H = q.HealthStatus


def test_status_text_forms():
    cases = [
        (H.healthy(), "healthy", "HealthStatus.healthy", "healthy", None),
        (H.degraded("slow"), "degraded: slow", 'HealthStatus.degraded("slow")', "degraded", "slow"),
        (H.unhealthy("down"), "unhealthy: down", 'HealthStatus.unhealthy("down")', "unhealthy", "down"),
        (H.degraded(""), "degraded: ", 'HealthStatus.degraded("")', "degraded", ""),
        (H.unhealthy('a "b"\n'), 'unhealthy: a "b"\n', 'HealthStatus.unhealthy("a \\"b\\"\\n")', "unhealthy",
         'a "b"\n'),
    ]
    for status, text, rep, kind, reason in cases:
        assert (str(status), repr(status), status.status, status.reason) == (text, rep, kind, reason)
        assert (status.is_healthy, status.is_degraded, status.is_unhealthy) == \
            (kind == "healthy", kind == "degraded", kind == "unhealthy")


def test_status_equality_only():
    assert H.healthy() == H.healthy()
    assert H.degraded("a") == H.degraded("a")
    assert H.degraded("a") != H.degraded("b")
    assert H.degraded("a") != H.unhealthy("a")
    assert (H.healthy() == "healthy", H.healthy() != "healthy") == (False, True)
    for op in (lambda a, b: a < b, lambda a, b: a >= b):
        with pytest.raises(TypeError):
            op(H.healthy(), H.degraded("x"))
    with pytest.raises(TypeError):
        hash(H.healthy())
    for make in (q.HealthStatus, q.ComponentHealth, q.HealthReport):
        with pytest.raises(TypeError):
            make()
    with pytest.raises(TypeError) as e:
        H.degraded(1)
    assert e.value.__notes__ == ["while processing 'reason'"]


def test_monitor_config():
    c = q.HealthMonitorConfig()
    assert repr(c) == "HealthMonitorConfig(interval=30s, history=100, alert_degraded=true, alert_unhealthy=true)"
    d = q.HealthMonitorConfig(5, 2, False, numpy.bool_(False))
    assert (d.check_interval_secs, d.history_size, d.alert_on_degraded, d.alert_on_unhealthy) == (5, 2, False, False)
    for kwargs, exc in [({"check_interval_secs": -1}, OverflowError), ({"history_size": 1.0}, TypeError),
                        ({"alert_on_degraded": 1}, TypeError), ({"alert_on_unhealthy": None}, TypeError)]:
        with pytest.raises(exc):
            q.HealthMonitorConfig(**kwargs)
    # a pause the clock cannot hold is the longest one it can
    assert q.HealthMonitorConfig(check_interval_secs=2 ** 64 - 1).check_interval_secs == 9223372036
    with pytest.raises(TypeError):
        q.HealthMonitor(config=q.RateLimitConfig())


def test_check_now_latest_and_history():
    m = q.HealthMonitor()
    assert repr(m) == "HealthMonitor(running=false, history=0)"
    assert m.latest() is None and m.history() == []
    report = m.check_now()
    assert report.overall == H.healthy()
    assert (report.component_count(), report.components()) == (0, {})
    assert report.uptime_secs >= 0
    assert repr(report).startswith('HealthReport(overall="healthy", components=0, uptime=')
    latest = m.latest()
    assert latest.overall == H.healthy() and latest.uptime_secs == report.uptime_secs
    assert len(m.history()) == 1 and repr(m) == "HealthMonitor(running=false, history=1)"
    assert m.config.history_size == 100


def test_history_keeps_the_newest():
    m = q.HealthMonitor(q.HealthMonitorConfig(history_size=2))
    uptimes = [m.check_now().uptime_secs for _ in range(3)]
    assert [r.uptime_secs for r in m.history()] == uptimes[1:]
    assert m.latest().uptime_secs == uptimes[2]
    none = q.HealthMonitor(q.HealthMonitorConfig(history_size=0))
    none.check_now()
    assert none.history() == [] and none.latest() is None


def eventually(done, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if done():
            return True
        time.sleep(0.01)
    return done()


def test_start_from_a_plain_thread_and_stop():
    m = q.HealthMonitor(q.HealthMonitorConfig(check_interval_secs=3600))
    assert m.stop() is None and not m.is_running  # never started: nothing changes
    out = {}
    t = threading.Thread(target=lambda: out.setdefault("r", m.start()))
    t.start()
    t.join()
    assert out["r"] is None and m.is_running
    assert eventually(lambda: len(m.history()) == 1)  # the first run is at once
    m.start()  # running already: no second loop, so no second run
    time.sleep(0.1)
    assert len(m.history()) == 1
    assert repr(m) == "HealthMonitor(running=true, history=1)"
    m.stop()
    assert not m.is_running
    m.start()  # a restart runs at once again
    assert eventually(lambda: len(m.history()) == 2)
    m.stop()


def test_running_monitor_released_on_another_thread():
    for _ in range(20):
        m = q.HealthMonitor(q.HealthMonitorConfig(check_interval_secs=0, history_size=3))
        m.start()
        assert eventually(lambda: len(m.history()) >= 1)
        box = [m]
        del m
        t = threading.Thread(target=box.clear)
        t.start()
        t.join()
        gc.collect()
    # The platform's runtime is still free for new monitors.
    m = q.HealthMonitor(q.HealthMonitorConfig(check_interval_secs=3600))
    m.start()
    assert eventually(lambda: len(m.history()) == 1)
    m.stop()
