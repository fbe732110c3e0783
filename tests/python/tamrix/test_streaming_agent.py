"""StreamingAgent: the result dict, what each handler kind receives (a
native collector, the channel handler, a Python handler, none), failures
that reach no handler, Python handler raises logged and swallowed, and
many threads feeding shared handlers."""
import gc
import re
import textwrap
import threading

import pytest

from agent_kit import outcomes_of
from log_support import events_of, run_logged
from quorvel import _quorvel as q

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
TARGET = "_quorvel::tamrix::streaming"


def agent(responses=("Hello world!",), model="mock", **kw):
    return q.Agent(q.AgentConfig(model=model), q.LlmClient.mock(responses=list(responses)), **kw)


class Recording(q.StreamHandler):
    def __init__(self):
        self.calls = []

    def on_start(self):
        self.calls.append(("start",))

    def on_token(self, token):
        self.calls.append(("token", token))

    def on_end(self, full_text):
        self.calls.append(("end", full_text))

    def on_error(self, error):
        self.calls.append(("error", error))


def kinds(handler):
    return [("start" if e.is_start else "token" if e.is_token else "end" if e.is_end else "error", e.text)
            for e in handler.events]


def test_run_with_a_collector():
    c = q.TokenCollector()
    s = q.StreamingAgent(agent(), c)
    assert repr(s) == 'StreamingAgent(model="mock")' and s.model == "mock"
    out = s.run("Hello")
    assert list(out) == ["response", "iterations", "tool_calls_made", "total_tokens", "prompt_tokens",
                         "completion_tokens", "duration_ms", "session_id", "tool_names_invoked"]
    assert (out["response"], out["iterations"], out["tool_calls_made"]) == ("Hello world!", 1, 0)
    assert (out["total_tokens"], out["prompt_tokens"], out["completion_tokens"]) == (0, 0, 0)
    assert UUID4.match(out["session_id"]) and out["tool_names_invoked"] == []
    assert type(out["duration_ms"]) is int
    assert (c.full_text, c.token_count) == ("Hello world!", 1)


@pytest.mark.parametrize("responses, expected", [
    (["Hello world!"], [("start", ""), ("token", "Hello world!"), ("end", "Hello world!")]),
    ([""], [("start", ""), ("end", "")]),
    (["a\x00b\n\"é\""], [("start", ""), ("token", "a\x00b\n\"é\""), ("end", "a\x00b\n\"é\"")]),
])
def test_channel_handler_sees_one_start_token_end(responses, expected):
    h = q.ChannelStreamHandler()
    q.StreamingAgent(agent(responses), handler=h).run("go")
    assert kinds(h) == expected


def test_runs_accumulate_and_get_fresh_sessions():
    c = q.TokenCollector()
    s = q.StreamingAgent(agent(["one", "two"]), c)
    first, second = s.run("a"), s.run("b")
    assert (c.full_text, c.token_count) == ("onetwo", 2)
    assert first["session_id"] != second["session_id"]


def test_python_handler_gets_the_same_callbacks():
    h = Recording()
    q.StreamingAgent(agent(["Hi"]), h).run("go")
    q.StreamingAgent(agent([""]), h).run("go")
    assert h.calls == [("start",), ("token", "Hi"), ("end", "Hi"), ("start",), ("end", "")]


def test_no_handler_and_a_copy_of_the_agent():
    a = agent(["x"])
    s = q.StreamingAgent(a, None)
    assert s.run("go")["response"] == "x"
    a.register_tool(q.ToolDef("t", "a tool", lambda args: "ok"))
    assert a.tool_names == ["t"]
    assert s.model == "mock"  # the copy was taken at construction; it still runs
    assert s.run("go")["response"] == "Mock response"


def test_failed_run_reaches_no_handler(engine):
    handlers = [q.TokenCollector(), q.ChannelStreamHandler(), Recording()]
    for h in handlers:
        s = q.StreamingAgent(agent(governance=engine, role_address="D1-R1"), h)
        with pytest.raises(RuntimeError) as e:
            s.run("go")
        assert str(e.value).startswith("streaming agent run failed: hook blocked execution: ")
    assert (handlers[0].token_count, handlers[1].event_count, handlers[2].calls) == (0, 0, [])


@pytest.mark.parametrize("call, exc", [
    (lambda: q.StreamingAgent(5), TypeError),
    (lambda: q.StreamingAgent(q.TokenCollector()), TypeError),
    (lambda: q.StreamingAgent(), TypeError),
    (lambda: q.StreamingAgent(agent(), q.TokenCollector(), 1), TypeError),
    (lambda: q.StreamingAgent(agent()).run(5), TypeError),
    (lambda: q.StreamingAgent(agent()).run(), TypeError),
])
def test_argument_errors(call, exc):
    with pytest.raises(exc):
        call()


def test_dropped_handler_lives_on_with_the_agent():
    h = Recording()
    s = q.StreamingAgent(agent(["kept"]), h)
    calls = h.calls
    del h
    gc.collect()
    s.run("go")
    assert calls == [("start",), ("token", "kept"), ("end", "kept")]
    del s
    gc.collect()


def test_many_threads_feed_shared_handlers():
    collector, channel, py = q.TokenCollector(), q.ChannelStreamHandler(), Recording()
    agents = [q.StreamingAgent(agent([]), h) for h in (collector, channel, py)]
    runs = 10

    def attempt():
        for s in agents:
            s.run("go")
        return True

    outcomes = outcomes_of(16, runs, attempt, 120)
    n = 16 * runs
    assert outcomes.count(True) == n
    assert (collector.token_count, collector.full_text) == (n, "Mock response" * n)
    got = kinds(channel)
    assert [got.count(k) for k in (("start", ""), ("token", "Mock response"), ("end", "Mock response"))] == [n] * 3
    assert len(got) == 3 * n
    assert sorted(py.calls) == sorted([("start",), ("token", "Mock response"), ("end", "Mock response")] * n)


def test_a_raising_python_handler_never_stops_a_run():
    body = textwrap.dedent("""
        import threading
        from quorvel import _quorvel as q

        class Raises(q.StreamHandler):
            def on_start(self):
                raise ValueError("no start")
            def on_token(self, token):
                raise RuntimeError("bad " + token)
            def on_end(self, full_text):
                raise KeyError(full_text)

        class Bare:
            pass

        a = q.Agent(q.AgentConfig(model="mock"), q.LlmClient.mock(responses=[]))
        print(q.StreamingAgent(a, Raises()).run("go")["response"])
        print(q.StreamingAgent(a, Bare()).run("go")["response"])
        t = threading.Thread(target=lambda: print(q.StreamingAgent(a, Raises()).run("go")["response"]))
        t.start()
        t.join()
    """)
    out, lines = run_logged(body, level="error")
    assert out.split() == ["Mock", "response"] * 3
    events = events_of(lines, TARGET)
    assert all("Python stream handler callback raised an exception" in e for e in events)
    callbacks = [re.search(r"callback=(\w+)", e).group(1) for e in events]
    assert callbacks == ["on_start", "on_token", "on_end"] * 3
    assert "error=ValueError: no start" in events[0] and "bad Mock response" in events[1]
    assert "AttributeError" in events[3] and "on_start" in events[3]
