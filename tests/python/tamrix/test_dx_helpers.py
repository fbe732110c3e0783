"""Journey steps and orchestrators, the advisory trust manager and the text
helpers."""
import pytest

from quorvel import _quorvel as q

UX = q.UXHelper


def test_journey_step_values():
    s = q.JourneyStep("prefs", "Hello {greeting.user_name}, theme?", ["theme"])
    assert (s.name, s.prompt_template, s.required_fields) == ("prefs", "Hello {greeting.user_name}, theme?",
                                                              ["theme"])
    assert repr(s) == 'JourneyStep(name="prefs", required_fields=["theme"])'
    fields = s.required_fields
    fields.append("x")
    assert s.required_fields == ["theme"]
    assert repr(q.JourneyStep('a"b', "t", ("x", "y\n"))) == 'JourneyStep(name="a\\"b", required_fields=["x", "y\\n"])'
    assert q.JourneyStep("a", "t", None).required_fields == []


@pytest.mark.parametrize("args,message", [
    (("a", "t", "theme"), "Can't extract `str` to `Vec`"),
    (("a", "t", [1]), None),
    ((1, "t"), None),
    (("a", None), None),
])
def test_journey_step_refuses(args, message):
    with pytest.raises(TypeError) as e:
        q.JourneyStep(*args)
    if message:
        assert message in str(e.value)


def test_journey_orchestrator_copies_steps():
    j = q.JourneyOrchestrator("onboarding")
    assert (j.name, j.step_count, repr(j)) == ("onboarding", 0, 'JourneyOrchestrator(name="onboarding", steps=0)')
    j.add_step(q.JourneyStep("greeting", "What is your name?"))
    j.add_step(q.JourneyStep("greeting", "again"))
    assert repr(j) == 'JourneyOrchestrator(name="onboarding", steps=2)'
    with pytest.raises(TypeError):
        j.add_step("step")
    assert j.step_count == 2


def test_journey_governance_pair(engine):
    with pytest.raises(ValueError, match="provided together"):
        q.JourneyOrchestrator("j", governance=engine)
    with pytest.raises(ValueError, match="non-empty D/T/R"):
        q.JourneyOrchestrator("j", engine, "\t")
    assert q.JourneyOrchestrator("j", engine, "D1-R1").name == "j"


def test_journey_result_is_not_constructible():
    with pytest.raises(TypeError):
        q.JourneyResult()


def test_trust_manager_scores():
    m = q.DxTrustManager()
    assert (m.posture, repr(m)) == ("cautious", "DxTrustManager(posture=cautious)")
    assert m.evaluate_trust("x") == {"score": 0.3, "posture": "cautious"}
    assert list(m.evaluate_trust("x")) == ["score", "posture"]
    expected = {"cautious": [0.3, 0.35, 0.4, 0.4], "balanced": [0.6, 0.65, 0.7, 0.7],
                "trusting": [0.9, 0.9500000000000001, 1.0, 1.0]}
    for posture, scores in expected.items():
        m = q.DxTrustManager()
        m.set_posture(posture.upper())
        got = []
        for n in range(4):
            got.append(m.evaluate_trust("a")["score"])
            m.grant_capability("a", f"cap{n}")
        assert got == scores
        assert m.evaluate_trust("a")["posture"] == posture


def test_trust_manager_grants():
    m = q.DxTrustManager()
    m.grant_capability("a", "file_read")
    m.grant_capability("a", "file_read")
    assert m.agent_capabilities("a") == ["file_read"]
    assert m.evaluate_trust("a")["score"] == 0.35
    assert (m.check_capability("a", "file_read"), m.check_capability("a", "FILE_READ"),
            m.check_capability("b", "file_read")) == (True, False, False)
    m.revoke_capability("a", "file_read")
    m.revoke_capability("a", "missing")
    m.revoke_capability("nobody", "x")
    assert (m.agent_capabilities("a"), m.evaluate_trust("a")["score"]) == ([], 0.3)
    for c in ["b", "B", "a"]:
        m.grant_capability("z", c)
    assert m.agent_capabilities("z") == ["B", "a", "b"]
    m.set_posture("trusting")
    assert m.check_capability("z", "a")


@pytest.mark.parametrize("text,shown", [(" balanced", '" balanced"'), ("WILD", '"wild"'), ('a"b', '"a\\"b"'),
                                        ("", '""')])
def test_trust_manager_refuses_postures(text, shown):
    m = q.DxTrustManager()
    m.set_posture("balanced")
    with pytest.raises(ValueError) as e:
        m.set_posture(text)
    assert str(e.value) == f'unknown trust posture: {shown}; expected "cautious", "balanced", or "trusting"'
    assert m.posture == "balanced"


@pytest.mark.parametrize("call", [lambda m: m.set_posture(1), lambda m: m.grant_capability("a", None),
                                  lambda m: m.evaluate_trust(b"a"), lambda m: q.DxTrustManager(1)])
def test_trust_manager_argument_types(call):
    with pytest.raises(TypeError):
        call(q.DxTrustManager())


RESPONSE_CASES = [
    ("Hello world", 5, "Hello..."),
    ("Hello world again", 14, "Hello world..."),
    ("Hello world", 11, "Hello world"),
    ("", 0, "..."),
    ("abc", 0, "..."),
    ("abc", 3, "abc"),
    (" abc def", 3, " ab..."),
    ("abcdef", 2 ** 64 - 1, "abcdef"),
    ("héllo", 2, "h..."),
    ("日本語", 4, "日..."),
    ("a 日本", 4, "a..."),
]


@pytest.mark.parametrize("text,n,out", RESPONSE_CASES)
def test_format_response(text, n, out):
    assert UX.format_response(text, n) == out


