"""TaodRunner and CallerEventStream: construction checks, the blocking run,
the streamed run with its end by a terminal event, close, a with block or
a drop, the shared runtime's threads and no task left behind."""
import gc
import os
import signal
import threading
import time

import pytest

from agent_kit import Recorder, wait_for
from quorvel import _quorvel as q

GATE_START = "A bare un-governed real-egress client was constructed while the QUORVEL_GOVERNANCE_REQUIRED"
NEED_AGENT = ("TaodRunner requires an Agent instance as the first argument, or an object exposing a `core_agent` "
              "attribute that is one (quorvel.tamrix.BaseAgent does); got ")


def agent(client=None, tools=None):
    return q.Agent(q.AgentConfig(model="gpt-4o"), client or q.LlmClient.mock(responses=["Hello!"]), tools=tools)


def tool_agent(handler, calls=1, final="done"):
    script = [[q.ToolCallRequest(f"c{i}", "slow", {"i": i})] for i in range(calls)] + [final]
    client = q.LlmClient.mock_script(script)
    r = q.ToolRegistry()
    r.register(q.ToolDef("slow", "a slow tool", handler))
    return q.Agent(q.AgentConfig(model="gpt-4o"), client, tools=r), client


class Wrapper:
    def __init__(self, core):
        self.core_agent = core


def test_run_result_and_repr():
    runner = q.TaodRunner(agent(), q.TaodConfig("mock", 5))
    assert repr(runner) == 'TaodRunner(model="mock", max_iterations=5)'
    out = runner.run("What is 2+2?")
    assert list(out) == ["response", "iterations", "tool_calls_made", "duration_ms"]
    assert (out["response"], out["iterations"], out["tool_calls_made"]) == ("Hello!", 1, [])
    assert type(out["duration_ms"]) is int


def test_tool_calls_and_a_wrapped_agent():
    rec = Recorder("r")
    a, _ = tool_agent(rec, calls=2)
    out = q.TaodRunner(Wrapper(a), q.TaodConfig("mock")).run("go")
    assert (out["response"], out["tool_calls_made"], out["iterations"]) == ("done", ["slow", "slow"], 3)
    assert rec.calls == [{"i": 0}, {"i": 1}]


class Raises:
    @property
    def core_agent(self):
        raise KeyError("boom")


@pytest.mark.parametrize("args, kwargs, exc, text", [
    ((5, None), {}, TypeError, None),
    ((5,), {"config": "CFG"}, TypeError, NEED_AGENT + "int"),
    ((Wrapper("x"),), {"config": "CFG"}, TypeError,
     "TaodRunner requires an Agent instance as the first argument; the object passed exposes `core_agent` but it "
     "is a str, not an Agent"),
    (("AGENT", {}), {}, TypeError, None),
    (("AGENT", "CFG"), {"role_address": 5}, TypeError, None),
    (("AGENT", "CFG"), {"ungoverned": 1}, TypeError, None),
    (("AGENT", "CFG"), {"governance": "ENGINE", "ungoverned": True}, ValueError,
     "cannot pass both ungoverned=True and a (governance, role_address) pair"),
    (("AGENT", "CFG"), {"role_address": "D1-R1"}, ValueError,
     "governance and role_address must be provided together (or both omitted)"),
    (("AGENT", "CFG"), {"governance": "ENGINE", "role_address": "   "}, ValueError,
     "role_address must be a non-empty D/T/R address when governance is provided"),
])
def test_construction_errors(engine, args, kwargs, exc, text):
    fill = {"AGENT": agent(), "CFG": q.TaodConfig("mock"), "ENGINE": engine}
    args = tuple(fill.get(a, a) if isinstance(a, str) else a for a in args)
    kwargs = {k: fill.get(v, v) if isinstance(v, str) else v for k, v in kwargs.items()}
    with pytest.raises(exc) as e:
        q.TaodRunner(*args, **kwargs)
    if text:
        assert str(e.value) == text


