"""The Vorda object: construction, configuration, its states, handler
registration and the Python handlers its core calls (answered here through
the test hook that plays the API channel's part until the object serves)."""
import gc
import json
import sys
import threading

import pytest

from log_support import events_of, run_logged
from quorvel import _quorvel as q

GUARD = ("Vorda.start() has been called; this Vorda instance is no longer mutable. Construct a new Vorda() to "
         "register additional handlers, plugins, or routes.")


def answer(v, name, body=None):
    status, headers, text = q._vorda_answer(v, name, None if body is None else json.dumps(body))
    return status, dict(headers), json.loads(text) if text else None


def test_a_new_vorda():
    v = q.Vorda()
    assert repr(v) == "Vorda(handlers=0, bind=0.0.0.0:3000)"
    assert str(v) == repr(v)
    assert repr(v.config) == repr(q.VordaConfig())
    assert q.Vorda.__text_signature__ == "(config=None, preset=None, state=None)"
    assert q.Vorda.__doc__.startswith("Multi-channel deployment platform.\n\nRegisters Python handlers")
    assert q.Vorda.config.__doc__ == "Returns the server configuration."


def test_config_is_copied_in_and_out():
    cfg = q.VordaConfig(host="127.0.0.1", port=8123, graceful_shutdown_timeout_secs=5, event_bus_capacity=8)
    v = q.Vorda(cfg)
    assert repr(v) == "Vorda(handlers=0, bind=127.0.0.1:8123)"
    got = v.config
    assert (got.port, got.graceful_shutdown_timeout_secs, got.event_bus_capacity) == (8123, 5, 8)
    assert got is not v.config
    v2 = q.Vorda(config=q.VordaConfig(host="::1"), preset=q.Preset.saas(), state={"db": 1})
    assert repr(v2) == "Vorda(handlers=0, bind=::1:3000)"


@pytest.mark.parametrize("kwargs", [{"preset": "saas"}, {"config": {"port": 1}}, {"config": q.Preset.saas()},
                                    {"preset": q.VordaConfig()}])
def test_config_and_preset_must_be_their_classes(kwargs):
    with pytest.raises(TypeError) as info:
        q.Vorda(**kwargs)
    (param,) = kwargs
    assert param in "".join(getattr(info.value, "__notes__", []))


def test_state_is_held_and_released_with_the_object():
    class State:
        pass
    state = State()
    before = sys.getrefcount(state)
    v = q.Vorda(state=state)
    assert sys.getrefcount(state) == before + 1
    del v
    gc.collect()
    assert sys.getrefcount(state) == before


def test_registration_counts_and_keeps_duplicates():
    v = q.Vorda()
    v.handler("greet", lambda d: {"hi": d.get("name")})
    v.register("greet", lambda d: 2)
    v.register_handler("other", lambda d: 3, [q.HandlerParam("q")], "docs")
    assert repr(v) == "Vorda(handlers=3, bind=0.0.0.0:3000)"
    # The first of two same-named handlers answers.
    assert answer(v, "greet", {"name": "ann"}) == (200, {"content-type": "application/json"}, {"hi": "ann"})


def test_registration_signatures_and_guard_argument():
    for name in ("handler", "register", "register_handler"):
        method = getattr(q.Vorda, name)
        assert method.__text_signature__ == "($self, name, func, params=None, description=None, guard=None)"
    v = q.Vorda()
    with pytest.raises(TypeError) as info:
        v.handler("g", lambda d: d, guard="admin")
    assert "AuthGuard" in str(info.value)
    with pytest.raises(TypeError):
        v.handler(1, lambda d: d)
    with pytest.raises(TypeError):
        v.handler("g", lambda d: d, description=1)
    with pytest.raises(TypeError):
        v.handler("g")
    assert repr(v).startswith("Vorda(handlers=0,")


def test_consumed_object():
    v = q.Vorda(state=1)
    v.handler("a", lambda d: d)
    q._vorda_take_core(v)
    assert repr(v) == "Vorda(<consumed by start()>)"
    for call in (lambda: v.config, lambda: v.handler("b", lambda d: d), lambda: v.register("b", lambda d: d),
                 lambda: v.register_handler("b", lambda d: d), lambda: q._vorda_take_core(v),
                 lambda: q._vorda_answer(v, "a")):
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value) == GUARD


def test_refused_registration_releases_the_callable():
    v = q.Vorda()
    q._vorda_take_core(v)

    def f(d):
        return d
    before = sys.getrefcount(f)
    with pytest.raises(RuntimeError):
        v.handler("f", f)
    assert sys.getrefcount(f) == before


