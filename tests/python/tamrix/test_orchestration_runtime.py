"""OrchestrationRuntime: its settings, strategies, registration and runs
over mock agents and a fake provider that stalls."""
import threading
import time

import pytest

from agent_kit import chat, wait_for
from log_support import run_logged
from net_kit import Reply
from quorvel import _quorvel as q

RESULT_KEYS = ["input", "strategy", "agent_count", "agents", "agent_results", "final_output", "total_iterations",
               "total_tokens", "duration_ms"]
RUN_KEYS = ["response", "iterations", "tool_calls_made", "total_tokens", "prompt_tokens", "completion_tokens",
            "duration_ms", "session_id", "tool_names_invoked"]


def agent(client, model="mock-model"):
    return q.Agent(q.AgentConfig(model=model, max_iterations=1), client)


def runtime(strategy="sequential", coordinator=None, **settings):
    rt = q.OrchestrationRuntime()
    rt.set_strategy(strategy, coordinator)
    for name, value in settings.items():
        setattr(rt, name, value)
    return rt


# ---------------------------------------------------------------------------
# Settings


def test_new_runtime():
    rt = q.OrchestrationRuntime()
    assert repr(rt) == 'OrchestrationRuntime(strategy="sequential", agent_count=0)'
    assert (rt.strategy_name, rt.agent_count) == ("sequential", 0)
    with pytest.raises(TypeError):
        q.OrchestrationRuntime(1)


@pytest.mark.parametrize("name", ["max_iterations", "max_agent_calls", "fail_fast", "timeout_secs"])
def test_write_only_settings(name):
    rt = q.OrchestrationRuntime()
    with pytest.raises(AttributeError):
        getattr(rt, name)
    with pytest.raises(AttributeError) as e:
        delattr(rt, name)
    assert str(e.value) == "property has no deleter"


@pytest.mark.parametrize("name", ["strategy_name", "agent_count"])
def test_read_only_settings(name):
    with pytest.raises(AttributeError):
        setattr(q.OrchestrationRuntime(), name, 1)


@pytest.mark.parametrize(
    "name, value, error, text, note",
    [
        ("max_iterations", -1, OverflowError, "out of range integral type conversion attempted", "max"),
        ("max_iterations", 2**32, OverflowError, "out of range integral type conversion attempted", "max"),
        ("max_iterations", 2**64, OverflowError, None, "max"),
        ("max_iterations", 1.0, TypeError, None, "max"),
        ("max_agent_calls", -1, OverflowError, "out of range integral type conversion attempted", "max"),
        ("max_agent_calls", "3", TypeError, None, "max"),
        ("fail_fast", 1, TypeError, "'int' object is not an instance of 'bool'", "fail_fast"),
        ("fail_fast", None, TypeError, None, "fail_fast"),
        ("timeout_secs", 1.5, TypeError, None, "seconds"),
        ("timeout_secs", -1, OverflowError, None, "seconds"),
        ("timeout_secs", 2**64, OverflowError, None, "seconds"),
    ],
)
def test_setter_refusals(name, value, error, text, note):
    rt = q.OrchestrationRuntime()
    with pytest.raises(error) as e:
        setattr(rt, name, value)
    if text is not None:
        assert str(e.value) == text
    assert e.value.__notes__ == [f"while processing '{note}'"]


def test_accepted_settings_take_effect():
    client = q.LlmClient.mock(responses=["a", "b", "c"])
    rt = runtime()
    for name in ("a", "b", "c"):
        rt.add_agent(name, agent(client))
    rt.max_iterations = 4294967295
    rt.max_agent_calls = 2
    rt.fail_fast = False
    rt.timeout_secs = 2**64 - 1
    rt.timeout_secs = None
    with pytest.raises(RuntimeError) as e:
        rt.run("x")
    assert str(e.value) == "orchestration run failed: max iterations reached: 2"
    assert client.call_count == 2
    rt.max_agent_calls = 0
    with pytest.raises(RuntimeError) as e:
        rt.run("x")
    assert str(e.value) == "orchestration run failed: max iterations reached: 0"


@pytest.mark.parametrize(
    "args, error, text",
    [
        (("Sequential",), ValueError, 'unknown strategy: "Sequential"'),
        (("pipeline",), ValueError, 'unknown strategy: "pipeline"'),
        (('a"b',), ValueError, 'unknown strategy: "a\\"b"'),
        (("hierarchical",), ValueError, "hierarchical strategy requires a coordinator name"),
        (("hierarchical", None), ValueError, "hierarchical strategy requires a coordinator name"),
        ((1,), TypeError, "'int' object is not an instance of 'str'"),
        (("parallel", 2), TypeError, "'int' object is not an instance of 'str'"),
    ],
)
def test_set_strategy_refusals(args, error, text):
    rt = runtime("parallel")
    with pytest.raises(error) as e:
        rt.set_strategy(*args)
    assert str(e.value) == text
    assert rt.strategy_name == "parallel"


