"""EnsembleAgent and MapReduceAgent: reducers, order, failures, gates."""
import threading

import pytest

from quorvel import _quorvel as q
from orchestration_support import Recorder, allow_actions, check_result, const, KEYS

KINDS = [(q.EnsembleAgent, "add_member", "member_count", "ensemble"),
         (q.MapReduceAgent, "add_worker", "worker_count", "map-reduce")]


def built(cls, answers, **kwargs):
    agent = cls("fan", **kwargs)
    add = getattr(agent, "add_member" if cls is q.EnsembleAgent else "add_worker")
    for i, a in enumerate(answers):
        add(q.WorkerAgent(f"member{i}", a if callable(a) else const(a)))
    return agent


failing = Recorder(fail_first=10 ** 9, error=ValueError("down"))


@pytest.mark.parametrize("parallel", [True, False])
@pytest.mark.parametrize("cls, reducer, answers, response", [
    (q.EnsembleAgent, None, ["yes", "no", "yes"], "yes"),
    (q.EnsembleAgent, None, ["a", "b", "c"], "a"),
    (q.EnsembleAgent, None, ["b", "a", "a", "b"], "b"),
    (q.EnsembleAgent, "vote", ["x", "y", "y"], "y"),
    (q.EnsembleAgent, "majority_vote", ["Yes", "yes", "yes "], "Yes"),
    (q.EnsembleAgent, "concat", ["x", "y"], "x\ny"),
    (q.MapReduceAgent, None, ["x", "y"], "x\ny"),
    (q.MapReduceAgent, None, ["x", failing, "z"], "x\nz"),
    (q.MapReduceAgent, "majority_vote", ["p", "q", "q"], "q"),
    (q.EnsembleAgent, None, [failing, "n", "m", "m"], "m"),
    (q.MapReduceAgent, lambda rs: "|".join(rs), ["1", failing, "3"], "1|3"),
    (q.EnsembleAgent, lambda rs: str(len(rs)), ["1", "2"], "2"),
])
def test_reductions(cls, reducer, answers, response, parallel):
    kwargs = {"parallel": parallel}
    if reducer is not None:
        kwargs["reducer"] = reducer
    check_result(built(cls, answers, **kwargs).run("in"), response)


@pytest.mark.parametrize("cls, prefix", [(q.EnsembleAgent, "ensemble"), (q.MapReduceAgent, "map-reduce")])
def test_best_score_keeps_the_winners_result(cls, prefix):
    agent = built(cls, ["ab", "cd", "e"], reducer="best_score")
    out = agent.run("x")
    assert list(out) == KEYS and out["response"] == "ab"
    agent = built(cls, ["a", "ccc", "dd"], reducer="best_score")
    assert agent.run("x")["response"] == "ccc"


@pytest.mark.parametrize("cls, _, __, prefix", KINDS)
def test_every_member_failing_raises_the_first_error(cls, _, __, prefix):
    first = Recorder(fail_first=1, error=KeyError("first"))
    second = Recorder(fail_first=1, error=ValueError("second"))
    with pytest.raises(RuntimeError) as e:
        built(cls, [first, second]).run("x")
    assert str(e.value) == f"{prefix} run failed: tool execution error: Python callback failed: KeyError: 'first'"
    assert first.inputs == second.inputs == ["x"]


@pytest.mark.parametrize("cls, _, __, prefix", KINDS)
def test_reducer_callable_errors(cls, _, __, prefix):
    def boom(responses):
        raise ValueError("nope")

    with pytest.raises(RuntimeError) as e:
        built(cls, ["a"], reducer=boom).run("x")
    assert str(e.value) == f"{prefix} run failed: tool execution error: reducer callback failed: ValueError: nope"
    with pytest.raises(RuntimeError) as e:
        built(cls, ["a"], reducer=lambda rs: 42).run("x")
    assert str(e.value).startswith(f"{prefix} run failed: tool execution error: reducer must return str: TypeError")


def test_reducer_gets_only_successes_and_is_skipped_without_any():
    calls = []

    def reducer(rs):
        calls.append(list(rs))
        return "r"

    built(q.MapReduceAgent, ["a", failing, "c"], reducer=reducer).run("x")
    with pytest.raises(RuntimeError, match="down"):
        built(q.MapReduceAgent, [failing, failing], reducer=reducer).run("x")
    assert calls == [["a", "c"]]


