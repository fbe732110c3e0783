"""VordaEngineBuilder.build and the VordaEngine's getters: what a built Vorda
is configured with, the lifespan startup callback's failure, the builder's
borrow while it builds, and that builds leave no threads behind."""
import gc
import os
import threading

import pytest

from log_support import events_of, run_logged
from quorvel import _quorvel as q
from serve_kit import free_port, post, served

FRESH = ('VordaEngineBuilder(preset=None, bind="0.0.0.0:3000", config=false, enterprise=false, middleware=false, '
         "on_request=false, on_response=false, lifespan_startup=false, lifespan_shutdown=false)")


def test_builder_repr_tells_what_is_set():
    b = q.VordaEngineBuilder()
    assert repr(b) == FRESH and repr(q.VordaEngine.builder()) == FRESH
    b.preset("saas")
    b.bind("[::1]:8080")
    b.middleware(q.MiddlewareConfig())
    b.enterprise(q.EnterpriseMiddlewareConfig())
    b.on_request(print)
    b.lifespan(shutdown=print)
    assert repr(b) == ('VordaEngineBuilder(preset=SaaS, bind="[::1]:8080", config=false, enterprise=true, '
                       "middleware=true, on_request=true, on_response=false, lifespan_startup=false, "
                       "lifespan_shutdown=true)")


def test_engine_getters_and_repr():
    e = q.VordaEngine()
    assert repr(e) == 'VordaEngine(bind="0.0.0.0:3000", enterprise=false)'
    assert (e.bind_addr, e.has_enterprise, e.enterprise_config) == ("0.0.0.0:3000", False, None)
    saas = q.VordaEngine("saas", "[::1]:9000")
    assert repr(saas) == 'VordaEngine(bind="[::1]:9000", enterprise=true)'
    assert repr(saas.enterprise_config) == repr(q.EnterpriseMiddlewareConfig.development())
    assert saas.enterprise_config is not saas.enterprise_config
    given = q.VordaEngine("enterprise", enterprise=q.EnterpriseMiddlewareConfig.development())
    assert not given.enterprise_config.auth.required
    assert q.VordaEngine("enterprise").enterprise_config.auth.required
    with pytest.raises(ValueError) as err:
        q.VordaEngine(bind="", preset="Saas")
    assert str(err.value) == "bind address: must not be empty"
    with pytest.raises(ValueError) as err:
        q.VordaEngine(preset="Saas")
    assert str(err.value) == "preset must be one of: none, lightweight, standard, saas, enterprise; got Saas"


@pytest.mark.parametrize("steps, host, port", [
    ([("config", 9000), ("bind", "0.0.0.0:8080")], "0.0.0.0", 8080),
    ([("bind", "0.0.0.0:8080"), ("config", 9000)], "0.0.0.0", 8080),
    ([("config", 9000)], "127.0.0.1", 9000),
    ([("bind", "[::1]:8080")], "[::1]", 8080),
    ([("bind", "example.test:+81")], "example.test", 81),
    ([], "0.0.0.0", 3000),
])
def test_bind_and_config_in_either_order(steps, host, port):
    b = q.VordaEngineBuilder()
    for kind, value in steps:
        if kind == "config":
            b.config(q.VordaConfig(host="127.0.0.1", port=value))
        else:
            b.bind(value)
    config = b.build().config
    assert (config.host, config.port) == (host, port)


def test_drain_bound_reaches_the_configuration():
    b = q.VordaEngineBuilder()
    b.graceful_shutdown_timeout_secs(0)
    assert b.build().config.graceful_shutdown_timeout_secs == 0
    assert q.VordaEngineBuilder().build().config.graceful_shutdown_timeout_secs == 30


def test_build_moves_the_callables_out():
    calls = []
    b = q.VordaEngineBuilder()
    b.on_request(calls.append)
    b.lifespan(startup=lambda: calls.append("up"), shutdown=lambda: calls.append("down"))
    first = b.build()
    assert calls == ["up"]
    assert repr(b).endswith("on_request=false, on_response=false, lifespan_startup=false, lifespan_shutdown=false)")
    second = b.build()
    assert calls == ["up"] and first is not second


