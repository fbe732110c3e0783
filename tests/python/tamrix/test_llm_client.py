"""LlmClient's constructors, the governance checks they make, the mock and its
controls. Mock answers are observed through the mock's own recorders; no
request leaves the process."""
import logging

import pytest

from quorvel import _quorvel as q

MOCK_ONLY = " is only available on mock clients (use LlmClient(provider='mock') or LlmClient.mock())"
PAIR = "governance and role_address must be provided together (or both omitted)"
BLANK = "role_address must be a non-empty D/T/R address when governance is provided"
BOTH = "cannot pass both ungoverned=True and a (governance, role_address) pair"
NO_KEYS = "no API keys configured; set OPENAI_API_KEY, ANTHROPIC_API_KEY, or GOOGLE_API_KEY"
GATE_START = "A bare un-governed real-egress client was constructed while the QUORVEL_GOVERNANCE_REQUIRED\n"


@pytest.mark.parametrize("make", [lambda: q.LlmClient(provider="mock"), lambda: q.LlmClient("mock", None, None, None),
                                  lambda: q.LlmClient.mock(), lambda: q.LlmClient.mock_script([])])
def test_fresh_mock(make):
    c = make()
    assert c.is_mock is True
    assert (c.call_count, c.last_prompt, c.prompt_history) == (0, None, [])
    assert repr(c) == "LlmClient(provider='mock', call_count=0)"


@pytest.mark.parametrize("provider", ["Mock", "openai", " mock", "", 'a"b'])
def test_unknown_provider(provider):
    with pytest.raises(ValueError) as e:
        q.LlmClient(provider=provider)
    quoted = '"' + provider.replace('"', '\\"') + '"'
    assert str(e.value) == f'unknown provider: {quoted}; use "mock" or None (reads from env)'


def test_no_keys_from_the_constructor_and_from_env():
    with pytest.raises(RuntimeError) as e:
        q.LlmClient()
    assert str(e.value) == "failed to create LLM client from env: " + NO_KEYS
    with pytest.raises(q.LlmAuthError) as e:
        q.LlmClient.from_env()
    assert str(e.value) == NO_KEYS


def test_environment_client(monkeypatch):
    monkeypatch.setenv("OPENAI_API_KEY", "sk-hidden-value-42")
    for c in [q.LlmClient(), q.LlmClient.from_env(), q.LlmClient(ungoverned=False), q.LlmClient.from_env(False)]:
        assert c.is_mock is False
        assert repr(c) == "LlmClient(from_env)"
        for name in ["call_count", "last_prompt", "prompt_history"]:
            with pytest.raises(RuntimeError) as e:
                getattr(c, name)
            assert str(e.value) == name + MOCK_ONLY


@pytest.mark.parametrize("method, args", [("add_response", ("x",)), ("set_default_response", ("x",)),
                                          ("reset_mock", ())])
def test_mock_controls_on_a_real_client(monkeypatch, method, args):
    monkeypatch.setenv("OPENAI_API_KEY", "sk-hidden-value-42")
    c = q.LlmClient.from_env()
    with pytest.raises(RuntimeError) as e:
        getattr(c, method)(*args)
    assert str(e.value) == method + MOCK_ONLY


@pytest.mark.parametrize(
    "kwargs, text",
    [
        ({"governance": "engine"}, PAIR),
        ({"role_address": "D1-R1"}, PAIR),
        ({"governance": "engine", "role_address": "   "}, BLANK),
        ({"governance": "engine", "role_address": "\u2003\t"}, BLANK),
        ({"governance": "engine", "role_address": "D1-R1", "ungoverned": True}, BOTH),
        ({"provider": "mock", "governance": "engine", "role_address": "D1-R1", "ungoverned": True}, BOTH),
    ],
)
def test_governance_pair_refusals(engine, kwargs, text):
    kwargs = {k: engine if v == "engine" else v for k, v in kwargs.items()}
    with pytest.raises(ValueError) as e:
        q.LlmClient(**kwargs)
    assert str(e.value) == text


@pytest.mark.parametrize(
    "kwargs, param, text",
    [
        ({"provider": 1}, "provider", "'int' object is not an instance of 'str'"),
        ({"governance": "x"}, "governance", "'str' object is not an instance of 'VirnGovernanceEngine'"),
        ({"role_address": 5}, "role_address", "'int' object is not an instance of 'str'"),
        ({"ungoverned": 1}, "ungoverned", "'int' object is not an instance of 'bool'"),
    ],
)
def test_argument_types(kwargs, param, text):
    with pytest.raises(TypeError) as e:
        q.LlmClient(**kwargs)
    assert str(e.value) == text
    assert e.value.__notes__ == [f"while processing '{param}'"]