@pytest.mark.parametrize("cls", [q.EnsembleAgent, q.MapReduceAgent])
@pytest.mark.parametrize("reducer, message", [
    ("Majority_Vote", 'unknown reducer "Majority_Vote"; use "concat", "majority_vote", "best_score", or a callable '
                      '(list[str]) -> str'),
    ("", 'unknown reducer ""; use "concat", "majority_vote", "best_score", or a callable (list[str]) -> str'),
    (5, "reducer must be a built-in name string or a callable (list[str]) -> str"),
    (b"concat", "reducer must be a built-in name string or a callable (list[str]) -> str"),
])
def test_reducer_refused(cls, reducer, message):
    with pytest.raises(ValueError) as e:
        cls("fan", reducer=reducer)
    assert str(e.value) == message


@pytest.mark.parametrize("cls, add, count, prefix", KINDS)
def test_getters_repr_and_empty_run(cls, add, count, prefix):
    agent = cls("s")
    head = "EnsembleAgent" if cls is q.EnsembleAgent else "MapReduceAgent"
    label = "members" if cls is q.EnsembleAgent else "workers"
    assert repr(agent) == f'{head}(name="s", {label}=0, parallel=true)'
    with pytest.raises(RuntimeError) as e:
        agent.run("x")
    noun = "has no members; call add_member()" if cls is q.EnsembleAgent else "has no workers; call add_worker()"
    assert str(e.value) == f"{prefix} {noun} before run()"
    w = q.WorkerAgent("coder", str)
    getattr(agent, add)(w)
    getattr(agent, add)(w)  # the same worker twice runs twice
    assert (agent.name, getattr(agent, count)) == ("s", 2)
    assert repr(cls("a\tb", parallel=False)) == f'{head}(name="a\\tb", {label}=0, parallel=false)'
    with pytest.raises(TypeError) as e:
        getattr(agent, add)("coder")
    assert "while processing 'worker'" in e.value.__notes__
    with pytest.raises(TypeError):
        agent.run(input_text="x")


def test_empty_run_is_refused_before_the_gate(engine):
    with pytest.raises(RuntimeError, match="has no members"):
        q.EnsembleAgent("e", governance=engine, role_address="D1-R1").run("x")


def test_sequential_runs_in_order_added():
    order = []

    def member(tag):
        return lambda s: order.append(tag) or tag

    agent = built(q.MapReduceAgent, [member("c"), member("a"), member("b")], parallel=False)
    check_result(agent.run("x"), "c\na\nb")
    assert order == ["c", "a", "b"]


def test_parallel_outcomes_keep_member_order():
    agent = built(q.MapReduceAgent, [const(str(i)) for i in range(12)])
    assert agent.run("x")["response"] == "\n".join(str(i) for i in range(12))


@pytest.mark.parametrize("cls, _, __, prefix", KINDS)
def test_agent_gate_fails_before_any_member(engine, cls, _, __, prefix):
    f = Recorder()
    agent = built(cls, [f], governance=engine, role_address="D1-R1")
    with pytest.raises(RuntimeError, match=f"^{prefix} run failed: hook blocked execution: outbound llm_call to "
                                           f"'fan' blocked by governance: "):
        agent.run("x")
    assert f.inputs == []
    allow_actions(engine, "llm_call:fan")
    check_result(agent.run("x"), "x")


def test_member_gate_counts_as_a_failed_member(engine):
    gated = Recorder()
    agent = q.EnsembleAgent("fan")
    agent.add_member(q.WorkerAgent("gated", gated, governance=engine, role_address="D1-R1"))
    agent.add_member(q.WorkerAgent("open", const("ok")))
    check_result(agent.run("x"), "ok")
    assert gated.inputs == []


def test_governance_pair_checked_after_the_reducer(engine):
    with pytest.raises(ValueError, match="unknown reducer"):
        q.EnsembleAgent("e", reducer="nope", governance=engine)
    with pytest.raises(ValueError, match="provided together"):
        q.MapReduceAgent("m", governance=engine)


def test_a_run_works_on_a_snapshot():
    started, go = threading.Event(), threading.Event()
    late = Recorder()

    def slow(text):
        started.set()
        go.wait(10)
        return "slow"

    agent = built(q.MapReduceAgent, [slow], parallel=False)
    out = {}
    t = threading.Thread(target=lambda: out.setdefault("r", agent.run("x")))
    t.start()
    assert started.wait(10)
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        agent.add_worker(q.WorkerAgent("late", late))
    go.set()
    t.join(10)
    assert out["r"]["response"] == "slow" and late.inputs == []
    agent.add_worker(q.WorkerAgent("late", late))
    assert agent.run("y")["response"] == "slow\ny"
