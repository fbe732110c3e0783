"""The engine builder's setters, the engine's handler registration, routers,
the scheduler and the OpenAPI generator's frame, and the release of a
platform object."""
import gc
import sys
import threading

import pytest

from quorvel import _quorvel as q


# VordaEngineBuilder ------------------------------------------------------------

def test_setters_return_none_and_refusals_change_nothing():
    b = q.VordaEngineBuilder()
    assert q.VordaEngine.builder().__class__ is q.VordaEngineBuilder
    for call in (lambda: b.preset("saas"), lambda: b.bind("[::1]:8080"), lambda: b.config(q.VordaConfig()),
                 lambda: b.on_request(print), lambda: b.on_response(1), lambda: b.lifespan(),
                 lambda: b.shutdown_timeout_secs(1), lambda: b.graceful_shutdown_timeout_secs(0)):
        assert call() is None


@pytest.mark.parametrize("text, ok", [
    ("none", True), ("lightweight", True), ("standard", True), ("saas", True), ("enterprise", True),
    ("Saas", False), (" saas", False), ("saas ", False), ("", False), ("SaaS", False),
])
def test_preset_names_are_exact(text, ok):
    b = q.VordaEngineBuilder()
    if ok:
        assert b.preset(text) is None
        assert b.preset(preset=text) is None
    else:
        with pytest.raises(ValueError) as e:
            b.preset(text)
        assert str(e.value) == f"preset must be one of: none, lightweight, standard, saas, enterprise; got {text}"


@pytest.mark.parametrize("addr, message", [
    ("0.0.0.0:8080", None),
    ("[::1]:8080", None),
    ("localhost:1", None),
    ("0.0.0.0:0", "bind address: port 0 is out of range (must be 1..=65535)"),
    ("::1:8080", "bind address: unbracketed IPv6 literals are ambiguous; use '[ipv6]:port' form"),
    ("", "bind address: must not be empty"),
    ("host", "bind address: missing ':port' separator"),
    ("host:65536", "bind address: port 65536 exceeds u16 max of 65535"),
    ("a\0b:1", "bind address: input contains NUL byte (rejected)"),
])
def test_bind_addresses(addr, message):
    b = q.VordaEngineBuilder()
    if message is None:
        assert b.bind(addr) is None
    else:
        with pytest.raises(ValueError) as e:
            b.bind(addr)
        assert str(e.value) == message


def test_timeouts():
    b = q.VordaEngineBuilder()
    with pytest.raises(ValueError) as e:
        b.shutdown_timeout_secs(0)
    assert str(e.value) == "shutdown_timeout_secs must be > 0; pass at least 1 second"
    for setter in (b.shutdown_timeout_secs, b.graceful_shutdown_timeout_secs):
        with pytest.raises(OverflowError):
            setter(-1)
        with pytest.raises(TypeError) as e:
            setter("3")
        assert "while processing 'secs'" in "".join(e.value.__notes__)
        assert setter(2**64 - 1) is None


@pytest.mark.parametrize("call, param", [
    (lambda b: b.config({}), "config"),
    (lambda b: b.enterprise(object()), "config"),
    (lambda b: b.middleware(None), "config"),
    (lambda b: b.bind(8080), "addr"),
    (lambda b: b.preset(None), "preset"),
])
def test_wrong_types_name_the_argument(call, param):
    with pytest.raises(TypeError) as e:
        call(q.VordaEngineBuilder())
    assert f"while processing '{param}'" in "".join(e.value.__notes__)


def test_lifespan_refuses_coroutine_functions_and_stores_nothing():
    def startup():
        pass

    async def shutdown():
        pass

    b = q.VordaEngineBuilder()
    start_refs = sys.getrefcount(startup)
    with pytest.raises(TypeError) as e:
        b.lifespan(startup=startup, shutdown=shutdown)
    assert str(e.value).startswith("async lifespan shutdown callback is not supported in this binding -- use a sync "
                                   "def function; async support is tracked at https://")
    assert sys.getrefcount(startup) == start_refs
    with pytest.raises(TypeError, match="^async lifespan startup callback"):
        b.lifespan(shutdown, startup)
    assert b.lifespan(shutdown=startup) is None and b.lifespan(startup=startup) is None
    assert sys.getrefcount(startup) == start_refs + 2
    b.lifespan(startup=print)
    assert sys.getrefcount(startup) == start_refs + 1
    del b
    gc.collect()
    assert sys.getrefcount(startup) == start_refs


def test_a_later_hook_replaces_the_earlier():
    first, second = object(), object()
    b = q.VordaEngineBuilder()
    b.on_request(first)
    held = sys.getrefcount(first)
    b.on_request(second)
    assert sys.getrefcount(first) == held - 1


def test_setters_from_two_threads_fail_fast():
    b = q.VordaEngineBuilder()
    inside, leave = threading.Event(), threading.Event()

    class Slow:
        # inspect.iscoroutinefunction reads attributes of the callable: the
        # first read parks the setter inside its call.
        def __getattr__(self, attr):
            inside.set()
            leave.wait(30)
            raise AttributeError(attr)

        def __call__(self):
            pass

    errors = []
    t = threading.Thread(target=lambda: b.lifespan(startup=Slow()))
    t.start()
    try:
        assert inside.wait(30)
        for call in (lambda: b.preset("saas"), lambda: b.bind("0.0.0.0:1"), lambda: b.on_request(1)):
            try:
                call()
            except RuntimeError as e:
                errors.append(str(e))
    finally:
        leave.set()
        t.join(30)
    assert errors == ["Already borrowed"] * 3
    assert b.preset("saas") is None