def test_governed_mock(engine):
    c = q.LlmClient(provider="mock", governance=engine, role_address="  D1-R1  ")
    assert c.is_mock and repr(c) == "LlmClient(provider='mock', call_count=0)"


class TestPostureOn:
    @pytest.fixture(autouse=True)
    def on(self, posture_on, monkeypatch, caplog):
        monkeypatch.setenv("OPENAI_API_KEY", "sk-hidden-value-42")
        caplog.set_level(logging.WARNING)

    @pytest.mark.parametrize("make", [lambda: q.LlmClient(), lambda: q.LlmClient(ungoverned=False),
                                      lambda: q.LlmClient.from_env(), lambda: q.LlmClient.from_env(ungoverned=False)])
    def test_bare_real_client_refused(self, make):
        with pytest.raises(ValueError) as e:
            make()
        assert str(e.value).startswith(GATE_START)
        assert "(LlmClient(...) or Agent(...))" in str(e.value)
        assert "ungoverned=True" in str(e.value)

    @pytest.mark.parametrize("make", [lambda: q.LlmClient(provider="mock"), lambda: q.LlmClient.mock(),
                                      lambda: q.LlmClient.mock_script(["x"]),
                                      lambda: q.LlmClient(provider="mock", ungoverned=True),
                                      lambda: q.LlmClient(ungoverned=True), lambda: q.LlmClient.from_env(True)])
    def test_allowed(self, make):
        assert make() is not None

    def test_governed_real_client(self, engine):
        c = q.LlmClient(governance=engine, role_address="D1-R1")
        assert c.is_mock is False and repr(c) == "LlmClient(from_env)"


def test_refused_deployment_stays_unconsumed(posture_on):
    d = q._llm_deployment("openai", "sk-deploy-secret")
    with pytest.raises(ValueError):
        q.LlmClient.from_deployment(d)
    c = q.LlmClient.from_deployment(d, ungoverned=True)
    assert repr(c) == "LlmClient(from_env)" and c.is_mock is False
    with pytest.raises(RuntimeError) as e:
        q.LlmClient.from_deployment(d, True)
    assert str(e.value) == "LlmDeployment already consumed by LlmClient.from_deployment()"


def test_from_deployment_argument():
    with pytest.raises(TypeError) as e:
        q.LlmClient.from_deployment("openai")
    assert str(e.value) == "'str' object is not an instance of 'LlmDeployment'"
    assert e.value.__notes__ == ["while processing 'deployment'"]
    d = q._llm_deployment("anthropic", "sk-ant-secret")
    assert "sk-ant-secret" not in repr(d) and "sk-ant-secret" not in repr(q.LlmClient.from_deployment(d))


def answers(client, n, prompt="p"):
    return [q._llm_complete(client, f"{prompt}{i}")[0] for i in range(n)]


@pytest.mark.parametrize(
    "make, served",
    [
        (lambda: q.LlmClient.mock(), ["Mock response"] * 3),
        (lambda: q.LlmClient.mock(responses=["A", "B"]), ["A", "B", "Mock response", "Mock response"]),
        (lambda: q.LlmClient.mock(("A",), "D"), ["A", "D", "D"]),
        (lambda: q.LlmClient(provider="mock"), ["Mock response"]),
        (lambda: q.LlmClient.mock_script(["x", "y"]), ["x", "y", "Mock response"]),
    ],
)
def test_mock_serving_order(make, served):
    c = make()
    assert answers(c, len(served)) == served
    assert c.call_count == len(served)
    assert c.last_prompt == f"p{len(served) - 1}"
    assert c.prompt_history == [f"p{i}" for i in range(len(served))]
    assert repr(c) == f"LlmClient(provider='mock', call_count={len(served)})"


def test_script_turns_ask_for_their_calls():
    req = q.ToolCallRequest("c1", "echo", {"x": 1})
    c = q.LlmClient.mock_script([[req], "done"])
    c.add_response("after the script")
    text, calls = q._llm_complete(c, "go")
    assert text == "" and [(r.id, r.tool_name, r.arguments) for r in calls] == [("c1", "echo", {"x": 1})]
    assert [q._llm_complete(c, "p")[0] for _ in range(3)] == ["done", "after the script", "Mock response"]
    empty = q.LlmClient.mock_script([[]])
    assert q._llm_complete(empty, "p") == ("", [])


def test_controls_take_effect_on_the_next_completion():
    c = q.LlmClient.mock(responses=["A"])
    c.set_default_response("D")
    c.add_response("B")
    assert answers(c, 3) == ["A", "B", "D"]
    c.add_response("C")
    c.reset_mock()
    assert (c.call_count, c.last_prompt, c.prompt_history) == (0, None, [])
    # reset empties the queue and keeps the default.
    assert answers(c, 1) == ["D"]
    assert c.call_count == 1


