"""SupervisorAgent and RoutingStrategy."""
import pytest

from quorvel import _quorvel as q
from orchestration_support import Recorder, allow_actions, check_result

ROUTING_TAIL = ('; only "round_robin" is supported via the string constructor. LLM-based routing requires explicit '
                'router agent setup.')


def supervisor_with(*callables, **kwargs):
    s = q.SupervisorAgent("boss", **kwargs)
    for i, f in enumerate(callables):
        s.add_worker(q.WorkerAgent(f"worker{i}", f))
    return s


def test_defaults_and_getters():
    s = supervisor_with(Recorder(), Recorder())
    assert (s.name, s.worker_count, s.worker_names) == ("boss", 2, ["worker0", "worker1"])
    assert s.worker_statuses() == [("worker0", "idle"), ("worker1", "idle")]
    assert repr(s) == 'SupervisorAgent(name="boss", workers=2, routing="round_robin")'
    assert repr(q.SupervisorAgent('a"b')) == 'SupervisorAgent(name="a\\"b", workers=0, routing="round_robin")'
    assert q.SupervisorAgent("").name == ""  # the supervisor's name is not checked


@pytest.mark.parametrize("routing", ["capability", "llm_decision", "llm_based", "ROUND_ROBIN", " round_robin", ""])
def test_routing_refused(routing):
    with pytest.raises(ValueError) as e:
        q.SupervisorAgent("boss", routing=routing)
    assert str(e.value) == f'unknown routing strategy: "{routing}"' + ROUTING_TAIL


@pytest.mark.parametrize("kwargs, error, param", [
    ({"routing": None}, TypeError, "routing"),
    ({"max_delegation_depth": None}, TypeError, "max_delegation_depth"),
    ({"max_delegation_depth": -1}, OverflowError, "max_delegation_depth"),
    ({"max_delegation_depth": 2 ** 32}, OverflowError, "max_delegation_depth"),
    ({"max_delegation_depth": 1.5}, TypeError, "max_delegation_depth"),
    ({"governance": object(), "role_address": "D1-R1"}, TypeError, "governance"),
])
def test_argument_errors(kwargs, error, param):
    with pytest.raises(error) as e:
        q.SupervisorAgent("boss", **kwargs)
    assert f"while processing '{param}'" in e.value.__notes__


def test_routing_checked_before_governance(engine):
    with pytest.raises(ValueError, match="unknown routing"):
        q.SupervisorAgent("boss", routing="x", governance=engine)
    with pytest.raises(ValueError, match="provided together"):
        q.SupervisorAgent("boss", governance=engine)
    q.SupervisorAgent("boss", max_delegation_depth=2 ** 32 - 1)


def test_every_run_goes_to_the_first_worker():
    first, second = Recorder(lambda s: "first:" + s), Recorder(lambda s: "second:" + s)
    s = supervisor_with(first, second)
    for i in range(3):
        check_result(s.run(f"t{i}"), f"first:t{i}")
    assert first.inputs == ["t0", "t1", "t2"] and second.inputs == []
    assert s.worker_statuses() == [("worker0", "idle"), ("worker1", "idle")]


def test_worker_state_is_shared_with_the_worker_object():
    w = q.WorkerAgent("coder", Recorder(fail_first=1))
    s = q.SupervisorAgent("boss")
    s.add_worker(w)
    with pytest.raises(RuntimeError) as e:
        s.run("x")
    assert str(e.value) == "supervisor run failed: tool execution error: Python callback failed: ValueError: bad input"
    assert w.status == "failed" and s.worker_statuses() == [("coder", "failed")]
    check_result(s.run("y"), "y")
    assert (w.status, w.progress) == ("idle", 1.0)


def test_duplicate_worker_name():
    s = q.SupervisorAgent("boss")
    s.add_worker(q.WorkerAgent("coder", str))
    with pytest.raises(ValueError) as e:
        s.add_worker(q.WorkerAgent("coder", repr))
    assert str(e.value) == 'duplicate worker name: "coder" is already registered'
    assert s.worker_count == 1


def test_add_worker_refuses_other_objects():
    s = q.SupervisorAgent("boss")
    with pytest.raises(TypeError) as e:
        s.add_worker("coder")
    assert "while processing 'worker'" in e.value.__notes__
    assert s.worker_count == 0


