"""DelegateEngine: the order of its construction checks around the
deprecation warning, the governed refusal and the gate; the configuration
read from the agent at each call; blocking and streamed runs; a stream
closed early leaving no task behind."""
import warnings

import pytest

from agent_kit import Recorder, chat, wait_for
from quorvel import _quorvel as q

WARNING = ("quorvel.DelegateEngine runs the TAOD loop UNGOVERNED (no egress interceptor) and is deprecated; use "
           "quorvel.GovernedAgentRuntime for the governed path (spine-adjudicated, fail-closed egress).")
REFUSED = ("quorvel.DelegateEngine cannot run governed -- it has no egress interceptor; governed=True is refused "
           "fail-closed. Use quorvel.GovernedAgentRuntime for spine-adjudicated, fail-closed governed execution.")
GATE_START = "A bare un-governed real-egress client was constructed while the QUORVEL_GOVERNANCE_REQUIRED"


def mock(responses=("Hello!",)):
    return q.LlmClient.mock(responses=list(responses))


def agent(model="gpt-4o", **kw):
    return q.Agent(q.AgentConfig(model=model, **kw), mock())


class Wrapper:
    def __init__(self, core):
        self.core_agent = core


def construct(*args, **kwargs):
    """The engine (or the exception) and the warnings the call issued."""
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        try:
            out = q.DelegateEngine(*args, **kwargs)
        except Exception as e:  # noqa: BLE001 - the table below names each
            out = e
    return out, [(w.category, str(w.message)) for w in seen]


def test_one_deprecation_warning_per_construction():
    a, c = agent(), mock()
    for _ in range(2):
        engine, seen = construct(a, c)
        assert isinstance(engine, q.DelegateEngine)
        assert seen == [(DeprecationWarning, WARNING)]
    assert engine.is_governed is False
    assert repr(engine) == 'DelegateEngine(model="gpt-4o", governed=false)'
    assert engine.model == "gpt-4o"


def test_warning_as_error_makes_no_engine():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(DeprecationWarning) as e:
            q.DelegateEngine(agent(), mock())
    assert str(e.value).startswith("quorvel.DelegateEngine runs the TAOD loop UNGOVERNED")


@pytest.mark.parametrize("args, kwargs, exc, text, warned", [
    (("AGENT", 5), {}, TypeError, None, False),
    (("AGENT", "CLIENT"), {"governed": "yes"}, TypeError, None, False),
    (("AGENT", "CLIENT"), {"governed": None}, TypeError, None, False),
    (("AGENT", "CLIENT"), {"ungoverned": 1}, TypeError, None, False),
    ((5, 5), {"governed": True}, TypeError, None, False),
    (("AGENT", "CLIENT"), {"governed": True}, ValueError, REFUSED, True),
    ((5, "CLIENT"), {"governed": True}, ValueError, REFUSED, True),
    ((5, "CLIENT"), {}, TypeError,
     "DelegateEngine requires an Agent instance as the first argument, or an object exposing a `core_agent` "
     "attribute that is one (quorvel.tamrix.BaseAgent does); got int", True),
    ((Wrapper(3), "CLIENT"), {}, TypeError,
     "DelegateEngine requires an Agent instance as the first argument; the object passed exposes `core_agent` but "
     "it is a int, not an Agent", True),
])
def test_check_order(args, kwargs, exc, text, warned):
    fill = {"AGENT": agent(), "CLIENT": mock()}
    args = tuple(fill.get(a, a) if isinstance(a, str) else a for a in args)
    out, seen = construct(*args, **kwargs)
    assert isinstance(out, exc)
    if text is not None:
        assert str(out) == text
    assert seen == ([(DeprecationWarning, WARNING)] if warned else [])


def test_a_wrapped_agent_and_the_run_dict():
    engine, _ = construct(Wrapper(agent()), mock(["Done."]))
    out = engine.run("go")
    assert list(out) == ["response", "iterations", "tool_calls_made", "duration_ms"]
    assert (out["response"], out["iterations"], out["tool_calls_made"]) == ("Done.", 1, [])


