"""Agent: construction in its order of checks, the two properties and repr,
run in its two modes (single shot, tool loop) with the run result dict, and
register_tool."""
import json
import re
import threading

import pytest

from agent_kit import Recorder, chat
from quorvel import _quorvel as q

KEYS = ["response", "iterations", "tool_calls_made", "total_tokens", "prompt_tokens", "completion_tokens",
        "duration_ms", "session_id", "tool_names_invoked"]
UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
NO_MODEL = ("failed to create agent: configuration error: model not configured: set DEFAULT_LLM_MODEL in .env or "
            "provide config.model")
NO_KEYS = ("failed to create LLM client from env: no API keys configured; set OPENAI_API_KEY, ANTHROPIC_API_KEY, "
           "or GOOGLE_API_KEY")
GATE_START = "A bare un-governed real-egress client was constructed while the QUORVEL_GOVERNANCE_REQUIRED"


def tool(name, handler=None):
    return q.ToolDef(name, "the " + name + " tool", handler or Recorder())


def registry(*names):
    r = q.ToolRegistry()
    for n in names:
        r.register(tool(n))
    return r


def config(model="gpt-4o", **kw):
    return q.AgentConfig(model=model, **kw)


# ---------------------------------------------------------------------------
# Construction


@pytest.mark.parametrize("model", [None, ""])
def test_no_model_and_no_variable(model):
    with pytest.raises(RuntimeError) as e:
        q.Agent(q.AgentConfig(model=model), q.LlmClient.mock())
    assert str(e.value) == NO_MODEL


@pytest.mark.parametrize("model, env, resolved", [(None, "env-model", "env-model"), ("", "env-model", "env-model"),
                                                  ("gpt-4o", "env-model", "gpt-4o")])
def test_model_resolution(monkeypatch, model, env, resolved):
    monkeypatch.setenv("DEFAULT_LLM_MODEL", env)
    assert q.Agent(q.AgentConfig(model=model), q.LlmClient.mock()).model == resolved


@pytest.mark.parametrize("model, shown", [("gpt-4o", 'Agent(model="gpt-4o")'), ('a"b\\c', 'Agent(model="a\\"b\\\\c")'),
                                          ("tab\there", 'Agent(model="tab\\there")')])
def test_repr(model, shown):
    assert repr(q.Agent(config(model), q.LlmClient.mock())) == shown


def test_tool_names_sorted_and_a_copy_of_the_registry():
    r = registry("b", "a", "c")
    a = q.Agent(config(), q.LlmClient.mock(), tools=r)
    r.register(tool("d"))
    assert a.tool_names == ["a", "b", "c"]
    assert q.Agent(config(), q.LlmClient.mock()).tool_names == []


@pytest.mark.parametrize(
    "kwargs, param, text",
    [
        ({"config": "x"}, "config", "'str' object is not an instance of 'AgentConfig'"),
        ({"llm_client": 1}, "llm_client", "'int' object is not an instance of 'LlmClient'"),
        ({"tools": []}, "tools", "'list' object is not an instance of 'ToolRegistry'"),
        ({"governance": "x"}, "governance", "'str' object is not an instance of 'VirnGovernanceEngine'"),
        ({"role_address": 5}, "role_address", "'int' object is not an instance of 'str'"),
        ({"ungoverned": 1}, "ungoverned", "'int' object is not an instance of 'bool'"),
    ],
)
def test_argument_types(kwargs, param, text):
    args = {"config": config(), **kwargs}
    with pytest.raises(TypeError) as e:
        q.Agent(**args)
    assert str(e.value) == text
    assert e.value.__notes__ == [f"while processing '{param}'"]


def test_arguments_are_converted_in_order():
    # The first bad one in the table's order is the one reported.
    with pytest.raises(TypeError) as e:
        q.Agent(config(), 1, tools=[], ungoverned=1)
    assert e.value.__notes__ == ["while processing 'llm_client'"]