STARTUP_RAISES = """
from quorvel import _quorvel as q
shutdown = lambda: None
b = q.VordaEngineBuilder()
b.on_request(print)
b.lifespan(startup=lambda: (_ for _ in ()).throw(ValueError("boom")), shutdown=shutdown)
try:
    b.build()
except RuntimeError as e:
    print(repr(str(e)), e.__cause__ is None)
print(repr(b))
class Unprintable(Exception):
    def __str__(self):
        raise KeyError("no")
def bad():
    raise Unprintable()
b.lifespan(startup=bad)
try:
    b.build()
except RuntimeError as e:
    print(repr(str(e)))
"""


def test_a_raising_startup_callback_fails_the_build_cleanly():
    stdout, lines = run_logged(STARTUP_RAISES, level="info")
    out = stdout.splitlines()
    assert out[0] == "'lifespan startup callback raised: boom' True"
    # The hooks and the startup callback are gone, the shutdown one stays.
    assert out[1].endswith("on_request=false, on_response=false, lifespan_startup=false, lifespan_shutdown=true)")
    assert out[2] == "'lifespan startup callback raised: <unprintable Unprintable object>'"
    events = events_of(lines, "_quorvel::vorda")
    assert events[0] == "INFO _quorvel::vorda: vorda.engine.lifespan.startup"
    assert events[1] == "WARN _quorvel::vorda: lifespan startup callback raised; aborting build error=boom"


def test_builder_calls_racing_a_build_fail_fast_and_change_nothing():
    b = q.VordaEngineBuilder()
    inside, leave = threading.Event(), threading.Event()

    def startup():
        inside.set()
        leave.wait(30)

    b.lifespan(startup=startup)
    built = []
    t = threading.Thread(target=lambda: built.append(b.build()))
    t.start()
    try:
        assert inside.wait(30)
        for call in (lambda: b.preset("saas"), lambda: b.bind("127.0.0.1:1"), b.build, lambda: repr(b)):
            with pytest.raises(RuntimeError, match="^Already (mutably )?borrowed$"):
                call()
    finally:
        leave.set()
        t.join(30)
    assert len(built) == 1
    assert repr(b) == FRESH


def test_a_startup_callback_calling_its_builder_fails_the_build():
    b = q.VordaEngineBuilder()
    b.lifespan(startup=lambda: b.preset("saas"))
    with pytest.raises(RuntimeError) as e:
        b.build()
    assert str(e.value) == "lifespan startup callback raised: Already borrowed"
    assert repr(b) == FRESH
    assert isinstance(b.build(), q.Vorda)


def thread_count():
    with open(f"/proc/{os.getpid()}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    raise AssertionError("no Threads line")


def test_many_builds_leave_no_threads_behind():
    b = q.VordaEngineBuilder()
    b.preset("standard")
    for _ in range(50):
        b.build()
    gc.collect()
    settled = thread_count()
    for _ in range(1000):
        b.build()
    gc.collect()
    assert thread_count() <= settled + 2


def test_a_built_vorda_serves_with_its_middleware_hooks_and_lifespan():
    port = free_port()
    seen, order = [], []
    done = threading.Event()
    b = q.VordaEngineBuilder()
    b.config(q.VordaConfig(host="127.0.0.1", port=port, graceful_shutdown_timeout_secs=5))
    b.middleware(q.MiddlewareConfig().enable_security_headers())
    b.on_request(seen.append)

    def completed(event):
        seen.append(event)
        done.set()

    b.on_response(completed)
    b.lifespan(startup=lambda: order.append("startup"), shutdown=lambda: order.append("shutdown"))
    v = b.build()
    v.endpoint("/items", [q.HttpMethod.post()], lambda d: d)
    with served(v, port) as outcome:
        status, headers, _ = post(port, "/items", {"a": 1})
        assert status == 200 and headers["x-frame-options"] == "SAMEORIGIN"
        assert done.wait(30)
    assert outcome == {"result": None}
    assert order == ["startup", "shutdown"]
    kinds = sorted(e["type"] for e in seen)
    assert kinds == ["handler_called", "handler_completed"]
    assert all(e["name"] == "/items" for e in seen) and "duration_ms" in [k for e in seen for k in e]