def test_other_attribute_errors_propagate():
    with pytest.raises(KeyError):
        q.TaodRunner(Raises(), q.TaodConfig("mock"))


def test_governed_runner_constructs(engine):
    assert repr(q.TaodRunner(agent(), q.TaodConfig("m"), engine, "  D1-R1 ")) == 'TaodRunner(model="m", max_iterations=10)'


class TestPostureOn:
    @pytest.fixture(autouse=True)
    def on(self, posture_on, monkeypatch):
        monkeypatch.setenv("OPENAI_API_KEY", "sk-runner-hidden-42")

    def test_mock_passes_real_refused_unless_opted_out(self, engine):
        q.TaodRunner(agent(), q.TaodConfig("mock"))
        real = q.Agent(q.AgentConfig(model="gpt-4o"), q.LlmClient(ungoverned=True))
        for ungoverned in (None, False):
            with pytest.raises(ValueError) as e:
                q.TaodRunner(real, q.TaodConfig("mock"), ungoverned=ungoverned)
            assert str(e.value).startswith(GATE_START) and "(TaodRunner(...))" in str(e.value)
            assert "sk-runner-hidden-42" not in str(e.value)
        q.TaodRunner(real, q.TaodConfig("mock"), ungoverned=True)
        q.TaodRunner(real, q.TaodConfig("mock"), engine, "D1-R1")


@pytest.mark.parametrize("cfg, text", [
    (q.TaodConfig("mock", 0), "max_iterations must be at least 1"),
    (q.TaodConfig("", 0, 0), "max_iterations must be at least 1"),
    (q.TaodConfig("", 3), "model must not be empty; read from .env"),
    (q.TaodConfig("m", 3, 0), "timeout must be greater than zero"),
])
def test_config_errors_on_run_and_stream(cfg, text):
    runner = q.TaodRunner(agent(), cfg)
    with pytest.raises(RuntimeError) as e:
        runner.run("go")
    assert str(e.value) == "TAOD run failed: configuration error: " + text
    stream = runner.run_stream("go")
    assert repr(stream) == "CallerEventStream(finished=false)"
    events = list(stream)
    assert [ev.event_type for ev in events] == ["error"]
    assert events[0].to_dict() == {"code": "config", "message": "configuration error: " + text, "type": "error"}
    assert repr(stream) == "CallerEventStream(finished=true)"
    with pytest.raises(StopIteration):
        next(stream)


def test_streamed_run_events():
    rec = Recorder({"n": 1})
    a, _ = tool_agent(rec, calls=1)
    stream = q.TaodRunner(a, q.TaodConfig("mock")).run_stream("go")
    assert iter(stream) is stream
    events = list(stream)
    kinds = [e.event_type for e in events]
    assert kinds[-1] == "done" and kinds.count("done") == 1
    assert "tool_call_start" in kinds and "tool_call_done" in kinds and "iteration_start" in kinds
    start = next(e for e in events if e.event_type == "tool_call_start").to_dict()
    assert (start["name"], start["arguments"]) == ("slow", {"i": 0})
    done = events[-1].to_dict()
    assert (done["final_response"], done["tool_calls"]) == ("done", ["slow"])
    assert all(not e.is_terminal for e in events[:-1])


def test_close_before_reading_and_context_manager():
    runner = q.TaodRunner(agent(), q.TaodConfig("mock"))
    s = runner.run_stream("go")
    s.close()
    s.close()
    with pytest.raises(StopIteration):
        next(s)
    with runner.run_stream("go") as s2:
        assert s2.__enter__() is s2
    assert repr(s2) == "CallerEventStream(finished=true)"
    s2.close()
    with pytest.raises(ValueError, match="inside"):
        with runner.run_stream("go") as s3:
            raise ValueError("inside")
    assert repr(s3) == "CallerEventStream(finished=true)"
    assert s3.__exit__(None, _exc_val=None) is False
    with pytest.raises(TypeError):
        q.CallerEventStream()


