"""MultiAgentOrchestrator: routes, dependency levels, the concurrency limit,
the result dict, its errors and the governance gate."""
import threading
import time

import pytest

from quorvel import _quorvel as q
from orchestration_support import Recorder, allow_actions, check_result, const


def orchestrator(*names, always=True, **agents):
    o = q.MultiAgentOrchestrator()
    for name in names:
        o.add_agent(name, const(name.upper()))
        if always:
            o.add_route("always", name)
    return o


def test_researcher_then_writer():
    o = q.MultiAgentOrchestrator()
    researcher = Recorder(lambda s: "facts about " + s)
    writer = Recorder(lambda s: "essay on [" + s + "]")
    o.add_agent("researcher", researcher)
    o.add_agent("writer", writer, description="writes")
    o.add_route("always", "researcher")
    o.add_route("always", "writer")
    o.add_dependency("writer", "researcher")
    d = o.orchestrate("owls")
    assert list(d) == ["final_output", "total_iterations", "total_tokens", "duration_ms", "agent_results"]
    assert writer.inputs == ["facts about owls"]
    assert d["final_output"] == ("--- researcher ---\nfacts about owls\n\n--- writer ---\n"
                                 "essay on [facts about owls]")
    assert (d["total_iterations"], d["total_tokens"], d["duration_ms"]) == (2, 0, 0)
    assert list(d["agent_results"]) == ["researcher", "writer"]
    check_result(d["agent_results"]["writer"], "essay on [facts about owls]")


def test_one_agent_gives_its_response_alone():
    d = orchestrator("solo").orchestrate(input="x")
    assert d["final_output"] == "SOLO"
    assert d["total_iterations"] == 1


def test_independent_agents_follow_completion_order():
    d = orchestrator("a", "b").orchestrate("x")
    names = list(d["agent_results"])
    assert sorted(names) == ["a", "b"]
    assert d["final_output"] == "\n\n".join(f"--- {n} ---\n{n.upper()}" for n in names)


ROUTE_CASES = [
    # (routes, expected agents that ran)
    ([("always", "ghost"), ("always", "a")], ["a"]),
    ([("custom-raise", "a"), ("always", "b")], ["b"]),
    ([("custom-one", "a"), ("always", "b")], ["b"]),
    ([("custom-true", "a"), ("always", "a")], ["a"]),
    ([("custom-true", "b")], ["b"]),
]


def predicate(kind):
    def raising(_):
        raise RuntimeError("no")
    return {"custom-raise": raising, "custom-one": lambda _: 1, "custom-true": lambda _: True}[kind]


@pytest.mark.parametrize("routes,ran", ROUTE_CASES)
def test_routes_select(routes, ran):
    o = orchestrator("a", "b", always=False)
    for condition, target in routes:
        if condition == "always":
            o.add_route("always", target)
        else:
            o.add_custom_route(predicate(condition), target)
    d = o.orchestrate("x")
    assert sorted(d["agent_results"]) == ran


def test_predicate_gets_the_input():
    seen = []
    o = orchestrator("a", always=False)
    o.add_custom_route(lambda s: seen.append(s) or True, "a")
    o.orchestrate("the input")
    assert seen == ["the input"]


ERROR_CASES = [
    ("no agents", lambda o: None, "configuration error: no agents registered in orchestrator"),
    ("no route", lambda o: o.add_agent("a", str), "configuration error: no routes matched the input"),
    ("ghost only", lambda o: (o.add_agent("a", str), o.add_route("always", "ghost")),
     "configuration error: no routes matched the input"),
    ("self cycle", lambda o: (o.add_agent("a", str), o.add_route("always", "a"), o.add_dependency("a", "a")),
     "configuration error: circular dependency detected in dependency graph"),
    ("two cycle", lambda o: (o.add_agent("a", str), o.add_agent("b", str), o.add_route("always", "a"),
                             o.add_route("always", "b"), o.add_dependency("a", "b"), o.add_dependency("b", "a")),
     "configuration error: circular dependency detected in dependency graph"),
    ("raises", lambda o: (o.add_agent("a", Recorder(fail_first=1)), o.add_route("always", "a")),
     "tool execution error: Python callback failed: ValueError: bad input"),
    ("not str", lambda o: (o.add_agent("a", lambda s: 5), o.add_route("always", "a")),
     "tool execution error: callback must return str: TypeError: 'int' object cannot be converted to 'str'"),
    ("not callable", lambda o: (o.add_agent("a", 42), o.add_route("always", "a")),
     "tool execution error: Python callback failed: TypeError: 'int' object is not callable"),
]


