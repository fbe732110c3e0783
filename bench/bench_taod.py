"""The TAOD runner and the caller-event wire forms beside plain Python.

1. Steps: run_loop over the mock provider, ten steps of one tool call each
   and a final answer, beside a plain Python loop doing the same step
   against the same scripted replies (a list of turns, a dict of tools, one
   call of a function serving the script). The overhead per step is the
   time per step less the serving call measured alone (BM_MockCall for
   ours, the function alone for the peer). Goal: ours at most 0.2x the
   loop's overhead per step.
2. Wire: to_json and from_json of 100,000 events of five kinds beside
   json.dumps and json.loads of the same dicts. Goal: ours at least 5x.

Several rounds, ours and the peer alternating; each prints its median and
spread (lowest to highest round) and the ratio of the medians.

Run after a build: /usr/bin/python3 bench/bench_taod.py
"""
import json
import os
import statistics
import time

import bench_support as bs

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(5)
STEPS = 10
EVENTS = 100000


def script():
    replies = [{"content": "", "tool_calls": [{"id": f"call_{i}", "name": "lookup", "arguments": {"key": f"k{i}"}}]}
               for i in range(STEPS)]
    replies.append({"content": "done", "tool_calls": []})
    return replies


def serve(replies, i):
    return replies[i]


def peer_run(replies, tools, goal, max_iterations=STEPS + 1, timeout=120.0):
    memory = {"goal": goal}
    conversation = [{"role": "user", "content": goal}]
    names, records = [], []
    start = time.monotonic()
    for iteration in range(max_iterations + 1):
        if time.monotonic() - start >= timeout:
            raise TimeoutError
        if iteration == max_iterations:
            raise RuntimeError("max iterations reached")
        reply = serve(replies, iteration)
        if not reply["tool_calls"]:
            conversation.append({"role": "assistant", "content": reply["content"]})
            memory["last_response"] = reply["content"]
            return {"final_response": reply["content"], "iterations": iteration + 1, "tool_calls": names}
        results = []
        for call in reply["tool_calls"]:
            tool = tools.get(call["name"])
            if tool is None:
                result = {"call_id": call["id"], "content": f"tool not found: {call['name']}", "is_error": True}
            else:
                result = {"call_id": call["id"], "content": tool(call["arguments"]), "is_error": False}
            names.append(call["name"])
            records.append((call, result))
            results.append(result)
        conversation.append({"role": "assistant", "content": reply["content"], "tool_calls": reply["tool_calls"]})
        conversation.append({"role": "tool", "content": "", "tool_results": results})


def peer_steps(n):
    replies, tools = script(), {"lookup": lambda args: args}
    start = time.perf_counter()
    for _ in range(n):
        out = peer_run(replies, tools, "find the keys")
        assert out["iterations"] == STEPS + 1
    per_step = (time.perf_counter() - start) / n / (STEPS + 1)
    start = time.perf_counter()
    for i in range(n * (STEPS + 1)):
        serve(replies, i % (STEPS + 1))
    serving = (time.perf_counter() - start) / (n * (STEPS + 1))
    return per_step, serving


def mixed_events():
    events = []
    for i in range(EVENTS):
        kind = i % 5
        if kind == 0:
            events.append({"type": "iteration_start", "iteration": i})
        elif kind == 1:
            events.append({"type": "text_delta", "text": f"partial answer number {i}"})
        elif kind == 2:
            events.append({"type": "tool_call_start", "name": "lookup", "id": f"call_{i}", "arguments": {"key": f"k{i}"}})
        elif kind == 3:
            events.append({"type": "tool_call_done", "name": "lookup", "id": f"call_{i}", "result": {"key": f"k{i}"},
                           "is_error": False})
        else:
            events.append({"type": "done", "final_response": f"final {i}", "iterations": 3,
                           "tool_calls": ["lookup", "lookup"], "elapsed_ms": 120, "prompt_tokens": 40,
                           "completion_tokens": 12})
    return events


def peer_wire(events):
    start = time.perf_counter()
    for e in events:
        json.loads(json.dumps(e, separators=(",", ":")))
    return time.perf_counter() - start


def main():
    events = mixed_events()
    ours_overhead, peer_overhead, ours_wire, peer_wire_s = [], [], [], []
    ours_step, ours_mock, peer_step, peer_serve = [], [], [], []
    for _ in range(ROUNDS):
        runs = bs.by_run(bs.gbench("bench_taod", 1, build=BUILD_DIR))
        step = runs["BM_TaodSteps"][0] / (STEPS + 1)
        mock = runs["BM_MockCall"][0]
        ours_step.append(step)
        ours_mock.append(mock)
        ours_overhead.append(max(step - mock, 1e-12))
        ours_wire.append(runs["BM_WireRoundTrip"][0])
        per_step, serving = peer_steps(2000)
        peer_step.append(per_step)
        peer_serve.append(serving)
        peer_overhead.append(max(per_step - serving, 1e-12))
        peer_wire_s.append(peer_wire(events))
    med = statistics.median
    print(f"run_loop per step {med(ours_step) * 1e6:.2f} us, of which the mock call {med(ours_mock) * 1e6:.2f} us; "
          f"Python loop per step {med(peer_step) * 1e6:.2f} us, of which the serving call {med(peer_serve) * 1e6:.3f} us")
    bs.report_pair("run_loop overhead per step (peer: a plain Python loop)", ours_overhead, peer_overhead, 1, "step",
                   0.2, lower_is_goal=True)
    bs.report_pair("wire encode + decode of 100,000 events (peer: json.dumps / json.loads)", ours_wire, peer_wire_s,
                   EVENTS, "event", 5)


if __name__ == "__main__":
    main()
