"""One agent step through the bindings, beside the same step written as a
plain Python loop over a Python stand-in of the mock provider.

- single shot: Agent.run over LlmClient.mock(); the peer pops a canned
  reply from a deque and builds the same nine-key dict (uuid.uuid4 for the
  session id, time.perf_counter for the duration);
- tool loop: Agent.run with one Python tool over LlmClient.mock_script
  (one turn asking for the tool, then the final text); the peer pops the
  same two turns, calls the same Python function with the arguments dict
  and builds the dict with the tool names;
- threads: 16 threads running one agent's single shot against one thread
  (goal: at least 4x the calls/s), over the mock and over HTTPS to a fake
  OpenAI provider in a process of its own (bench_support.fake_provider)
  answering each request after 5 ms, as a provider takes its time.

Rounds alternate the sides; medians and spread are printed with the
difference per call (goal: binding overhead at most 20 us per call).

Run after a build:
  PYTHONPATH=python /usr/bin/python3 bench/tamrix/bench_agent_run.py
"""
import collections
import os
import sys
import threading
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

from quorvel import _quorvel as q  # noqa: E402

ROUNDS = bs.rounds(9)
CALLS = 2000
THREADS = 16
OVERHEAD_GOAL_US = 20.0
THREAD_GOAL = 4.0


def echo(args):
    return args.get("x", 0)


def peer_step(replies, tools, text):
    """A plain Python agent step over a deque of canned replies."""
    started = time.perf_counter()
    names = []
    iterations = 0
    while True:
        iterations += 1
        reply = replies.popleft() if replies else ("Mock response", [])
        content, calls = reply
        if not calls:
            break
        for name, args in calls:
            names.append(name)
            tools[name](dict(args))
    return {"response": content, "iterations": iterations, "tool_calls_made": len(names), "total_tokens": 0,
            "prompt_tokens": 0, "completion_tokens": 0,
            "duration_ms": int((time.perf_counter() - started) * 1000), "session_id": str(uuid.uuid4()),
            "tool_names_invoked": names}


def single_shot_sides():
    agent = q.Agent(q.AgentConfig(model="mock-model"), q.LlmClient.mock())

    def ours():
        for _ in range(CALLS):
            agent.run("What is 2+2?")

    def peer():
        replies = collections.deque()
        for _ in range(CALLS):
            peer_step(replies, {}, "What is 2+2?")

    a, b = agent.run("x"), peer_step(collections.deque(), {}, "x")
    bs.require_equal(list(a) == list(b) and a["response"] == b["response"], "both sides build the same dict")
    return ours, peer


def tool_loop_sides():
    r = q.ToolRegistry()
    r.register(q.ToolDef("echo", "Echo", echo))
    script = []
    for i in range(CALLS):
        script += [[q.ToolCallRequest(f"c{i}", "echo", {"x": i})], "done"]
    agents = []

    def fresh():
        agents.append(q.Agent(q.AgentConfig(model="mock-model"), q.LlmClient.mock_script(script), tools=r))

    def ours():
        agent = agents.pop()
        for _ in range(CALLS):
            agent.run("go")

    def peer():
        replies = collections.deque()
        for i in range(CALLS):
            replies.append(("", [("echo", {"x": i})]))
            replies.append(("done", []))
        tools = {"echo": echo}
        for _ in range(CALLS):
            peer_step(replies, tools, "go")

    fresh()
    a = agents.pop().run("go")
    b = peer_step(collections.deque([("", [("echo", {"x": 0})]), ("done", [])]), {"echo": echo}, "go")
    bs.require_equal((a["response"], a["tool_names_invoked"]) == (b["response"], b["tool_names_invoked"]),
                     "both sides run the same tool step")
    for _ in range(ROUNDS + 1):
        fresh()
    return ours, peer


def report(label, mine, base):
    m, m_lo, m_hi = bs.summary([t / CALLS for t in mine])
    p, p_lo, p_hi = bs.summary([t / CALLS for t in base])
    over = (m - p) * 1e6
    print(f"{label}: {ROUNDS} rounds of {CALLS} calls")
    print(f"  {'Agent.run':30s} {m * 1e6:8.2f} us/call  spread {m_lo * 1e6:.2f} .. {m_hi * 1e6:.2f}")
    print(f"  {'plain Python step (peer)':30s} {p * 1e6:8.2f} us/call  spread {p_lo * 1e6:.2f} .. {p_hi * 1e6:.2f}")
    print(f"  ratio ours / peer: {m / p:.2f}x; binding overhead {over:.2f} us/call "
          f"(goal <= {OVERHEAD_GOAL_US:.0f} us: {bs.verdict(over <= OVERHEAD_GOAL_US, missed='MISSED')})")


def threads_rate(agent, n_threads, calls_each):
    barrier = threading.Barrier(n_threads + 1)

    def worker():
        barrier.wait()
        for _ in range(calls_each):
            agent.run("x")

    seconds = bs.timed_threads([threading.Thread(target=worker) for _ in range(n_threads)], barrier)
    return n_threads * calls_each / seconds


def scaling(label, agent, calls):
    one, many = [], []
    threads_rate(agent, THREADS, 4)
    for _ in range(ROUNDS):
        one.append(threads_rate(agent, 1, calls))
        many.append(threads_rate(agent, THREADS, max(1, calls // THREADS * 4)))
    o, o_lo, o_hi = bs.summary(one)
    t, t_lo, t_hi = bs.summary(many)
    print(f"one agent, single shot {label}, {THREADS} threads against 1 ({os.cpu_count()} CPUs)")
    print(f"  {'1 thread':30s} {o:10.0f} calls/s  spread {o_lo:.0f} .. {o_hi:.0f}")
    print(f"  {f'{THREADS} threads':30s} {t:10.0f} calls/s  spread {t_lo:.0f} .. {t_hi:.0f}")
    print(f"  scaling: {t / o:.2f}x (goal >= {THREAD_GOAL}x: {bs.verdict(t / o >= THREAD_GOAL, missed='MISSED')})")


CHAT_REPLY = {"id": "chatcmpl-1", "object": "chat.completion", "model": "gpt-4o",
              "choices": [{"index": 0, "message": {"role": "assistant", "content": "4"}, "finish_reason": "stop"}],
              "usage": {"prompt_tokens": 12, "completion_tokens": 1, "total_tokens": 13}}


def main():
    ours, peer = single_shot_sides()
    ours(), peer()
    report("single shot over LlmClient.mock()", *bs.alternate(ours, peer, ROUNDS))
    ours, peer = tool_loop_sides()
    report("tool loop, one Python tool, over mock_script", *bs.alternate(ours, peer, ROUNDS))

    scaling("over LlmClient.mock()", q.Agent(q.AgentConfig(model="mock-model"), q.LlmClient.mock()), CALLS)
    bs.provider_key()
    with bs.fake_provider("api.openai.com", CHAT_REPLY, delay=0.005):
        agent = q.Agent(q.AgentConfig(model="gpt-4o"), q.LlmClient.from_env())
        bs.require_equal(agent.run("x")["response"] == "4", "the fake answers the agent")
        scaling("over HTTPS to a fake provider (5 ms)", agent, 100)


if __name__ == "__main__":
    main()