@pytest.mark.parametrize("args, name", [(("sequential",), "sequential"), (("parallel", "ignored"), "parallel"),
                                        (("hierarchical", "boss"), "hierarchical"),
                                        (("hierarchical", ""), "hierarchical")])
def test_set_strategy(args, name):
    rt = q.OrchestrationRuntime()
    rt.set_strategy(*args)
    assert rt.strategy_name == name
    assert repr(rt) == f'OrchestrationRuntime(strategy="{name}", agent_count=0)'


@pytest.mark.parametrize(
    "name, other, error, text",
    [
        ("", None, ValueError, "agent name must be non-empty (whitespace-only names rejected)"),
        (" \t\n\u3000", None, ValueError, "agent name must be non-empty (whitespace-only names rejected)"),
        (3, None, TypeError, "'int' object is not an instance of 'str'"),
        ("a", "not an agent", TypeError, "'str' object is not an instance of 'Agent'"),
    ],
)
def test_add_agent_refusals(name, other, error, text):
    rt = q.OrchestrationRuntime()
    with pytest.raises(error) as e:
        rt.add_agent(name, other if other is not None else agent(q.LlmClient.mock()))
    assert str(e.value) == text
    assert rt.agent_count == 0


# ---------------------------------------------------------------------------
# Runs


def test_sequential_run():
    client = q.LlmClient.mock(responses=["one", "two"])
    rt = runtime()
    rt.add_agent("step1", agent(client))
    rt.add_agent("step2", agent(client))
    out = rt.run("start")
    assert list(out) == RESULT_KEYS
    assert (out["input"], out["strategy"], out["agent_count"], out["agents"]) == \
        ("start", "sequential", 2, ["step1", "step2"])
    assert (out["final_output"], out["total_iterations"]) == ("two", 2)
    assert list(out["agent_results"]) == ["step1", "step2"]
    assert all(list(r) == RUN_KEYS for r in out["agent_results"].values())
    assert out["agent_results"]["step1"]["response"] == "one"
    assert client.prompt_history == ["start", "one"]
    assert type(out["duration_ms"]) is int and type(out["total_tokens"]) is int


def test_registration_copies_the_agent_and_keeps_names_as_given():
    client = q.LlmClient.mock(responses=["r1", "r2"])
    a = agent(client)
    rt = runtime()
    rt.add_agent(" a ", a)
    a.register_tool(q.ToolDef("echo", "Echo", lambda args: "x"))  # the copy keeps no tools
    rt.add_agent("b", agent(client))
    out = rt.run("in")
    assert out["agents"] == [" a ", "b"]
    assert out["agent_results"][" a "]["tool_names_invoked"] == []
    assert client.call_count == 2  # the copy shares the client


def test_a_name_again_replaces_in_place_with_a_warning():
    body = """
from quorvel import _quorvel as q
c1, c2, c3 = q.LlmClient.mock(responses=["old"]), q.LlmClient.mock(responses=["b"]), q.LlmClient.mock(responses=["new"])
cfg = q.AgentConfig(model="m", max_iterations=1)
rt = q.OrchestrationRuntime()
rt.add_agent("step1", q.Agent(cfg, c1))
rt.add_agent("step2", q.Agent(cfg, c2))
rt.add_agent("step1", q.Agent(cfg, c3))
out = rt.run("x")
print(out["agents"], rt.agent_count, out["agent_results"]["step1"]["response"], c1.call_count)
"""
    printed, lines = run_logged(body, level="warn")
    assert printed.strip() == "['step1', 'step2'] 2 new 0"
    warnings = [line for line in lines if "PyOrchestrationRuntime.add_agent replacing existing agent" in line]
    assert len(warnings) == 1
    assert warnings[0].startswith("WARN ")
    assert "agent_name=step1" in warnings[0]


def test_parallel_run_merges_in_completion_order():
    rt = runtime("parallel")
    rt.add_agent("a", agent(q.LlmClient.mock(responses=["A"])))
    rt.add_agent("b", agent(q.LlmClient.mock(responses=["B"])))
    out = rt.run("same")
    assert out["total_iterations"] == 2
    sections = {f"--- {name} ---\n{r['response']}" for name, r in out["agent_results"].items()}
    assert set(out["final_output"].split("\n\n")) == sections == {"--- a ---\nA", "--- b ---\nB"}


