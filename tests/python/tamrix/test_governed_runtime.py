"""GovernedAgentRuntime and its two exceptions: the composition's refusals,
the postures of a fresh runtime, and a run whose first egress the spine
denies before anything leaves."""
import pytest

from agent_kit import chat, outcomes_of
from quorvel import _quorvel as q

AGENT_REFUSED = "agent already carries a governance interceptor: a GovernedAgentRuntime installs its OWN sole spine"
CLIENT_REFUSED = "llm_client already carries a governance interceptor: a GovernedAgentRuntime installs its OWN sole"


def mock_agent(client, **kw):
    return q.Agent(q.AgentConfig(model="mock"), client, **kw)


def test_exceptions():
    assert q.GovernedEgressDenied.__mro__ == (q.GovernedEgressDenied, q.GovernedRuntimeError, Exception,
                                              BaseException, object)
    assert (q.GovernedEgressDenied.__module__, q.GovernedRuntimeError.__module__) == ("_quorvel", "_quorvel")
    assert q.GovernedRuntimeError.__doc__.startswith("Root exception for the composed governed runtime.")
    assert q.GovernedEgressDenied.__doc__.startswith(
        "Raised when the governed runtime DENIES an outbound egress (fail-closed).")


@pytest.mark.parametrize("spec_version", [None, "delegate-spec-1.0", "delegate-spec-2.3"])
def test_fresh_runtime(spec_version):
    m = q.LlmClient.mock()
    args = () if spec_version is None else (spec_version,)
    rt = q.GovernedAgentRuntime(mock_agent(m), m, *args)
    assert (rt.posture(), rt.egress_posture()) == ("pseudo_agent", "pseudo_agent")
    assert repr(rt) == 'GovernedAgentRuntime(posture="pseudo_agent", egress_posture="pseudo_agent")'


@pytest.mark.parametrize("spec_version", [None, "delegate-spec-1.0"])
@pytest.mark.parametrize("tools", [False, True])
def test_first_run_is_denied_and_sends_nothing(spec_version, tools):
    m = q.LlmClient.mock()
    r = q.ToolRegistry()
    r.register(q.ToolDef("echo", "Echo", lambda args: "x"))
    a = mock_agent(m, tools=r if tools else None)
    rt = q.GovernedAgentRuntime(a, m) if spec_version is None else q.GovernedAgentRuntime(a, m, spec_version)
    with pytest.raises(q.GovernedEgressDenied) as e:
        rt.run("hello")
    text = str(e.value)
    assert text.startswith("governed egress denied fail-closed: outbound ")
    assert "blocked by governance: EGRESS_" in text
    assert "hook blocked execution" not in text
    assert isinstance(e.value, q.GovernedRuntimeError)
    assert m.call_count == 0
    assert rt.posture() == "pseudo_agent"


def test_the_denial_names_the_first_effect_and_the_loop_code():
    # The loop's first effect is writing its goal to memory; the floor holds it.
    m = q.LlmClient.mock()
    rt = q.GovernedAgentRuntime(q.Agent(q.AgentConfig(model="mock"), m), m)
    with pytest.raises(q.GovernedRuntimeError) as e:
        rt.run("hello")
    assert type(e.value) is q.GovernedEgressDenied
    assert str(e.value) == ("governed egress denied fail-closed: outbound memory_write to 'goal' blocked by "
                            "governance: EGRESS_HELD")


def test_the_runner_uses_the_given_client_not_the_agents(openai):
    openai.script([chat("should never be sent")])
    agents_client = q.LlmClient.from_env()
    runners_client = q.LlmClient.mock()
    rt = q.GovernedAgentRuntime(q.Agent(q.AgentConfig(model="gpt-4o"), agents_client), runners_client)
    with pytest.raises(q.GovernedEgressDenied):
        rt.run("x")
    assert openai.requests == [] and runners_client.call_count == 0


def test_governed_agent_refused_first(engine):
    governed_client = q.LlmClient(provider="mock", governance=engine, role_address="D1-R1")
    a = mock_agent(q.LlmClient.mock(), governance=engine, role_address="D1-R1")
    for client in (q.LlmClient.mock(), governed_client):
        with pytest.raises(q.GovernedRuntimeError) as e:
            q.GovernedAgentRuntime(a, client)
        assert type(e.value) is q.GovernedRuntimeError
        assert str(e.value).startswith(AGENT_REFUSED)
        assert str(e.value).endswith("so the pair is refused here instead of being silently dropped.")


def test_governed_client_refused(engine):
    client = q.LlmClient(provider="mock", governance=engine, role_address="D1-R1")
    with pytest.raises(q.GovernedRuntimeError) as e:
        q.GovernedAgentRuntime(mock_agent(q.LlmClient.mock()), client)
    assert str(e.value).startswith(CLIENT_REFUSED)
    assert str(e.value).endswith("so your engine would never have been consulted here.")


@pytest.mark.parametrize(
    "args, note, text",
    [
        (lambda m: ("x", m), "agent", "'str' object is not an instance of 'Agent'"),
        (lambda m: (mock_agent(m), "m"), "llm_client", "'str' object is not an instance of 'LlmClient'"),
        (lambda m: (mock_agent(m), m, 1), "spec_version", "'int' object is not an instance of 'str'"),
    ],
)
def test_argument_types(args, note, text):
    with pytest.raises(TypeError) as e:
        q.GovernedAgentRuntime(*args(q.LlmClient.mock()))
    assert str(e.value) == text
    assert e.value.__notes__ == [f"while processing '{note}'"]


def test_run_arguments_and_reuse():
    m = q.LlmClient.mock()
    rt = q.GovernedAgentRuntime(mock_agent(m), m)
    with pytest.raises(TypeError) as e:
        rt.run(5)
    assert e.value.__notes__ == ["while processing 'prompt'"]
    for _ in range(3):
        with pytest.raises(q.GovernedEgressDenied):
            rt.run(prompt="again")
    assert m.call_count == 0


def test_runs_are_exclusive():
    # Many threads at once: each run either ends denied or finds the object
    # borrowed by another run; nothing waits and nothing is sent.
    m = q.LlmClient.mock()
    rt = q.GovernedAgentRuntime(mock_agent(m), m)

    def attempt():
        try:
            rt.run("x")
        except q.GovernedEgressDenied:
            return "denied"
        return "ran"

    outcomes = outcomes_of(8, 50, attempt, 60)
    assert set(outcomes) <= {"denied", "Already borrowed"} and "denied" in outcomes
    assert len(outcomes) == 400 and m.call_count == 0



@pytest.mark.parametrize(
    "cfg, text",
    [
        (q.AgentConfig(model="mock", max_iterations=0),
         "governed run failed: configuration error: max_iterations must be at least 1"),
        (q.AgentConfig(model="", max_iterations=1),
         "governed run failed: configuration error: model must not be empty; read from .env"),
    ],
)
def test_a_runner_configuration_refused_is_a_run_failure(monkeypatch, cfg, text):
    # The runner takes the configuration's own values, not the agent's
    # resolved model or its raised limit; its check comes before any egress.
    monkeypatch.setenv("DEFAULT_LLM_MODEL", "resolved")
    m = q.LlmClient.mock()
    rt = q.GovernedAgentRuntime(q.Agent(cfg, m), m)
    with pytest.raises(q.GovernedRuntimeError) as e:
        rt.run("x")
    assert type(e.value) is q.GovernedRuntimeError
    assert str(e.value) == text
    assert m.call_count == 0
