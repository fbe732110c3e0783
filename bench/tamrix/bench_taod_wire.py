"""TAOD records and runs beside the Python a caller would write.

1. Mixed caller events (text deltas, tool call starts with nested
   arguments, tool call results, iteration starts, done and error events):
   `CallerEventWire.to_json` of prebuilt events and `from_dict` of their
   dicts, beside `json.dumps` of the same dicts and a dataclass per kind
   rebuilt from `json.loads` of the text. Goal: ours at least 2x faster.
2. `TaodRunner.run` of a five-iteration mock script (four tool calls to a
   Python tool, then the answer) beside the same loop in Python over a
   deque of canned replies, building the same result dict. Goal: at most
   20 us added per iteration.

Both sides' outputs are checked alike first; several alternating rounds,
medians and spread printed with the ratio.

Run after a build:
  PYTHONPATH=python /usr/bin/python3 bench/tamrix/bench_taod_wire.py
"""
import collections
import dataclasses
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

from quorvel import _quorvel as q  # noqa: E402

ROUNDS = bs.rounds(7)
EVENTS = 5_000
RUNS = 500
W = q.CallerEventWire


def mixed_events():
    done = W.done(q.TaodResultWire("The answer is 4.", 5, ["calc", "search", "calc", "search"], 1234, 812, 164))
    return [
        W.iteration_start(1), W.text_delta("Let me think about that."),
        W.tool_call_start("search", "call_1", '{"q": "weather in Paris", "k": 5, "filters": {"lang": "en"}}'),
        W.tool_call_done("search", "call_1", '{"hits": [{"title": "Sunny", "score": 0.9}], "total": 1}', False),
        W.text_delta("It is sunny."), done, W.error("tool execution error: boom", "tool_error"),
    ]


@dataclasses.dataclass
class PyEvent:
    type: str
    fields: dict


def peer_from_text(text):
    d = json.loads(text)
    kind = d.pop("type")
    if kind not in ("text_delta", "tool_call_start", "tool_call_done", "iteration_start", "done", "error"):
        raise ValueError(kind)
    return PyEvent(kind, d)


def wire_bench():
    events = mixed_events()
    dicts = [e.to_dict() for e in events]
    texts = [e.to_json() for e in events]
    for e, d, t in zip(events, dicts, texts):
        bs.require_equal(json.loads(t) == d and json.loads(json.dumps(d)) == d, "event " + e.event_type)
    n = len(events)
    reps = EVENTS // n

    def ours_out():
        for _ in range(reps):
            for e in events:
                e.to_json()

    def peer_out():
        dumps = json.dumps
        for _ in range(reps):
            for d in dicts:
                dumps(d, separators=(",", ":"))

    def ours_in():
        from_dict = W.from_dict
        for _ in range(reps):
            for d in dicts:
                from_dict(d)

    def peer_in():
        for _ in range(reps):
            for t in texts:
                peer_from_text(t)

    for label, ours_f, peer_f, peer_label in (
            ("to_json", ours_out, peer_out, "json.dumps of the dict"),
            ("from_dict", ours_in, peer_in, "json.loads + dataclass")):
        ours, peer = bs.alternate(ours_f, peer_f, ROUNDS)
        print(f"CallerEventWire.{label}, {reps * n} mixed events a round, {ROUNDS} rounds")
        mo = bs.report_ms("ours", ours, digits=2)
        bs.report_ms(peer_label, peer, ours=mo, digits=2)
        med_o, med_p = bs.summary(ours)[0], bs.summary(peer)[0]
        print(f"   per event: ours {med_o / (reps * n) * 1e6:.2f} us, peer {med_p / (reps * n) * 1e6:.2f} us; "
              f"speed-up {med_p / med_o:.2f}x  goal >= 2x  {bs.verdict(med_p / med_o >= 2, missed='MISSED')}")


def tool(args):
    return {"ok": args["i"]}


def runner_bench():
    calls = 4
    registry = q.ToolRegistry()
    registry.register(q.ToolDef("calc", "calc", tool))

    def script():
        return [[q.ToolCallRequest(f"c{i}", "calc", {"i": i})] for i in range(calls)] + ["4"]

    config = q.TaodConfig("mock", 10)

    def ours_round():
        for _ in range(RUNS):
            agent = q.Agent(q.AgentConfig(model="gpt-4o"), q.LlmClient.mock_script(script()), tools=registry)
            out = q.TaodRunner(agent, config).run("What is 2+2?")
        return out

    def peer_run(replies, tools):
        start = time.perf_counter()
        memory = {"goal": "What is 2+2?"}
        names = []
        iterations = 0
        while True:
            iterations += 1
            reply = replies.popleft()
            if isinstance(reply, str):
                memory["last_response"] = reply
                break
            for call in reply:
                names.append(call[1])
                json.dumps(tools[call[1]](call[2]))
        elapsed = time.perf_counter() - start
        return {"response": reply, "iterations": iterations, "tool_calls_made": names,
                "duration_ms": int(elapsed * 1000)}

    def peer_round():
        for _ in range(RUNS):
            replies = collections.deque([[(f"c{i}", "calc", {"i": i})] for i in range(calls)] + ["4"])
            out = peer_run(replies, {"calc": tool})
        return out

    a, b = ours_round(), peer_round()
    a.pop("duration_ms"), b.pop("duration_ms")
    bs.require_equal(a == b, "the two run dicts")
    ours, peer = bs.alternate(ours_round, peer_round, ROUNDS)
    print(f"TaodRunner.run of a {calls + 1}-iteration mock script (agent and runner built each run), "
          f"{RUNS} runs a round, {ROUNDS} rounds")
    mo = bs.report_ms("ours", ours, digits=2)
    bs.report_ms("Python loop over a deque", peer, ours=mo, digits=2)
    med_o, med_p = bs.summary(ours)[0], bs.summary(peer)[0]
    added = (med_o - med_p) / RUNS / (calls + 1) * 1e6
    print(f"   added per iteration {added:.1f} us  goal <= 20 us  {bs.verdict(added <= 20, missed='MISSED')}")


if __name__ == "__main__":
    wire_bench()
    runner_bench()
