"""The thread-bound classes (ElicitationSystem, McpGovernanceEnforcer,
McpGovernanceMiddleware): every method called from a second thread raises
the panic and changes nothing; an instance released on another thread is
kept alive and reported, not torn down there."""
import gc
import json
import sys
import threading

import pytest

from quorvel._quorvel import (
    ElicitationSystem,
    McpGovernanceConfig,
    McpGovernanceEnforcer,
    McpGovernanceMiddleware,
    McpToolPolicy,
)


def on_another_thread(fn):
    """What fn() raised on a thread of its own (None when it returned)."""
    caught = []

    def run():
        try:
            fn()
            caught.append(None)
        except BaseException as e:  # the panic is a BaseException
            # Without its traceback: a cycle through this frame would leave the
            # objects to the collector, which may run on any thread.
            caught.append(e.with_traceback(None))

    t = threading.Thread(target=run)
    t.start()
    t.join()
    return caught[0]


def assert_panic(error, bound_name):
    assert error is not None
    assert type(error).__name__ == "PanicException"
    assert not isinstance(error, Exception)
    assert str(error) == f"{bound_name} is unsendable, but sent to another thread"


def make_objects():
    calls = []
    es = ElicitationSystem(send=lambda text: calls.append(text))
    enforcer = McpGovernanceEnforcer(McpGovernanceConfig(default_policy="ALLOW",
                                                         tool_policies=[McpToolPolicy("t")]))
    mw = McpGovernanceMiddleware(enforcer, lambda name, args: calls.append(name))
    return es, enforcer, mw, calls


ELICITATION_CALLS = [
    lambda es: es.request_input("q", timeout_secs=0),
    lambda es: es.provide_input("id", 1),
    lambda es: es.cancel_request("id"),
    lambda es: es.bind_transport(print),
    lambda es: es.unbind_transport(),
    lambda es: es.is_transport_bound(),
    lambda es: es.pending_count(),
    lambda es: es.request_input(),  # refused before the arguments are looked at
]
ENFORCER_CALLS = [
    lambda e: e.check_tool_call({"tool_name": "t"}),
    lambda e: e.check_tool_call("not even a dict"),
    lambda e: e.audit_len(),
    lambda e: e.audit_entries(),
]
MIDDLEWARE_CALLS = [
    lambda mw: mw.invoke("t", {"a": 1}),
    lambda mw: mw.invoke(42),
]


@pytest.mark.parametrize("index, call", list(enumerate(ELICITATION_CALLS + ENFORCER_CALLS + MIDDLEWARE_CALLS)))
def test_every_method_refuses_another_thread(index, call):
    es, enforcer, mw, calls = make_objects()
    if index < len(ELICITATION_CALLS):
        target, name = es, "PyElicitationSystem"
    elif index < len(ELICITATION_CALLS) + len(ENFORCER_CALLS):
        target, name = enforcer, "PyMcpGovernanceEnforcer"
    else:
        target, name = mw, "PyMcpGovernanceMiddleware"
    assert_panic(on_another_thread(lambda: call(target)), name)
    assert calls == []
    assert es.is_transport_bound() is True and es.pending_count() == 0
    assert enforcer.audit_len() == 0
    # Still whole on its own thread.
    assert mw.invoke("t")["executed"] is True
    assert enforcer.audit_len() == 1


def test_a_middleware_is_made_on_its_enforcers_thread():
    enforcer = McpGovernanceEnforcer(McpGovernanceConfig())
    assert_panic(on_another_thread(lambda: McpGovernanceMiddleware(enforcer, print)), "PyMcpGovernanceEnforcer")


def test_the_value_classes_are_not_bound():
    policy = McpToolPolicy("t")
    config = McpGovernanceConfig(tool_policies=[policy])
    assert on_another_thread(lambda: (policy.to_dict(), config.to_dict(), McpGovernanceEnforcer(config))) is None


def test_constructing_on_another_thread_binds_to_that_thread():
    made = []
    assert on_another_thread(lambda: made.append(ElicitationSystem())) is None
    es = made.pop()
    with pytest.raises(BaseException) as refused:
        es.pending_count()
    assert_panic(refused.value, "PyElicitationSystem")
    reports = []
    hook, sys.unraisablehook = sys.unraisablehook, reports.append
    try:
        del es, refused
        gc.collect()
    finally:
        sys.unraisablehook = hook
    assert [r.exc_type for r in reports] == [RuntimeWarning]
    assert str(reports[0].exc_value) == "PyElicitationSystem is unsendable, but is being dropped on another thread"


@pytest.mark.parametrize("make, name", [
    (lambda: ElicitationSystem(send=print), "PyElicitationSystem"),
    (lambda: McpGovernanceEnforcer(McpGovernanceConfig()), "PyMcpGovernanceEnforcer"),
])
def test_released_on_another_thread_is_leaked_and_reported(make, name):
    # Earlier tests' garbage is collected on this thread first, so a
    # collection in the other thread cannot report it as well.
    gc.collect()
    box = [make()]
    reports = []
    hook, sys.unraisablehook = sys.unraisablehook, reports.append
    try:
        assert on_another_thread(lambda: box.clear()) is None
    finally:
        sys.unraisablehook = hook
    assert len(reports) == 1
    assert reports[0].exc_type is RuntimeWarning
    assert str(reports[0].exc_value) == f"{name} is unsendable, but is being dropped on another thread"


def test_a_request_answered_on_the_creating_thread():
    seen = []
    es = ElicitationSystem()

    def send(text):
        seen.append(threading.get_ident())
        es.provide_input(json.loads(text)["id"], "ok")

    es.bind_transport(send)
    assert es.request_input("q") == "ok"
    assert seen == [threading.get_ident()]