@pytest.mark.parametrize("what,setup,error", ERROR_CASES, ids=[c[0] for c in ERROR_CASES])
def test_orchestrate_errors(what, setup, error):
    o = q.MultiAgentOrchestrator()
    setup(o)
    with pytest.raises(RuntimeError) as e:
        o.orchestrate("x")
    assert str(e.value) == "orchestration failed: " + error


def test_a_cycle_runs_no_agent():
    a = Recorder()
    o = q.MultiAgentOrchestrator()
    o.add_agent("a", a)
    o.add_agent("b", a)
    o.add_route("always", "a")
    o.add_route("always", "b")
    o.add_dependency("b", "b")
    with pytest.raises(RuntimeError, match="circular"):
        o.orchestrate("x")
    assert a.inputs == []


def test_dependency_on_an_unselected_agent_is_ignored():
    writer = Recorder(lambda s: "w:" + s)
    o = q.MultiAgentOrchestrator()
    o.add_agent("researcher", const("r"))
    o.add_agent("writer", writer)
    o.add_route("always", "writer")
    o.add_dependency("writer", "researcher")
    assert o.orchestrate("task")["final_output"] == "w:task"
    assert writer.inputs == ["task"]


def test_dependency_inputs_join_in_declared_order():
    c = Recorder()
    o = orchestrator("a", "b")
    o.add_agent("c", c)
    o.add_route("always", "c")
    o.add_dependency("c", "b")
    o.add_dependency("c", "ghost")
    o.add_dependency("c", "a")
    o.orchestrate("x")
    assert c.inputs == ["B\n\nA"]


@pytest.mark.parametrize("condition,message", [
    ("contains:billing",
     'routing condition "contains:billing" is BLOCKED: keyword and regex matching on agent input violate the '
     'LLM-first routing rule (LLM-first routing). Use "always" for unconditional routing, or '
     'add_custom_route(predicate, target) with a caller-owned (typically LLM-backed) predicate.'),
    ("regex:.*",
     'routing condition "regex:.*" is BLOCKED: keyword and regex matching on agent input violate the '
     'LLM-first routing rule (LLM-first routing). Use "always" for unconditional routing, or '
     'add_custom_route(predicate, target) with a caller-owned (typically LLM-backed) predicate.'),
    ("Always",
     'unknown routing condition: "Always"; only "always" is supported. For caller-owned predicate routing, use '
     'add_custom_route(predicate, target).'),
    ('a"b\n', 'unknown routing condition: "a\\"b\\n"; only "always" is supported. For caller-owned predicate '
     'routing, use add_custom_route(predicate, target).'),
])
def test_refused_conditions(condition, message):
    o = q.MultiAgentOrchestrator()
    with pytest.raises(ValueError) as e:
        o.add_route(condition, "x")
    assert str(e.value) == message
    o.add_agent("x", str)
    with pytest.raises(RuntimeError, match="no routes matched"):
        o.orchestrate("in")


def test_add_agent_replaces_in_place():
    o = q.MultiAgentOrchestrator()
    o.add_agent("a", const("first"))
    o.add_agent("b", const("b"))
    o.add_agent("a", const("second"))
    assert (o.agent_count, o.agent_names, repr(o)) == (2, ["a", "b"], "MultiAgentOrchestrator(agents=2)")
    o.add_route("always", "a")
    assert o.orchestrate("x")["final_output"] == "second"