@pytest.mark.parametrize("func, body, expected", [
    (lambda d: None, {}, (200, None)),
    (lambda d: d, {"a": [1, 2.5, "x", None, True]}, (200, {"a": [1, 2.5, "x", None, True]})),
    (lambda d: len(d), None, (200, 0)),
    (lambda d: {"nested": {"k": d["v"]}}, {"v": {"deep": 1}}, (200, {"nested": {"k": {"deep": 1}}})),
])
def test_handler_results(func, body, expected):
    v = q.Vorda()
    v.handler("h", func)
    status, _, got = answer(v, "h", body)
    assert (status, got) == expected


def raise_value_error(d):
    raise ValueError("bad")


class Unprintable(Exception):
    def __str__(self):
        raise RuntimeError("no text")


def raise_unprintable(d):
    raise Unprintable()


async def coroutine_handler(d):
    return 1


@pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")
@pytest.mark.parametrize("func, message", [
    (raise_value_error, "invalid input: Python handler raised: bad"),
    (lambda d: 1 / 0, "invalid input: Python handler raised: division by zero"),
    (raise_unprintable, "invalid input: Python handler raised: <unprintable Unprintable object>"),
    (lambda d: object(), "invalid input: failed to convert handler result: TypeError: cannot convert Python type "
                         "'object' to Quorvel Value"),
    (lambda d: {1: 2}, "invalid input: failed to convert handler result: TypeError: dict keys must be strings"),
])
def test_handler_failures_are_400(func, message):
    v = q.Vorda()
    v.handler("h", func)
    for on_worker in (False, True):
        status, headers, text = q._vorda_answer(v, "h", '{"x": 1}', on_worker=on_worker)
        assert status == 400
        assert json.loads(text) == {"error": message, "code": "INVALID_INPUT"}
        assert "x-vorda-error-class" not in dict(headers)


def test_an_unprintable_exception_is_reported_as_unraisable(monkeypatch):
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", reports.append)
    v = q.Vorda()
    v.handler("h", raise_unprintable)
    assert answer(v, "h", {})[2]["error"] == "invalid input: Python handler raised: <unprintable Unprintable object>"
    assert [(r.exc_type, str(r.exc_value)) for r in reports] == [(RuntimeError, "no text")]


@pytest.mark.filterwarnings("ignore:coroutine .* was never awaited:RuntimeWarning")
def test_async_handler_is_never_run():
    v = q.Vorda()
    v.handler("h", coroutine_handler)
    status, _, body = answer(v, "h", {})
    assert status == 400
    assert body["error"].startswith("invalid input: failed to convert handler result: ")
    gc.collect()


def test_handler_sees_one_dict_and_declared_params_apply():
    seen = []
    v = q.Vorda()
    v.handler("h", lambda *a, **k: seen.append((a, k)), params=[q.HandlerParam("q")])
    status, _, body = answer(v, "h", {})
    assert (status, body["error"]) == (400, "missing required parameter: q")
    assert answer(v, "h", {"q": "x", "extra": 1})[0] == 200
    assert seen == [(({"q": "x", "extra": 1},), {})]


@pytest.mark.parametrize("on_worker", [False, True])
def test_handler_never_runs_on_a_platform_worker(on_worker):
    names = []

    def where(d):
        with open(f"/proc/self/task/{threading.get_native_id()}/comm") as f:
            names.append((threading.get_native_id(), f.read().strip()))
        return d
    v = q.Vorda()
    v.handler("h", where)
    status, _, body = q._vorda_answer(v, "h", '{"a": [1, {"b": null}]}', on_worker=on_worker)
    assert (status, json.loads(body)) == (200, {"a": [1, {"b": None}]})
    ((tid, name),) = names
    assert name != "quorvel-vorda-rt"
    # From a Python thread the call is made right there; from a worker it is
    # a callback thread's job.
    assert (tid == threading.get_native_id()) is not on_worker


def test_registration_logs_the_legacy_warning_and_announces_it():
    out, lines = run_logged(
        "from quorvel import _quorvel as q\n"
        "v = q.Vorda()\n"
        "v.handler('greet', lambda d: d)\n"
        "v.handler('greet', lambda d: d)\n"
        "print(repr(v))\n", level="warn")
    assert out.strip() == "Vorda(handlers=2, bind=0.0.0.0:3000)"
    warns = events_of(lines, "vorda.handler.legacy_registration")
    assert len(warns) == 2
    for line in warns:
        assert line.startswith("WARN ")
        assert "handler=greet" in line and "kind=handler" in line
        assert "deprecated_since=3.19.0" in line and "removal_version=3.21.0" in line


def test_refused_registration_logs_nothing():
    _, lines = run_logged(
        "from quorvel import _quorvel as q\n"
        "v = q.Vorda()\n"
        "q._vorda_take_core(v)\n"
        "try:\n"
        "    v.handler('greet', lambda d: d)\n"
        "except RuntimeError:\n"
        "    pass\n", level="warn")
    assert events_of(lines, "vorda.handler.legacy_registration") == []