@pytest.mark.parametrize("depth, ok", [(0, False), (1, True), (3, True)])
def test_delegation_depth(depth, ok):
    f = Recorder()
    s = supervisor_with(f, max_delegation_depth=depth)
    if ok:
        check_result(s.run("x"), "x")
    else:
        with pytest.raises(RuntimeError) as e:
            s.run("x")
        assert str(e.value) == ("supervisor run failed: configuration error: max delegation depth (0) exceeded for "
                                "supervisor 'boss'")
    assert f.inputs == (["x"] if ok else [])


@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, "SupervisorAgent.run() missing required argument 'input'"),
    (("a",), {"input_text": "b"}, "SupervisorAgent.run() got both 'input' and the deprecated alias 'input_text'; "
                                  "pass 'input' only"),
])
def test_input_rule_comes_before_the_no_workers_check(args, kwargs, message):
    with pytest.raises(TypeError) as e:
        q.SupervisorAgent("boss").run(*args, **kwargs)
    assert str(e.value) == message


def test_no_workers():
    with pytest.raises(RuntimeError) as e:
        q.SupervisorAgent("boss").run("x")
    assert str(e.value) == "supervisor has no workers; call add_worker() before run()"


def test_input_text_alias():
    s = supervisor_with(Recorder())
    with pytest.warns(DeprecationWarning, match=r"^SupervisorAgent\.run\(input_text=\.\.\.\) is deprecated"):
        check_result(s.run(input_text="x"), "x")


def test_supervisor_gate(engine):
    f = Recorder()
    s = supervisor_with(f, governance=engine, role_address="D1-R1")
    with pytest.raises(RuntimeError, match="^supervisor run failed: hook blocked execution: outbound llm_call to "
                                           "'boss' blocked by governance: "):
        s.run("x")
    allow_actions(engine, "llm_call:boss")
    check_result(s.run("x"), "x")  # the worker itself carries no gate
    assert f.inputs == ["x"]


def test_worker_gate_inside_a_supervisor(engine):
    f = Recorder()
    s = q.SupervisorAgent("boss")
    s.add_worker(q.WorkerAgent("coder", f, governance=engine, role_address="D1-R1"))
    with pytest.raises(RuntimeError, match="^supervisor run failed: hook blocked execution: outbound llm_call to "
                                           "'coder' blocked"):
        s.run("x")
    assert f.inputs == [] and s.worker_statuses() == [("coder", "idle")]


def test_nested_supervisor_through_a_worker():
    inner = supervisor_with(Recorder(lambda s: "inner:" + s))
    outer = q.SupervisorAgent("outer")
    outer.add_worker(q.WorkerAgent("bridge", lambda s: inner.run(s)["response"]))
    check_result(outer.run("x"), "inner:x")


# --- RoutingStrategy


@pytest.mark.parametrize("args, value", [((), "round_robin"), (("round_robin",), "round_robin"),
                                          (("llm_based",), "llm_based")])
def test_routing_strategy_values(args, value):
    r = q.RoutingStrategy(*args)
    assert (r.value, str(r), repr(r)) == (value, value, f"RoutingStrategy('{value}')")


@pytest.mark.parametrize("text", ["capability", "Round_Robin", "", "llm"])
def test_routing_strategy_refused(text):
    with pytest.raises(ValueError) as e:
        q.RoutingStrategy(text)
    assert str(e.value) == f'unknown routing strategy: "{text}"; expected round_robin or llm_based'


@pytest.mark.parametrize("value", [None, 1, b"round_robin"])
def test_routing_strategy_types(value):
    with pytest.raises(TypeError) as e:
        q.RoutingStrategy(value)
    assert "while processing 'strategy'" in e.value.__notes__


class Name(str):
    pass


def test_routing_strategy_comparisons():
    r, other = q.RoutingStrategy("llm_based"), q.RoutingStrategy("llm_based")
    assert r == "llm_based" and "llm_based" == r and r == Name("llm_based")
    assert r != "round_robin" and "round_robin" != r and not (r != "llm_based")
    assert r != other and not (r == other) and r == r
    assert r != 1 and r != None  # noqa: E711
    for op in ("__lt__", "__le__", "__gt__", "__ge__"):
        assert getattr(r, op)("llm_based") is NotImplemented
    with pytest.raises(TypeError):
        r < "x"  # noqa: B015
    with pytest.raises(TypeError):
        hash(r)