class Gauge:
    """A callable that sleeps with the interpreter lock released and records
    how many calls overlapped."""

    def __init__(self):
        self.now = self.peak = 0
        self.lock = threading.Lock()

    def __call__(self, s):
        with self.lock:
            self.now += 1
            self.peak = max(self.peak, self.now)
        time.sleep(0.02)
        with self.lock:
            self.now -= 1
        return s


@pytest.mark.parametrize("limit,stored", [(0, 1), (1, 1), (3, 3), (2 ** 61, 2 ** 61 - 1), (2 ** 64 - 1, 2 ** 61 - 1)])
def test_concurrency_limit_is_accepted(limit, stored):
    o = orchestrator("a", "b", "c")
    o.set_concurrency_limit(limit)
    assert o.orchestrate("x")["total_iterations"] == 3


@pytest.mark.parametrize("bad,error", [(-1, OverflowError), (2 ** 64, OverflowError), ("3", TypeError)])
def test_concurrency_limit_refuses(bad, error):
    with pytest.raises(error):
        q.MultiAgentOrchestrator().set_concurrency_limit(bad)


def test_limit_one_runs_agents_one_after_another():
    g = Gauge()
    o = q.MultiAgentOrchestrator()
    for n in "abc":
        o.add_agent(n, g)
        o.add_route("always", n)
    o.set_concurrency_limit(1)
    assert o.orchestrate("x")["total_iterations"] == 3
    assert g.peak == 1


def test_input_rule():
    o = orchestrator("a")
    with pytest.raises(TypeError, match=r"MultiAgentOrchestrator.orchestrate\(\) missing required argument 'input'"):
        q.MultiAgentOrchestrator().orchestrate()
    with pytest.raises(TypeError, match="got both 'input' and the deprecated alias"):
        o.orchestrate("x", input_text="y")
    with pytest.deprecated_call():
        assert o.orchestrate(input_text="y")["final_output"] == "A"
    with pytest.raises(TypeError):
        o.orchestrate(5)


def test_mutation_during_a_run_is_refused_and_the_run_is_unchanged():
    started, release = threading.Event(), threading.Event()

    def slow(s):
        started.set()
        release.wait(10)
        return "slow"

    o = q.MultiAgentOrchestrator()
    o.add_agent("a", slow)
    o.add_route("always", "a")
    out = {}
    t = threading.Thread(target=lambda: out.update(o.orchestrate("x")))
    t.start()
    assert started.wait(10)
    for call in (lambda: o.add_agent("b", str), lambda: o.add_route("always", "a"),
                 lambda: o.add_custom_route(bool, "a"), lambda: o.add_dependency("a", "b"),
                 lambda: o.set_concurrency_limit(2)):
        with pytest.raises(RuntimeError, match="Already borrowed"):
            call()
    assert o.agent_count == 1
    release.set()
    t.join(10)
    assert out["final_output"] == "slow"
    o.add_agent("b", str)
    assert o.agent_count == 2


def test_governance_gate(engine):
    denied = q.MultiAgentOrchestrator(governance=engine, role_address="D1-R1")
    denied.add_agent("a", str)
    denied.add_route("always", "a")
    with pytest.raises(RuntimeError) as e:
        denied.orchestrate("x")
    assert str(e.value).startswith("orchestration failed: hook blocked execution: outbound llm_call to "
                                   "'multi_agent_orchestrator' blocked by governance: ")
    allow_actions(engine, "llm_call:multi_agent_orchestrator")
    allowed = q.MultiAgentOrchestrator(engine, " D1-R1 ")
    with pytest.raises(RuntimeError, match="no agents registered"):
        allowed.orchestrate("x")
    with pytest.raises(ValueError, match="provided together"):
        q.MultiAgentOrchestrator(governance=engine)
    with pytest.raises(ValueError, match="non-empty D/T/R"):
        q.MultiAgentOrchestrator(engine, "  ")
    with pytest.raises(TypeError):
        q.MultiAgentOrchestrator("engine", "D1-R1")