PROGRESS_CASES = [
    (50, 100, "[=========>          ] 50% (50/100)"),
    (0, 0, "[                    ] 0% (0/0)"),
    (9, 0, "[                    ] 0% (0/0)"),
    (3, 100, "[                    ] 3% (3/100)"),
    (5, 100, "[>                   ] 5% (5/100)"),
    (99, 100, "[" + "=" * 18 + "> ] 99% (99/100)"),
    (7, 5, "[====================] 100% (7/5)"),
    (4294967295, 4294967295, "[====================] 100% (4294967295/4294967295)"),
]


@pytest.mark.parametrize("current,total,out", PROGRESS_CASES)
def test_format_progress(current, total, out):
    assert UX.format_progress(current, total) == out


@pytest.mark.parametrize("args", [(-1, 5), (1, 2 ** 32), ("1", 2)])
def test_format_progress_refuses(args):
    with pytest.raises((OverflowError, TypeError)):
        UX.format_progress(*args)


def test_format_agent_card():
    card = UX.format_agent_card("a", "b", "c")
    border = "+" + "-" * 40 + "+"
    assert card.split("\n") == [border, "| Agent: a" + " " * 31 + "|", "| Model: c" + " " * 31 + "|",
                                "| b" + " " * 37 + "|", border]
    assert [len(line) for line in card.split("\n")] == [42, 42, 42, 41, 42]
    long = UX.format_agent_card("n" * 40, "é" * 3, "m")
    assert long.split("\n")[1] == "| Agent: " + "n" * 40 + "|"
    assert long.split("\n")[3] == "| ééé" + " " * 35 + "|"


SUMMARY_CASES = [
    ("First. Second! Third? Fourth.", 2, "First. Second!"),
    ("Pi is 3.14 today. Yes.", 1, "Pi is 3.14 today."),
    ("Wait... what? Ok.", 1, "Wait..."),
    ("  One. Two.  ", 5, "One. Two."),
    ("No end", 1, "No end"),
    ("Anything", 0, ""),
    ("A.\nB.", 1, "A."),
    ("A.\tB.", 1, "A.\tB."),
]


@pytest.mark.parametrize("text,n,out", SUMMARY_CASES)
def test_summarize_long_text(text, n, out):
    assert UX.summarize_long_text(text, n) == out


def test_format_error_and_instances():
    assert UX.format_error("Configuration error: bad config") == "Error: Configuration error: bad config"
    h = UX()
    assert repr(h) == "UXHelper()"
    assert h.format_error("x") == UX.format_error("x") == "Error: x"
    assert h.format_progress(1, 2) == UX.format_progress(1, 2)
    with pytest.raises(TypeError):
        UX.format_error(None)


def journey(*steps):
    j = q.JourneyOrchestrator("onboarding")
    for step in steps:
        j.add_step(step)
    return j


def mock_agent(*replies):
    return q.Agent(q.AgentConfig(model="gpt-4o"), q.LlmClient.mock(list(replies)))


def test_journey_run_fills_the_context_step_by_step():
    j = journey(q.JourneyStep("greeting", "What is your name?", ["user_name"]),
                q.JourneyStep("prefs", "Hello {greeting.user_name}, theme?", ["theme"]))
    given = {"seed": "1"}
    r = j.run(mock_agent("user_name: Ada\nmood: fine", "theme: dark\r\nnoise"), given)
    assert given == {"seed": "1"}
    assert (r.completed, r.step_count, r.step_names) == (True, 2, ["greeting", "prefs"])
    assert r.context == {"seed": "1", "greeting.user_name": "Ada", "greeting.mood": "fine",
                         "greeting.response": "user_name: Ada\nmood: fine", "prefs.theme": "dark",
                         "prefs.response": "theme: dark\r\nnoise"}
    assert repr(r) == "JourneyResult(completed=true, steps=2)"
    assert r.context is not r.context
    # resuming runs only the steps from the index on, from the context given
    resumed = j.run(mock_agent("theme: light"), {"greeting.user_name": "Ada"}, resume_from_step=1)
    assert (resumed.step_names, resumed.context["prefs.theme"]) == (["prefs"], "light")


@pytest.mark.parametrize("steps, replies, kwargs, error, text", [
    ((), (), {}, RuntimeError,
     "journey failed: configuration error: journey has no steps: add at least one step before running"),
    (("a",), (), {"resume_from_step": 1}, RuntimeError,
     "journey failed: configuration error: resume_from_step 1 is out of range: journey has 1 steps (0-indexed)"),
    (("a",), ("no fields here",), {}, RuntimeError,
     'journey failed: configuration error: step "a" missing required field "x" in response: "no fields here"'),
    (("a",), (), {"resume_from_step": -1}, OverflowError, "while processing 'resume_from_step'"),
    (("a",), (), {"resume_from_step": 2**64}, OverflowError, "while processing 'resume_from_step'"),
    (("a",), (), {"initial_context": {"k": 1}}, TypeError, "while processing 'initial_context'"),
])
def test_journey_run_refusals(steps, replies, kwargs, error, text):
    j = journey(*(q.JourneyStep(name, "prompt", ["x"]) for name in steps))
    with pytest.raises(error) as info:
        j.run(mock_agent(*replies), **kwargs)
    assert text in [str(info.value), *getattr(info.value, "__notes__", [])]


def test_journey_run_takes_only_an_agent():
    j = journey(q.JourneyStep("a", "prompt"))
    for bad in (None, "agent", q.LlmClient.mock()):
        with pytest.raises(TypeError) as info:
            j.run(bad)
        assert info.value.__notes__ == ["while processing 'agent'"]