@pytest.mark.parametrize(
    "pair, text",
    [
        ({"governance": True}, "governance and role_address must be provided together (or both omitted)"),
        ({"role_address": "D1-R1"}, "governance and role_address must be provided together (or both omitted)"),
        ({"governance": True, "role_address": "   "},
         "role_address must be a non-empty D/T/R address when governance is provided"),
        ({"governance": True, "role_address": "D1-R1", "ungoverned": True},
         "cannot pass both ungoverned=True and a (governance, role_address) pair"),
    ],
)
def test_pair_checks_come_before_any_client(engine, pair, text):
    # No client and no keys: a check that ran after the environment client
    # would report the missing keys instead.
    if pair.get("governance"):
        pair = {**pair, "governance": engine}
    with pytest.raises(ValueError) as e:
        q.Agent(config(), **pair)
    assert str(e.value) == text


def test_environment_client(monkeypatch):
    with pytest.raises(RuntimeError) as e:
        q.Agent(config())
    assert str(e.value) == NO_KEYS
    monkeypatch.setenv("OPENAI_API_KEY", "sk-agent-env-0123")
    assert q.Agent(config()).model == "gpt-4o"


class TestPostureOn:
    @pytest.fixture(autouse=True)
    def on(self, posture_on, monkeypatch):
        monkeypatch.setenv("OPENAI_API_KEY", "sk-agent-hidden-42")

    @pytest.mark.parametrize("ungoverned", [None, False])
    def test_bare_environment_agent_refused(self, ungoverned):
        with pytest.raises(ValueError) as e:
            q.Agent(config(), ungoverned=ungoverned)
        assert str(e.value).startswith(GATE_START)
        assert "(LlmClient(...) or Agent(...))" in str(e.value)
        assert "sk-agent-hidden-42" not in str(e.value)

    def test_opt_out_and_governed_pass(self, engine):
        assert q.Agent(config(), ungoverned=True).model == "gpt-4o"
        assert q.Agent(config(), governance=engine, role_address="  D1-R1  ").model == "gpt-4o"

    @pytest.mark.parametrize("ungoverned", [None, False, True])
    def test_a_given_client_runs_no_gate(self, ungoverned):
        client = q.LlmClient(ungoverned=True)
        assert q.Agent(config(), client, ungoverned=ungoverned).model == "gpt-4o"


@pytest.mark.parametrize("schema, error", [({"type": 1.5j}, TypeError), ({1: "x"}, TypeError)])
def test_output_schema_conversion_errors_propagate(schema, error):
    with pytest.raises(error) as e:
        q.Agent(config(), q.LlmClient.mock(), output_schema=schema)
    assert e.value.__notes__ == ["while processing 'output_schema'"]


SCHEMA = {"type": "object", "properties": {"n": {"type": "integer"}}, "required": ["n"]}


@pytest.mark.parametrize("schema", [SCHEMA, q.OutputSchema(SCHEMA)])
def test_output_schema_checks_the_reply(schema):
    client = q.LlmClient.mock(responses=['{"n": 3}'])
    assert json.loads(q.Agent(config(), client, output_schema=schema).run("n?")["response"]) == {"n": 3}
    bad = q.LlmClient.mock(default_response="no json here")
    with pytest.raises(RuntimeError) as e:
        q.Agent(config(), bad, output_schema=schema).run("n?")
    assert str(e.value).startswith("agent run failed: ")
    assert bad.call_count == 4  # the reply and its three corrections


def test_two_agents_share_one_client():
    client = q.LlmClient.mock(responses=["one", "two"])
    a, b = q.Agent(config(), client), q.Agent(config(), client)
    assert a.run("first")["response"] == "one"
    assert b.run("second")["response"] == "two"
    assert client.call_count == 2
    assert client.prompt_history == ["first", "second"]


# ---------------------------------------------------------------------------
# run