@pytest.mark.parametrize(
    "call, param, text",
    [
        (lambda: q.LlmClient.mock(responses="AB"), "responses", "Can't extract `str` to `Vec`"),
        (lambda: q.LlmClient.mock(responses=[1]), "responses", "'int' object is not an instance of 'str'"),
        (lambda: q.LlmClient.mock(responses=5), "responses", "'int' object is not an instance of 'Sequence'"),
        (lambda: q.LlmClient.mock(default_response=5), "default_response", "'int' object is not an instance of 'str'"),
        (lambda: q.LlmClient.mock_script("done"), "script", "Can't extract `str` to `Vec`"),
        (lambda: q.LlmClient.mock_script(None), "script", "'None' is not an instance of 'Sequence'"),
        (lambda: q.LlmClient.mock().add_response(None), "response", "'None' is not an instance of 'str'"),
    ],
)
def test_mock_argument_errors(call, param, text):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == text
    assert e.value.__notes__ == [f"while processing '{param}'"]


@pytest.mark.parametrize("item", [1, None, [1], [q.ToolCallRequest("c", "t", {}), "x"], {"id": "c"}, b"ab",
                                  (q.ToolCallResult("c", "t", 1),)])
def test_mock_script_item_refused(item):
    with pytest.raises(TypeError) as e:
        q.LlmClient.mock_script(["first", item])
    assert str(e.value) == "mock_script items must be a str (final text) or a list[ToolCallRequest]"
    assert not getattr(e.value, "__notes__", None)


def test_mock_script_accepts_lists_tuples_and_empty_turns():
    req = q.ToolCallRequest("c1", "echo", {"x": 1})
    for script in [[[req], "done"], ([], ), ((req, req), "a", "b"), [[]]]:
        c = q.LlmClient.mock_script(script)
        assert c.is_mock


def test_signatures():
    assert q.LlmClient.__text_signature__ == "(provider=None, governance=None, role_address=None, ungoverned=None)"
    assert q.LlmClient.mock_script.__text_signature__ == "(script)"
    assert q.LlmClient.from_deployment.__text_signature__ == "(deployment, ungoverned=None)"
    assert q.LlmClient.from_env.__text_signature__ == "(ungoverned=None)"
    assert q.LlmClient.add_response.__text_signature__ == "($self, response)"
    assert q.LlmClient.reset_mock.__text_signature__ == "($self)"
    assert q.LlmClient.embed.__text_signature__ == "($self, texts, provider, model=None, dimensions=None, user=None)"
    assert q.LlmClient.list_models.__text_signature__ == "($self)"
    assert q.LlmClient.__doc__.startswith("LLM provider client for making API calls.")


def test_governed_mock_consults_its_interceptor(engine):
    c = q.LlmClient(provider="mock", governance=engine, role_address="D1-R1")
    with pytest.raises(RuntimeError) as e:
        c.embed(["a"], "openai", model="m-1")
    assert str(e.value).startswith("hook blocked execution: outbound llm_call to 'm-1' blocked by governance: ")
    # An ungoverned mock has no interceptor: it gets as far as the key lookup.
    with pytest.raises(q.LlmAuthError):
        q.LlmClient(provider="mock").embed(["a"], "openai", model="m-1")


OPT_OUT_MOCKS = r"""
import os
from quorvel import _quorvel as q
q.set_governance_required(True)
os.environ["OPENAI_API_KEY"] = "sk-opt-out-secret"
q.LlmClient(provider="mock", ungoverned=True)
q.LlmClient.mock()
"""
OPT_OUT_REAL = OPT_OUT_MOCKS + r"""
q.LlmClient(ungoverned=True)
q.LlmClient(ungoverned=True)
q.LlmClient.from_env(ungoverned=True)
q.LlmClient.from_deployment(q._llm_deployment("openai", "sk-opt-out-secret"), ungoverned=True)
"""


@pytest.mark.parametrize("script, reports", [(OPT_OUT_MOCKS, 0), (OPT_OUT_REAL, 1)])
def test_opt_out_reported_once_per_process_and_never_for_a_mock(script, reports):
    import os
    import subprocess
    import sys

    env = {k: v for k, v in os.environ.items() if not k.endswith("_API_KEY")}
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60, env=env)
    assert proc.returncode == 0, proc.stderr
    notice = "QUORVEL_GOVERNANCE_REQUIRED is ACTIVE and a caller EXPLICITLY opted out of it at LlmClient(...) or Agent(...)"
    # A report reaches stderr twice: the log's line and its plain echo.
    assert proc.stderr.count("WARN quorvel_core::governance_posture: " + notice) == reports
    assert "sk-opt-out-secret" not in proc.stderr + proc.stdout
