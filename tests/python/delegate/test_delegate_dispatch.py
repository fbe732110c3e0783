"""The dispatch engine: exactly-once dispatch by key, the JSON form of what an
action returns, failures that cache nothing, and an action that dispatches on
its own engine."""

import math
import threading

import pytest

from quorvel import _quorvel as q


class Boom(Exception):
    pass


def never_called():
    raise AssertionError("the action of a cached key must not run")


def test_first_dispatch_executes_and_later_ones_replay():
    engine = q.DelegateDispatchEngine()
    first = engine.dispatch("k", lambda: {"n": 1})
    assert (first.disposition, first.executed, first.value) == ("executed", True, {"n": 1})
    assert repr(first) == 'DelegateDispatchOutcome(disposition="executed")'

    again = engine.dispatch(key="k", action=never_called)
    assert (again.disposition, again.executed, again.value) == ("replayed_cached", False, {"n": 1})
    assert repr(again) == 'DelegateDispatchOutcome(disposition="replayed_cached")'
    # Every read is a new object built from the stored JSON.
    assert again.value is not again.value
    again.value["n"] = 99
    assert engine.dispatch("k", never_called).value == {"n": 1}


def test_an_action_that_raises_is_re_raised_and_caches_nothing():
    engine = q.DelegateDispatchEngine()
    raised = Boom("first try")

    def fail():
        raise raised

    with pytest.raises(Boom) as caught:
        engine.dispatch("k", fail)
    assert caught.value is raised
    retried = engine.dispatch("k", lambda: [1, 2])
    assert (retried.disposition, retried.value) == ("executed", [1, 2])


def test_keys_compare_exactly():
    engine = q.DelegateDispatchEngine()
    keys = ["k", "K", "", "k ", "\u00e9", "e\u0301"]
    for key in keys:
        assert engine.dispatch(key, lambda key=key: key).executed
    for key in keys:
        replay = engine.dispatch(key, never_called)
        assert (replay.disposition, replay.value) == ("replayed_cached", key)


@pytest.mark.parametrize("returned,reads_back", [
    ((1, "a"), [1, "a"]),
    ({1: "x", "b": (None,)}, {"1": "x", "b": [None]}),
    (2**64 - 1, 2**64 - 1),
    (-(2**63), -(2**63)),
    ([2**63, -1, 0], [2**63, -1, 0]),
    (1e300, 1e300),
    (-0.0, -0.0),
    (1.0, 1.0),
    ("\u00e9\U0001f600\x00\"", "\u00e9\U0001f600\x00\""),
    (None, None),
    (True, True),
])
def test_returns_are_kept_as_their_json_form(returned, reads_back):
    engine = q.DelegateDispatchEngine()
    value = engine.dispatch("k", lambda: returned).value
    assert value == reads_back and type(value) is type(reads_back)
    if isinstance(reads_back, float):
        assert math.copysign(1, value) == math.copysign(1, reads_back)
    assert engine.dispatch("k", never_called).value == reads_back


@pytest.mark.parametrize("returned,error,start", [
    (float("nan"), q.DelegateError, "value is not JSON-serializable: "),
    ([float("inf")], q.DelegateError, "value is not JSON-serializable: "),
    # Stored as a rounded float it would replay a different number.
    (2**64, q.DelegateError, "value is not JSON-serializable: number out of range"),
    ({"id": -(2**63) - 1}, q.DelegateError, "value is not JSON-serializable: number out of range"),
    ([1, [10**30]], q.DelegateError, "value is not JSON-serializable: number out of range"),
    # The one JSON reader refuses a lone surrogate that json.dumps escapes.
    ("\ud800", q.DelegateError, "value is not JSON-serializable: "),
    (object(), TypeError, "Object of type object is not JSON serializable"),
    ({(1, 2): 3}, TypeError, "keys must be str, int, float, bool or None"),
])
def test_a_return_without_an_exact_json_form_is_refused_and_not_cached(returned, error, start):
    engine = q.DelegateDispatchEngine()
    with pytest.raises(error) as caught:
        engine.dispatch("k", lambda: returned)
    assert type(caught.value) is error
    assert str(caught.value).startswith(start)
    # The key stays uncached: the next dispatch runs its action.
    assert engine.dispatch("k", lambda: "later").disposition == "executed"
    assert engine.dispatch("k", never_called).value == "later"


