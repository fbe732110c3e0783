"""LlmAgentBuilder and BuiltAgent: construction and its governance checks,
building from specs (model, tools, per-spec governance), the built agents'
properties and runs, and builds and runs from several threads."""
import gc
import re
import threading

import pytest

from agent_kit import Recorder, chat, outcomes_of
from quorvel import _quorvel as q

KEYS = ["response", "iterations", "tool_calls_made", "total_tokens", "prompt_tokens", "completion_tokens",
        "duration_ms", "session_id", "tool_names_invoked"]
UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
GATE_START = "A bare un-governed real-egress client was constructed while the QUORVEL_GOVERNANCE_REQUIRED"
REFUSED = ("agent build failed: configuration error: outbound-governance interceptor could not be derived for spec "
           "'s1' (agent 'Reviewer'); refusing to build an UNGOVERNED agent under a governed builder: "
           "configuration error: AgentSpec 's1' carries no 'role_address' metadata, so no governed interceptor can "
           "be derived for it. Governance is scoped per AgentSpec: construct it with `AgentSpec(..., "
           "metadata={\"role_address\": \"<D/T/R address>\"})`, or build an ungoverned agent by omitting the "
           "`governance` argument to LlmAgentBuilder(...).")


def spec(tool_ids=None, metadata=None, spec_id="s1", name="Reviewer", description="reviews code"):
    return q._agent_spec(spec_id, name, description, tool_ids or [], {"model": "m1"} if metadata is None else metadata)


def registry(*names):
    r = q.ToolRegistry()
    for n in names:
        r.register(q.ToolDef(n, "the " + n + " tool", Recorder()))
    return r


# ---------------------------------------------------------------------------
# Construction


def test_governance_and_ungoverned_choices(engine):
    client = q.LlmClient.mock()
    assert repr(q.LlmAgentBuilder(client, governance=engine, ungoverned=False)) == "LlmAgentBuilder(is_governed=true)"
    assert q.LlmAgentBuilder(client, governance=engine).is_governed is True
    assert repr(q.LlmAgentBuilder(client)) == "LlmAgentBuilder(is_governed=false)"
    with pytest.raises(ValueError) as e:
        q.LlmAgentBuilder(client, governance=engine, ungoverned=True)
    assert str(e.value) == "cannot pass both ungoverned=True and governance to LlmAgentBuilder(...)"


@pytest.mark.parametrize(
    "kwargs, param",
    [
        ({"llm_client": "c"}, "llm_client"),
        ({"tools": ["a"]}, "tools"),
        ({"governance": object()}, "governance"),
        ({"ungoverned": 1}, "ungoverned"),
    ],
)
def test_argument_types(kwargs, param):
    args = {"llm_client": q.LlmClient.mock(), **kwargs}
    with pytest.raises(TypeError) as e:
        q.LlmAgentBuilder(**args)
    assert param in str(e.value) or param in "".join(getattr(e.value, "__notes__", []))


def test_construction_needs_a_client():
    with pytest.raises(TypeError):
        q.LlmAgentBuilder()


class TestPosture:
    @pytest.fixture(autouse=True)
    def _on(self, posture_on):
        pass

    def test_ungoverned_builder_over_a_bare_client_is_refused(self):
        with pytest.raises(ValueError) as e:
            q.LlmAgentBuilder(q.LlmClient.mock())
        assert str(e.value).startswith(GATE_START)
        assert "LlmAgentBuilder(...)" in str(e.value)

    def test_opt_out_and_the_governed_forms_pass(self, engine):
        assert q.LlmAgentBuilder(q.LlmClient.mock(), ungoverned=True).is_governed is False
        assert q.LlmAgentBuilder(q.LlmClient.mock(), governance=engine).is_governed is True

    def test_a_governed_client_exempts_the_builder_but_is_not_its_governance(self, engine):
        client = q.LlmClient(provider="mock", governance=engine, role_address="D1-R1")
        b = q.LlmAgentBuilder(client)
        assert b.is_governed is False
        assert b.build(spec()).run("x")["response"] == "Mock response"


def test_governed_client_without_posture_is_not_governed(engine):
    client = q.LlmClient(provider="mock", governance=engine, role_address="D1-R1")
    assert repr(q.LlmAgentBuilder(client)) == "LlmAgentBuilder(is_governed=false)"


# ---------------------------------------------------------------------------
# build


def requests_of(openai, n):
    bodies = [r.json() for r in openai.requests[-n:]]
    return [(b["model"], [m["content"] for m in b["messages"] if m["role"] == "system"],
             sorted(t["function"]["name"] for t in b.get("tools") or [])) for b in bodies]


def test_model_and_prompt_sources(openai, monkeypatch):
    monkeypatch.setenv("DEFAULT_LLM_MODEL", "gpt-default")
    monkeypatch.setenv("QV_BUILDER_MODEL", "gpt-named")
    cases = [
        ({"model": "gpt-given"}, ("gpt-given", [], [])),
        ({"model": 5}, ("gpt-default", [], [])),
        ({}, ("gpt-default", [], [])),
        ({"model_env_var": "QV_BUILDER_MODEL"}, ("gpt-named", [], [])),
        ({"model_env_var": 7, "system_prompt": "be brief"}, ("gpt-default", ["be brief"], [])),
        ({"model": "gpt-given", "system_prompt": ["no"]}, ("gpt-given", [], [])),
    ]
    openai.script([chat("ok") for _ in cases])
    b = q.LlmAgentBuilder(q.LlmClient.from_env())
    for metadata, _ in cases:
        assert b.build(spec(metadata=metadata)).run("x")["response"] == "ok"
    assert requests_of(openai, len(cases)) == [want for _, want in cases]