def test_the_engines_client_and_the_agents_tools_are_used():
    rec = Recorder("r")
    reg = q.ToolRegistry()
    reg.register(q.ToolDef("slow", "a tool", rec))
    a = q.Agent(q.AgentConfig(model="gpt-4o"), mock(["never used"]), tools=reg)
    client = q.LlmClient.mock_script([[q.ToolCallRequest("c1", "slow", {"i": 1})], "final"])
    engine, _ = construct(a, client)
    out = engine.run(prompt="go")
    assert (out["response"], out["tool_calls_made"], out["iterations"]) == ("final", ["slow"], 2)
    assert rec.calls == [{"i": 1}] and client.call_count == 2


def test_configuration_is_read_at_each_call():
    # max_iterations of the agent's configuration bounds the loop.
    a = q.Agent(q.AgentConfig(model="gpt-4o", max_iterations=0), mock())
    engine, _ = construct(a, mock())
    with pytest.raises(RuntimeError) as e:
        engine.run("go")
    assert str(e.value) == "DelegateEngine run failed: configuration error: max_iterations must be at least 1"
    events = list(engine.run_stream("go"))
    assert [ev.event_type for ev in events] == ["error"]


def test_no_model_configured_runs_as_default(openai, monkeypatch):
    monkeypatch.setenv("DEFAULT_LLM_MODEL", "from-env")
    openai.script([chat("fine")])
    a = q.Agent(q.AgentConfig(), q.LlmClient.from_env())
    engine, _ = construct(a, q.LlmClient.from_env())
    assert engine.model == "from-env"
    # The loop asks for the model "default", which names no provider: the
    # agent's resolved model is not what the loop uses.
    with pytest.raises(RuntimeError) as e:
        engine.run("go")
    assert str(e.value).startswith("DelegateEngine run failed: LLM provider detection failed for model 'default ")
    assert openai.requests == []
    # A configured model is passed on as it is.
    named = q.Agent(q.AgentConfig(model="gpt-4o-mini"), q.LlmClient.from_env())
    assert construct(named, q.LlmClient.from_env())[0].run("go")["response"] == "fine"
    assert [r.json()["model"] for r in openai.requests] == ["gpt-4o-mini"]


def test_two_streams_are_independent():
    engine, _ = construct(agent(), mock(["one", "two"]))
    s1, s2 = engine.run_stream("a"), engine.run_stream("b")
    done = [[e for e in s if e.event_type == "done"] for s in (s1, s2)]
    assert sorted(d[0].to_dict()["final_response"] for d in done) == ["one", "two"]
    with pytest.raises(TypeError):
        engine.run_stream(5)


def test_a_stream_closed_early_ends_its_loop():
    for _ in range(50):
        rec = Recorder("r", sleep=0.05)
        reg = q.ToolRegistry()
        reg.register(q.ToolDef("slow", "a slow tool", rec))
        client = q.LlmClient.mock_script([[q.ToolCallRequest(f"c{i}", "slow", {})] for i in range(50)] + ["x"])
        engine, _ = construct(q.Agent(q.AgentConfig(model="m", max_iterations=100), client, tools=reg), client)
        with engine.run_stream("go") as stream:
            next(stream)
    assert wait_for(lambda: q._taod_stream_tasks() == 0, 60)
    count = client.call_count
    assert not wait_for(lambda: client.call_count != count, 0.5) and count <= 2


class TestPostureOn:
    @pytest.fixture(autouse=True)
    def on(self, posture_on, monkeypatch):
        monkeypatch.setenv("OPENAI_API_KEY", "sk-delegate-hidden-7")

    def test_mock_passes_real_refused_unless_opted_out(self):
        real = q.LlmClient(ungoverned=True)
        assert isinstance(construct(agent(), mock())[0], q.DelegateEngine)
        for ungoverned in (None, False):
            out, seen = construct(agent(), real, ungoverned=ungoverned)
            assert isinstance(out, ValueError) and str(out).startswith(GATE_START)
            assert "(DelegateEngine(...))" in str(out) and "sk-delegate-hidden-7" not in str(out)
            assert seen[0] == (DeprecationWarning, WARNING)
        assert isinstance(construct(agent(), real, ungoverned=True)[0], q.DelegateEngine)