# VordaEngine -------------------------------------------------------------------

def test_engine_construction_checks():
    assert q.VordaEngine() is not None
    assert q.VordaEngine("saas", "[::1]:9000") is not None
    with pytest.raises(ValueError, match="^preset must be one of: .*; got Saas$"):
        q.VordaEngine(preset="Saas")
    with pytest.raises(ValueError, match=r"^bind address: port 0 is out of range \(must be 1..=65535\)$"):
        q.VordaEngine(bind="0.0.0.0:0")
    with pytest.raises(TypeError):
        q.VordaEngine(enterprise=object())


def test_engine_handler_registers_as_vorda_handler_does():
    e = q.VordaEngine()
    assert e.handler("greet", lambda inputs: {"hi": 1}) is None
    assert e.handler("greet", lambda inputs: {}, params=None, description="again") is None
    with pytest.raises(TypeError) as err:
        e.handler("x", print, params="name")
    assert str(err.value) == "Can't extract `str` to `Vec`"
    with pytest.raises(TypeError) as err:
        e.handler("x", print, guard="admin")
    assert "while processing 'guard'" in "".join(err.value.__notes__)
    with pytest.raises(TypeError):
        e.handler(1, print)


# VordaRouter -------------------------------------------------------------------

@pytest.mark.parametrize("args, text", [
    ((), "VordaRouter(prefix='', handlers=0, tags=[])"),
    (("/v1", ["a", "b"]), 'VordaRouter(prefix=\'/v1\', handlers=0, tags=["a", "b"])'),
    (("it's", ('q"', "\\")), 'VordaRouter(prefix=\'it\'s\', handlers=0, tags=["q\\"", "\\\\"])'),
])
def test_router_text_form(args, text):
    r = q.VordaRouter(*args)
    assert repr(r) == text
    assert r.prefix == (args[0] if args else "") and r.tags == list(args[1] if args else [])
    assert r.handler_count() == 0


def test_router_refusals_and_entries():
    with pytest.raises(TypeError) as e:
        q.VordaRouter(tags="x")
    assert str(e.value) == "Can't extract `str` to `Vec`"
    with pytest.raises(TypeError):
        q.VordaRouter(prefix=None)
    r = q.VordaRouter("/api", None)
    r.handler("a", print)
    r.handler("a", "not callable", [q.HandlerParam("x")], "twice")
    assert r.handler_count() == 2 and repr(r) == "VordaRouter(prefix='/api', handlers=2, tags=[])"
    for kwargs, param in (({"guard": 1}, "guard"), ({"params": "x"}, "params"), ({"params": [1]}, "params"),
                          ({"description": 3}, "description")):
        with pytest.raises(TypeError) as e:
            r.handler("b", print, **kwargs)
        assert f"while processing '{param}'" in "".join(e.value.__notes__)
    assert r.handler_count() == 2
    tags = r.tags
    tags.append("mutated")
    assert r.tags == []


def test_router_keeps_its_callables_until_dropped():
    f = lambda inputs: inputs  # noqa: E731
    start = sys.getrefcount(f)
    r = q.VordaRouter()
    r.handler("f", f)
    assert sys.getrefcount(f) == start + 1
    del r
    gc.collect()
    assert sys.getrefcount(f) == start


# VordaScheduler and OpenApiGenerator -------------------------------------------

def test_scheduler_records_tasks():
    s = q.VordaScheduler()
    assert (s.task_count(), s.task_names(), s.is_running()) == (0, [], False)
    assert repr(s) == "VordaScheduler(tasks=0)"
    assert s.add_interval_task("t", 0) is None
    s.add_interval_task("t", 60, max_concurrent=0)
    s.add_interval_task(name="u", interval_secs=2**64 - 1, max_concurrent=5)
    assert s.task_count() == 3 and s.task_names() == ["t", "t", "u"] and repr(s) == "VordaScheduler(tasks=3)"
    for args in (("v", -1), ("v", 1, -1)):
        with pytest.raises(OverflowError):
            s.add_interval_task(*args)
    with pytest.raises(TypeError):
        s.add_interval_task("v", 1.5)
    assert s.task_count() == 3 and not s.is_running()
    assert q.VordaScheduler.__doc__.endswith("Scheduler for periodic and cron-based tasks.")


def test_a_poisoned_scheduler_lock():
    s = q.VordaScheduler()
    s.add_interval_task("t", 1)
    q._vorda_poison_lock(s)
    for call in (s.task_count, s.task_names, s.is_running, lambda: s.add_interval_task("u", 1)):
        with pytest.raises(RuntimeError, match="^lock failed: poisoned lock: another task failed inside$"):
            call()
    assert repr(s) == "VordaScheduler(tasks=0)"


def test_openapi_generator_frame():
    assert repr(q.OpenApiGenerator("t", "1")) == "OpenApiGenerator(...)"
    assert repr(q.OpenApiGenerator(title="other", version="2.0")) == "OpenApiGenerator(...)"
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'version'"):
        q.OpenApiGenerator("t")
    with pytest.raises(TypeError) as e:
        q.OpenApiGenerator("t", 1)
    assert "while processing 'version'" in "".join(e.value.__notes__)


# Release of a platform object ---------------------------------------------------

def test_releasing_a_platform_object_fires_its_pending_shutdown():
    v = q.Vorda()
    waiting = q._vorda_arm_shutdown(v)
    other = q.Vorda()
    assert q._vorda_shutdown_fired(waiting) is False
    del v
    gc.collect()
    assert q._vorda_shutdown_fired(waiting) is True
    del other  # never started: only freed
    gc.collect()