def test_parallel_single_agent_output_unchanged():
    rt = runtime("parallel")
    rt.add_agent("only", agent(q.LlmClient.mock(responses=["alone"])))
    assert rt.run("x")["final_output"] == "alone"


def test_hierarchical_run():
    boss = q.LlmClient.mock(responses=["plan"])
    worker = q.LlmClient.mock(responses=["w1", "w2"])
    rt = runtime("hierarchical", "boss")
    rt.add_agent("w1", agent(worker))
    rt.add_agent("boss", agent(boss))
    rt.add_agent("w2", agent(worker))
    out = rt.run("task")
    assert out["final_output"] == "plan"
    assert list(out["agent_results"]) == ["boss", "w1", "w2"]
    assert worker.prompt_history == ["plan", "plan"]
    assert out["total_iterations"] == 3


@pytest.mark.parametrize(
    "strategy, coordinator, names, settings, text, calls",
    [
        ("sequential", None, [], {}, "configuration error: no agents registered in orchestration runtime", 0),
        ("sequential", None, ["a", "b"], {"max_agent_calls": 1}, "max iterations reached: 1", 1),
        ("sequential", None, ["a", "b"], {"max_iterations": 1}, "max iterations reached: 1", 1),
        ("parallel", None, ["a", "b", "c"], {"max_agent_calls": 2}, "max iterations reached: 2", 0),
        ("hierarchical", "boss", ["a"], {},
         "configuration error: coordinator agent 'boss' not found in registered agents", 0),
        ("hierarchical", "a", ["a", "b"], {"max_agent_calls": 0}, "max iterations reached: 0", 0),
    ],
)
def test_run_failures(strategy, coordinator, names, settings, text, calls):
    client = q.LlmClient.mock()
    rt = runtime(strategy, coordinator, **settings)
    for name in names:
        rt.add_agent(name, agent(client))
    with pytest.raises(RuntimeError) as e:
        rt.run("x")
    assert str(e.value) == "orchestration run failed: " + text
    assert client.call_count == calls
    assert rt.agent_count == len(names)


def test_an_agents_own_error_passes_through(engine):
    rt = runtime()
    rt.add_agent("g", q.Agent(q.AgentConfig(model="m"), q.LlmClient.mock(), governance=engine, role_address="D1-R1"))
    with pytest.raises(RuntimeError) as e:
        rt.run("x")
    assert str(e.value).startswith(
        "orchestration run failed: hook blocked execution: outbound llm_call to 'm' blocked by governance: ")


def test_run_argument_errors():
    rt = q.OrchestrationRuntime()
    with pytest.raises(TypeError) as e:
        rt.run(5)
    assert e.value.__notes__ == ["while processing 'input'"]


def test_settings_refused_while_a_run_is_open(openai):
    openai.script([chat("late", delay=1.0)])
    rt = runtime()
    rt.add_agent("slow", agent(q.LlmClient.from_env(), "gpt-4o"))
    done = []
    t = threading.Thread(target=lambda: done.append(rt.run("x")))
    t.start()
    assert wait_for(lambda: openai.in_flight == 1, 30)
    for change in (lambda: setattr(rt, "fail_fast", False), lambda: rt.set_strategy("parallel"),
                   lambda: rt.add_agent("x", agent(q.LlmClient.mock()))):
        with pytest.raises(RuntimeError) as e:
            change()
        assert str(e.value) == "Already borrowed"
    assert repr(rt) == 'OrchestrationRuntime(strategy="sequential", agent_count=1)'
    t.join(30)
    assert done[0]["final_output"] == "late"
    rt.fail_fast = False


def test_one_agents_runs_take_turns(openai):
    openai.script([chat("r", delay=0.2)])
    rt = runtime()
    rt.add_agent("one", agent(q.LlmClient.from_env(), "gpt-4o"))
    threads = [threading.Thread(target=rt.run, args=("x",)) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert len(openai.requests) == 4
    assert openai.max_in_flight == 1


def test_timeout_cancels_the_calls_in_flight(openai):
    openai.script([Reply(stall=True)])
    rt = runtime("parallel", timeout_secs=1)
    for name in ("a", "b", "c"):
        rt.add_agent(name, agent(q.LlmClient.from_env(), "gpt-4o"))
    started = time.monotonic()
    with pytest.raises(RuntimeError) as e:
        rt.run("x")
    took = time.monotonic() - started
    assert str(e.value) == "orchestration run failed: configuration error: orchestration timed out after 1s"
    assert 0.9 <= took < 10
    assert len(openai.requests) == 3
    # The fake sees a close within its poll of 20 ms; the calls ended before
    # the exception, so nothing is left on the area's runtime either.
    assert q._tamrix_tasks_on_row() == 0
    assert wait_for(lambda: openai.in_flight == 0, 2)