def test_unresolvable_model_names_the_variable(monkeypatch):
    monkeypatch.delenv("QV_BUILDER_UNSET", raising=False)
    b = q.LlmAgentBuilder(q.LlmClient.mock())
    for metadata, variable in [({"model_env_var": "QV_BUILDER_UNSET"}, "QV_BUILDER_UNSET"),
                               ({"model": 5}, "DEFAULT_LLM_MODEL")]:
        with pytest.raises(RuntimeError) as e:
            b.build(spec(metadata=metadata))
        text = str(e.value)
        assert text.startswith("agent build failed: configuration error: failed to create agent 'Reviewer' "
                               "from spec 's1': ")
        assert f"set {variable} in .env" in text


def test_tools_are_narrowed_by_the_spec(openai):
    tools = registry("a", "b")
    b = q.LlmAgentBuilder(q.LlmClient.from_env(), tools=tools)
    tools.register(q.ToolDef("late", "registered after the builder", Recorder()))
    cases = [(["a", "zzz"], ["a"]), ([], []), (["b", "a", "b"], ["a", "b"]), (["late"], [])]
    # A call the agent is offered is never run: the built agent is single-shot.
    openai.script([chat(calls=[("c1", "a", {})]) for _ in cases])
    for ids, _ in cases:
        r = b.build(spec(tool_ids=ids, metadata={"model": "gpt-4o"})).run("go")
        assert (r["iterations"], r["tool_calls_made"], r["tool_names_invoked"]) == (1, 0, [])
    assert [tools for _, _, tools in requests_of(openai, len(cases))] == [want for _, want in cases]


@pytest.mark.parametrize("metadata", [{"model": "m"}, {"model": "m", "role_address": "   "},
                                      {"model": "m", "role_address": 7}, {"model": "m", "role_address": ""}])
def test_governed_builder_refuses_a_spec_without_an_address(engine, metadata):
    s = spec(metadata=metadata)
    b = q.LlmAgentBuilder(q.LlmClient.mock(), governance=engine)
    with pytest.raises(RuntimeError) as e:
        b.build(s)
    assert str(e.value) == REFUSED
    # Nothing changed: the same spec builds under an ungoverned builder.
    assert q.LlmAgentBuilder(q.LlmClient.mock()).build(s).name == "Reviewer"


def test_governed_agent_is_gated_before_the_llm(engine):
    client = q.LlmClient.mock()
    agent = q.LlmAgentBuilder(client, governance=engine).build(spec(metadata={"model": "m", "role_address": "D1-R1"}))
    with pytest.raises(RuntimeError) as e:
        agent.run("hello")
    assert str(e.value).startswith("agent run failed: hook blocked execution: outbound llm_call to 'm' blocked by "
                                   "governance: ")
    assert client.call_count == 0


@pytest.mark.parametrize("call, fragment", [
    (lambda b: b.build(), "spec"),
    (lambda b: b.build("spec"), "AgentSpec"),
    (lambda b: b.build(spec=5), "AgentSpec"),
    (lambda b: b.build(spec(), spec()), "argument"),
])
def test_build_argument_errors(call, fragment):
    with pytest.raises(TypeError) as e:
        call(q.LlmAgentBuilder(q.LlmClient.mock()))
    assert fragment in str(e.value) + "".join(getattr(e.value, "__notes__", []))


# ---------------------------------------------------------------------------
# BuiltAgent


def test_built_agent_surface():
    client = q.LlmClient.mock(responses=["hi"])
    agent = q.LlmAgentBuilder(client).build(spec(name="Code Reviewer", description="reviews \"code\""))
    assert (agent.name, agent.description) == ("Code Reviewer", 'reviews "code"')
    assert repr(agent) == 'BuiltAgent(name="Code Reviewer")'
    assert repr(q.LlmAgentBuilder(client).build(spec(name='a "b"\n'))) == r'BuiltAgent(name="a \"b\"\n")'
    r = agent.run("hello")
    assert list(r) == KEYS
    assert (r["response"], r["iterations"], r["tool_calls_made"], r["tool_names_invoked"]) == ("hi", 1, 0, [])
    assert UUID4.match(r["session_id"])
    assert agent.run(input="again")["session_id"] != r["session_id"]
    with pytest.raises(TypeError):
        q.BuiltAgent()
    with pytest.raises(TypeError):
        agent.run(5)
    for attr in ("name", "description"):
        with pytest.raises(AttributeError):
            setattr(agent, attr, "x")


def test_built_agents_outlive_their_builder():
    client = q.LlmClient.mock(responses=["one", "two"])
    b = q.LlmAgentBuilder(client)
    agents = [b.build(spec()), b.build(spec())]
    del b
    gc.collect()
    assert [a.run("x")["response"] for a in agents] == ["one", "two"]


def test_two_threads_build_and_run_from_one_builder():
    b = q.LlmAgentBuilder(q.LlmClient.mock(), tools=registry("a"))
    s = spec(tool_ids=["a"])
    built, lock = [], threading.Lock()

    def build_and_run():
        agent = b.build(s)
        session = agent.run("x")["session_id"]
        with lock:
            built.append((agent, session))
        return "ok"

    assert outcomes_of(2, 20, build_and_run, 60) == ["ok"] * 40
    assert len({id(a) for a, _ in built}) == 40
    assert len({sid for _, sid in built}) == 40