def test_the_out_of_range_message_says_where():
    engine = q.DelegateDispatchEngine()
    with pytest.raises(q.DelegateError) as caught:
        engine.dispatch("k", lambda: [1, 2**64])
    assert str(caught.value) == "value is not JSON-serializable: number out of range at line 1 column 24"


def test_argument_errors():
    engine = q.DelegateDispatchEngine()
    calls = []
    for key in (1, None, b"k"):
        with pytest.raises(TypeError) as caught:
            engine.dispatch(key, lambda: calls.append(1))
        assert "while processing 'key'" in getattr(caught.value, "__notes__", [])
    assert calls == []
    with pytest.raises(TypeError):
        engine.dispatch("k")
    with pytest.raises(TypeError):
        engine.dispatch("k", lambda: 1, 2)
    # A non-callable action fails as calling it fails, and caches nothing.
    with pytest.raises(TypeError):
        engine.dispatch("k", 3)
    assert engine.dispatch("k", lambda: 1).executed


def test_class_shape():
    assert q.DelegateDispatchEngine.__text_signature__ == "()"
    assert q.DelegateDispatchEngine.dispatch.__text_signature__ == "($self, key, action)"
    assert q.DelegateDispatchEngine.__doc__.startswith(
        "The exactly-once idempotent dispatch engine (the dispatch factor).")
    assert "never pruned" in q.DelegateDispatchEngine.__doc__
    assert "first stored value" in q.DelegateDispatchEngine.__doc__
    assert q.DelegateDispatchOutcome.value.__doc__.startswith(
        "The action's result (fresh on first dispatch, cached on replay).")
    assert q.DelegateDispatchOutcome.__doc__.startswith("The outcome of a dispatch")
    with pytest.raises(TypeError):
        q.DelegateDispatchEngine(1)
    with pytest.raises(TypeError):
        q.DelegateDispatchEngine(cache={})
    with pytest.raises(TypeError):
        q.DelegateDispatchOutcome()
    assert repr(q.DelegateDispatchEngine()) == "DelegateDispatchEngine()"
    outcome = q.DelegateDispatchEngine().dispatch("k", lambda: 1)
    for name in ("value", "disposition", "executed"):
        with pytest.raises(AttributeError):
            setattr(outcome, name, 2)
    for cls in (q.DelegateDispatchEngine, q.DelegateDispatchOutcome):
        assert cls.__module__ == "builtins"
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


def test_engines_do_not_share_a_cache():
    a, b = q.DelegateDispatchEngine(), q.DelegateDispatchEngine()
    a.dispatch("k", lambda: 1)
    assert b.dispatch("k", lambda: 2).value == 2
    assert a.dispatch("k", never_called).value == 1


def run_bounded(body):
    """Runs body on a daemon thread; a deadlock fails instead of hanging."""
    out = {}

    def target():
        try:
            out["result"] = body()
        except BaseException as error:  # handed to the test thread
            out["error"] = error

    worker = threading.Thread(target=target, daemon=True)
    worker.start()
    worker.join(timeout=60)
    assert not worker.is_alive(), "the dispatch did not return"
    if "error" in out:
        raise out["error"]
    return out["result"]


def test_an_action_may_dispatch_on_its_own_engine():
    engine = q.DelegateDispatchEngine()
    seen = {}

    def outer():
        # The same key from inside its own action: the inner dispatch runs and
        # stores first; the outer one then reports executed with that value.
        seen["inner"] = engine.dispatch("k", lambda: {"from": "inner"})
        seen["other"] = engine.dispatch("other", lambda: engine.dispatch("k", never_called).value)
        return {"from": "outer"}

    result = run_bounded(lambda: engine.dispatch("k", outer))
    assert (result.disposition, result.value) == ("executed", {"from": "inner"})
    assert (seen["inner"].disposition, seen["inner"].value) == ("executed", {"from": "inner"})
    assert seen["other"].value == {"from": "inner"}
    assert engine.dispatch("k", never_called).value == {"from": "inner"}


def test_a_deeply_recursive_dispatch_returns():
    engine = q.DelegateDispatchEngine()

    def level(n):
        if n == 0:
            return 0
        return engine.dispatch(f"k{n - 1}", lambda: level(n - 1)).value + 1

    assert run_bounded(lambda: engine.dispatch("top", lambda: level(50)).value) == 50
    assert engine.dispatch("k10", never_called).value == 10
