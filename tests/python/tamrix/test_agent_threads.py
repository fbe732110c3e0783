"""Agents under load: many threads running one agent while another keeps
registering tools, orchestration runs cut by their timeouts at random
points of a stalling provider, and Ctrl-C during a run on the main thread."""
import os
import random
import re
import signal
import subprocess
import sys
import threading
import time

import pytest

from agent_kit import Recorder, chat, outcomes_of, wait_for
from net_kit import Reply
from quorvel import _quorvel as q

KEYS = ["response", "iterations", "tool_calls_made", "total_tokens", "prompt_tokens", "completion_tokens",
        "duration_ms", "session_id", "tool_names_invoked"]
UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def well_formed(d):
    assert list(d) == KEYS
    assert UUID4.match(d["session_id"])
    assert d["tool_calls_made"] == len(d["tool_names_invoked"])
    assert d["total_tokens"] == d["prompt_tokens"] + d["completion_tokens"]
    assert d["iterations"] >= 1


def test_many_threads_on_one_agent_while_tools_are_registered():
    threads_n, runs = 32, 8
    echo = Recorder("e", sleep=0.002)
    script = []
    for i in range(threads_n * runs):
        script += [[q.ToolCallRequest(f"c{i}", "echo", {"i": i})], f"done {i}"]
    r = q.ToolRegistry()
    r.register(q.ToolDef("echo", "Echo", echo))
    looping = q.Agent(q.AgentConfig(model="m"), q.LlmClient.mock_script(script), tools=r)
    single = q.Agent(q.AgentConfig(model="m"), q.LlmClient.mock(default_response="one shot"))
    results, errors = [], []
    lock = threading.Lock()
    open_runs = [0]
    stop = threading.Event()
    refusals = {"while_open": 0, "other": []}
    registered = [0]

    def worker(k):
        try:
            for _ in range(runs):
                agent = looping if k % 2 == 0 else single
                with lock:
                    open_runs[0] += 1
                try:
                    out = agent.run("go")
                finally:
                    with lock:
                        open_runs[0] -= 1
                with lock:
                    results.append((k % 2, out))
        except Exception as e:  # noqa: BLE001 (every failure is reported below)
            with lock:
                errors.append(repr(e))

    def registrar():
        n = 0
        while not stop.is_set():
            n += 1
            try:
                looping.register_tool(q.ToolDef(f"extra{n % 4}", "Extra", lambda args: "x"))
                with lock:
                    registered[0] += 1
            except RuntimeError as e:
                with lock:
                    if str(e) == "Already borrowed" and open_runs[0] > 0:
                        refusals["while_open"] += 1
                    elif str(e) != "Already borrowed":
                        refusals["other"].append(str(e))
            time.sleep(0.0005)

    workers = [threading.Thread(target=worker, args=(k,)) for k in range(threads_n)]
    reg = threading.Thread(target=registrar)
    reg.start()
    for t in workers:
        t.start()
    deadline = time.monotonic() + 60
    for t in workers:
        t.join(max(0.0, deadline - time.monotonic()))
    stop.set()
    reg.join(10)
    assert not any(t.is_alive() for t in workers) and not reg.is_alive(), "deadlock"
    assert errors == [] and refusals["other"] == []
    assert len(results) == threads_n * runs
    for kind, out in results:
        well_formed(out)
        if kind == 1:
            assert (out["response"], out["iterations"], out["tool_names_invoked"]) == ("one shot", 1, [])
    assert refusals["while_open"] > 0
    looping.register_tool(q.ToolDef("after", "After", lambda args: "x"))  # no borrow is left behind
    assert "after" in looping.tool_names and "echo" in looping.tool_names
    assert len(echo.calls) == sum(len(out["tool_names_invoked"]) for kind, out in results if kind == 0)


def test_orchestration_timeouts_at_random_points_leave_no_call_open(openai):
    rng = random.Random(64)
    openai.script([chat("ok") if rng.random() < 0.7 else Reply(stall=True) for _ in range(2000)])
    client = q.LlmClient.from_env()

    def attempt():
        rt = q.OrchestrationRuntime()
        rt.timeout_secs = 1
        for name in ("a", "b", "c"):
            rt.add_agent(name, q.Agent(q.AgentConfig(model="gpt-4o"), client))
        out = rt.run("x")
        return "ran" if out["final_output"] == "ok" else out["final_output"]

    outcomes = outcomes_of(20, 10, attempt, 120)
    assert len(outcomes) == 200
    timed_out = "orchestration run failed: configuration error: orchestration timed out after 1s"
    assert set(outcomes) <= {"ran", timed_out}
    assert outcomes.count(timed_out) > 50 and outcomes.count("ran") > 10
    assert wait_for(lambda: openai.in_flight == 0, 5), openai.in_flight
    assert wait_for(lambda: q._tamrix_tasks_on_row() == 0, 5)


SCRIPT = r"""
import signal, sys, threading, time
from net_kit import FakeHttpServer, Reply, test_ca
from quorvel import _quorvel as q

signal.signal(signal.SIGINT, signal.default_int_handler)
fake = FakeHttpServer(tls=True, hosts=["api.openai.com"])
q._set_test_routes({"api.openai.com": fake.port}, test_ca().ca_file)
fake.script([Reply(stall=True)])
tools = q.ToolRegistry()
tools.register(q.ToolDef("echo", "Echo", lambda args: "x"))
agent = q.Agent(q.AgentConfig(model="gpt-4o"), q.LlmClient.from_env(), tools=tools if sys.argv[1] == "loop" else None)
runtime = q.OrchestrationRuntime()
runtime.set_strategy("parallel")
runtime.add_agent("a", agent)
run = runtime.run if sys.argv[1] == "orchestration" else agent.run


def watch():
    while fake.in_flight < 1:
        time.sleep(0.01)
    print("open", flush=True)


threading.Thread(target=watch, daemon=True).start()
started = time.monotonic()
try:
    run("hello")
    print("returned", flush=True)
except KeyboardInterrupt:
    print("interrupted %.2f" % (time.monotonic() - started), flush=True)
deadline = time.monotonic() + 5
while (fake.in_flight or q._tamrix_tasks_on_row()) and time.monotonic() < deadline:
    time.sleep(0.02)
print("left", fake.in_flight, q._tamrix_tasks_on_row(), len(fake.requests), flush=True)
fake.close()
"""


# Ctrl-C is timed against the call it interrupts: alone on the machine.
@pytest.mark.serial
@pytest.mark.parametrize("mode", ["single", "loop", "orchestration"])
def test_ctrl_c_ends_the_wait_and_the_run(monkeypatch, mode):
    monkeypatch.setenv("OPENAI_API_KEY", "sk-interrupt-agent")
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.dirname(here)] + sys.path))
    proc = subprocess.Popen([sys.executable, "-c", SCRIPT, mode], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=env, text=True)
    try:
        assert proc.stdout.readline().strip() == "open"
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
    lines = out.split("\n")
    assert lines[0].startswith("interrupted"), (out, err[-2000:])
    assert float(lines[0].split()[1]) < 5
    assert lines[1] == "left 0 0 1", (out, err[-2000:])