def test_single_shot_result():
    a = q.Agent(config(), q.LlmClient.mock(responses=["hi"]))
    first, second = a.run("hello"), a.run(input="again")
    assert list(first) == KEYS
    assert (first["response"], first["iterations"], first["tool_calls_made"], first["tool_names_invoked"]) == \
        ("hi", 1, 0, [])
    assert second["response"] == "Mock response"
    assert first["total_tokens"] == first["prompt_tokens"] + first["completion_tokens"]
    assert all(type(first[k]) is int for k in KEYS[1:7])
    assert UUID4.match(first["session_id"]) and UUID4.match(second["session_id"])
    assert first["session_id"] != second["session_id"]


def test_tool_loop_result():
    echo = Recorder("echoed")
    client = q.LlmClient.mock_script([[q.ToolCallRequest("c1", "echo", {"x": 1}),
                                       q.ToolCallRequest("c2", "echo", {"x": 2})], "done"])
    r = q.ToolRegistry()
    r.register(q.ToolDef("echo", "Echo", echo))
    out = q.Agent(config(), client, tools=r).run("go")
    assert list(out) == KEYS
    assert (out["response"], out["tool_names_invoked"], out["tool_calls_made"], out["iterations"]) == \
        ("done", ["echo", "echo"], 2, 2)
    assert echo.calls == [{"x": 1}, {"x": 2}]
    assert UUID4.match(out["session_id"])


def test_tools_but_no_call_is_still_the_tool_loop():
    client = q.LlmClient.mock(responses=["plain"])
    out = q.Agent(config(), client, tools=registry("echo")).run("go")
    assert (out["response"], out["tool_calls_made"], out["tool_names_invoked"], out["iterations"]) == \
        ("plain", 0, [], 1)


def test_an_unknown_tool_is_attempted_and_reported():
    client = q.LlmClient.mock_script([[q.ToolCallRequest("c1", "nope", {})], "after"])
    out = q.Agent(config(), client, tools=registry("echo")).run("go")
    assert (out["response"], out["tool_names_invoked"], out["tool_calls_made"]) == ("after", ["nope"], 1)


def test_tool_loop_tokens_are_the_final_replys(openai):
    openai.script([chat(calls=[("c1", "echo", {"a": 1})], prompt_tokens=5, completion_tokens=2),
                   chat("final", prompt_tokens=11, completion_tokens=7)])
    out = q.Agent(config(), q.LlmClient.from_env(), tools=registry("echo")).run("go")
    assert (out["response"], out["prompt_tokens"], out["completion_tokens"], out["total_tokens"]) == \
        ("final", 11, 7, 18)
    assert [r.path for r in openai.requests] == ["/v1/chat/completions"] * 2


def test_single_shot_tokens_from_the_provider(openai):
    openai.script([chat("yes", prompt_tokens=3, completion_tokens=4)])
    out = q.Agent(config(), q.LlmClient.from_env()).run("q")
    assert (out["prompt_tokens"], out["completion_tokens"], out["total_tokens"]) == (3, 4, 7)


@pytest.mark.parametrize(
    "cfg, script, text",
    [
        (config(max_iterations=0), [[q.ToolCallRequest("c1", "echo", {})], "never"],
         "agent run failed: max iterations reached: 1"),
        (config(max_iterations=1), [[q.ToolCallRequest("c1", "echo", {})], "never"],
         "agent run failed: max iterations reached: 1"),
    ],
)
def test_tool_loop_failures(cfg, script, text):
    a = q.Agent(cfg, q.LlmClient.mock_script(script), tools=registry("echo"))
    with pytest.raises(RuntimeError) as e:
        a.run("go")
    assert str(e.value) == text


def test_an_iteration_limit_of_zero_still_runs_once():
    client = q.LlmClient.mock(responses=["at once"])
    assert q.Agent(config(max_iterations=0), client, tools=registry("echo")).run("go")["iterations"] == 1


def test_an_empty_model_variable_fails_the_tool_loop(monkeypatch):
    monkeypatch.setenv("DEFAULT_LLM_MODEL", "")
    a = q.Agent(q.AgentConfig(), q.LlmClient.mock(), tools=registry("echo"))
    assert a.model == ""
    with pytest.raises(RuntimeError) as e:
        a.run("go")
    assert str(e.value) == "agent run failed: configuration error: model must not be empty; read from .env"