def test_closing_stops_the_loop_and_leaves_no_task():
    for _ in range(200):
        rec = Recorder("r", sleep=0.2)
        a, client = tool_agent(rec, calls=50)
        for i, ev in enumerate(q.TaodRunner(a, q.TaodConfig("mock", 100)).run_stream("go")):
            break
        # Leaving the loop dropped the only reference: the stream is closed.
    assert wait_for(lambda: q._taod_stream_tasks() == 0, 60)
    count = client.call_count
    time.sleep(0.5)
    assert client.call_count == count and client.call_count <= 2


def test_close_from_another_thread_while_next_waits():
    gate = threading.Event()
    a, _ = tool_agent(lambda args: gate.wait(5) and "r", calls=1)
    stream = q.TaodRunner(a, q.TaodConfig("mock")).run_stream("go")
    got = []

    def read():
        got.extend(e.event_type for e in stream)

    t = threading.Thread(target=read)
    t.start()
    time.sleep(0.3)
    closer = threading.Thread(target=stream.close)
    closer.start()
    closer.join(5)
    assert not closer.is_alive()
    t.join(5)
    assert not t.is_alive()
    gate.set()
    assert "done" not in got
    assert repr(stream) == "CallerEventStream(finished=true)"
    assert wait_for(lambda: q._taod_stream_tasks() == 0, 10)


def test_two_readers_one_stream():
    a, _ = tool_agent(Recorder("r", sleep=0.05), calls=4)
    stream = q.TaodRunner(a, q.TaodConfig("mock")).run_stream("go")
    seen = []
    lock = threading.Lock()

    def read():
        for e in stream:
            with lock:
                seen.append(e.event_type)

    threads = [threading.Thread(target=read) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(20)
    assert not any(t.is_alive() for t in threads)
    assert seen.count("done") == 1 and seen[-1] == "done"


def test_unread_streams_hold_no_worker():
    runner = q.TaodRunner(agent(q.LlmClient.mock(default_response="x")), q.TaodConfig("mock"))
    baseline = time.monotonic()
    for _ in range(20):
        runner.run("go")
    alone = time.monotonic() - baseline
    streams = []
    for _ in range(100):
        a, _ = tool_agent(Recorder("r"), calls=400)
        streams.append(q.TaodRunner(a, q.TaodConfig("mock", 1000)).run_stream("go"))
    time.sleep(0.5)
    start = time.monotonic()
    for _ in range(20):
        assert runner.run("go")["response"] == "x"
    assert time.monotonic() - start < max(2.0, 20 * alone)
    del streams
    gc.collect()
    assert wait_for(lambda: q._taod_stream_tasks() == 0, 20)


def test_one_set_of_taod_threads():
    q.TaodRunner(agent(), q.TaodConfig("a"))
    q.TaodRunner(agent(), q.TaodConfig("b")).run("x")
    names = []
    for tid in os.listdir("/proc/self/task"):
        with open(f"/proc/self/task/{tid}/comm") as f:
            names.append(f.read().strip())
    taod = [n for n in names if n == "quorvel-taod"]
    assert 0 < len(taod) <= 4


def test_ctrl_c_during_a_silent_wait_then_resume():
    gate = threading.Event()
    a, _ = tool_agent(lambda args: gate.wait(10) and "r", calls=1)
    stream = q.TaodRunner(a, q.TaodConfig("mock")).run_stream("go")
    while next(stream).event_type != "tool_call_start":
        pass
    timer = threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT))
    old = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        timer.start()
        start = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            next(stream)
        assert time.monotonic() - start < 1.5
    finally:
        signal.signal(signal.SIGINT, old)
    assert repr(stream) == "CallerEventStream(finished=false)"
    gate.set()
    rest = [e.event_type for e in stream]
    assert rest[-1] == "done"