@pytest.mark.parametrize("tools, effect", [(False, "llm_call to 'gpt-4o'"), (True, "memory_write to 'goal'")])
def test_governed_agent_denied_sends_nothing(engine, tools, effect):
    # The tool loop's first effect is writing its goal to memory.
    client = q.LlmClient.mock()
    a = q.Agent(config(), client, tools=registry("echo") if tools else None, governance=engine,
                role_address="D1-R1")
    with pytest.raises(RuntimeError) as e:
        a.run("hello")
    assert str(e.value).startswith(f"agent run failed: hook blocked execution: outbound {effect} blocked by governance: ")
    assert client.call_count == 0


def test_the_clients_own_pair_is_not_carried_over(engine):
    client = q.LlmClient(provider="mock", governance=engine, role_address="D1-R1")
    assert q.Agent(config(), client).run("x")["response"] == "Mock response"


@pytest.mark.parametrize(
    "call, error, note",
    [
        (lambda a: a.run(5), TypeError, "input"),
        (lambda a: a.run(), TypeError, None),
        (lambda a: a.run("x", "y"), TypeError, None),
        (lambda a: a.register_tool("echo"), TypeError, "tool"),
        (lambda a: a.register_tool(), TypeError, None),
    ],
)
def test_method_argument_errors(call, error, note):
    a = q.Agent(config(), q.LlmClient.mock())
    with pytest.raises(error) as e:
        call(a)
    if note is not None:
        assert e.value.__notes__ == [f"while processing '{note}'"]
    assert a.run("still works")["response"] == "Mock response"


# ---------------------------------------------------------------------------
# register_tool


def test_register_tool_switches_to_the_tool_loop_and_replaces_by_name():
    first, second = Recorder("first"), Recorder("second")
    client = q.LlmClient.mock_script(["plain", [q.ToolCallRequest("c1", "echo", {})], "done"])
    a = q.Agent(config(), client)
    assert a.run("one")["tool_names_invoked"] == []
    a.register_tool(q.ToolDef("echo", "v1", first))
    a.register_tool(q.ToolDef("echo", "v2", second))
    assert a.tool_names == ["echo"]
    out = a.run("two")
    assert out["tool_names_invoked"] == ["echo"]
    assert (len(first.calls), len(second.calls)) == (0, 1)


def test_register_tool_while_a_run_is_open():
    entered, release = threading.Event(), threading.Event()

    def slow(args):
        entered.set()
        release.wait(30)
        return "slow"

    client = q.LlmClient.mock_script([[q.ToolCallRequest("c1", "slow", {})], "done"])
    r = q.ToolRegistry()
    r.register(q.ToolDef("slow", "Slow", slow))
    a = q.Agent(config(), client, tools=r)
    out = []
    t = threading.Thread(target=lambda: out.append(a.run("go")))
    t.start()
    assert entered.wait(30)
    with pytest.raises(RuntimeError) as e:
        a.register_tool(tool("other"))
    assert str(e.value) == "Already borrowed"
    release.set()
    t.join(30)
    assert out and out[0]["response"] == "done"
    a.register_tool(tool("other"))
    assert a.tool_names == ["other", "slow"]


def test_a_handler_registering_on_its_own_agent_is_refused():
    seen = []
    holder = {}

    def reentrant(args):
        try:
            holder["agent"].register_tool(tool("late"))
            seen.append("registered")
        except RuntimeError as e:
            seen.append(str(e))
        return "x"

    client = q.LlmClient.mock_script([[q.ToolCallRequest("c1", "re", {})], "done"])
    r = q.ToolRegistry()
    r.register(q.ToolDef("re", "Re", reentrant))
    holder["agent"] = q.Agent(config(), client, tools=r)
    assert holder["agent"].run("go")["response"] == "done"
    assert seen == ["Already borrowed"]
    assert holder["agent"].tool_names == ["re"]


def test_equality_is_identity():
    a = q.Agent(config(), q.LlmClient.mock())
    assert a == a and a != q.Agent(config(), q.LlmClient.mock())
