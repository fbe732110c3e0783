"""The orchestration layer's overhead beside a plain Python loop.

1. Sequential strategy: the overhead per agent call of
   OrchestrationRuntime's sequential strategy over 100 mock-backed agents
   (BM_Sequential100 less the mock calls alone, BM_MockAgentCall100, and
   the filling of the registry, BM_FillRegistry100, per agent) beside a plain Python loop doing the same bookkeeping (the limit
   check, the call, the previous response handed on, the counters, the
   results dict) over 100 functions that serve the same scripted reply
   (the loop less the bare calls, per step). Goal: our overhead at most
   0.2x the loop's.
2. Plan monitor: one run of a 100-node plan on the mock planners, every
   node succeeding (BM_PlanMonitor100). Goal: at most 50 ms.

Ours is bench_orchestration (Google Benchmark, one repetition per round).
Each section runs several rounds, ours and the peer alternating; it prints the
median and the spread (lowest to highest round) of each and the ratio of
the medians.

Run after a build: /usr/bin/python3 bench/bench_orchestration.py
"""
import os
import statistics
import time

import bench_support as bs

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(7)
AGENTS = 100


def make_agent():
    reply = {"response": "Mock response", "session_id": "0" * 36, "iterations": 1, "tool_calls_made": 0,
             "prompt_tokens": 0, "completion_tokens": 0, "total_tokens": 0, "duration_ms": 0}

    def run(text):
        return dict(reply)
    return run


AGENT_FNS = [(f"agent-{i}", make_agent()) for i in range(AGENTS)]


def sequential(agents, text, max_calls=1000, max_iterations=1000):
    calls = iterations = tokens = 0
    results = {}
    current = text
    for name, agent in agents:
        if calls >= max_calls:
            raise RuntimeError(f"max iterations reached: {max_calls}")
        if iterations >= max_iterations:
            raise RuntimeError(f"max iterations reached: {max_iterations}")
        r = agent(current)
        current = r["response"]
        calls += 1
        iterations = min(iterations + r["iterations"], 4294967295)
        tokens += r["total_tokens"]
        results[name] = r
    return {"agent_results": results, "final_output": current, "total_tokens": tokens, "total_iterations": calls}


def bare_calls(agents, text):
    current = text
    for _, agent in agents:
        current = agent(current)["response"]
    return current


def per_run(fn, n):
    start = time.perf_counter()
    for _ in range(n):
        fn(AGENT_FNS, "input")
    return (time.perf_counter() - start) / n


def main():
    ours_overhead, peer_overhead, monitor = [], [], []
    for _ in range(ROUNDS):
        runs = bs.by_run(bs.gbench("bench_orchestration", 1, build=BUILD_DIR))
        seq, calls = runs["BM_Sequential100"][0], runs["BM_MockAgentCall100"][0]
        fill = runs["BM_FillRegistry100"][0]
        ours_overhead.append(max(seq - calls - fill, 1e-12) / AGENTS)
        monitor.append(runs["BM_PlanMonitor100"][0])
        loop, bare = per_run(sequential, 2000), per_run(bare_calls, 2000)
        peer_overhead.append(max(loop - bare, 1e-12) / AGENTS)
    mo, mp = statistics.median(ours_overhead), statistics.median(peer_overhead)
    print("sequential strategy, overhead per agent call (peer: plain Python loop over functions)")
    for who, samples, med in (("ours", ours_overhead, mo), ("peer", peer_overhead, mp)):
        print(f"  {who} : median {med * 1e9:9.1f} ns/step  spread {min(samples) * 1e9:.1f}..{max(samples) * 1e9:.1f}")
    print(f"  overhead (ours/peer): {mo / mp:.3f}x  goal <= 0.2x  {bs.verdict(mo / mp <= 0.2, missed='MISSED')}")
    mm = statistics.median(monitor)
    print("plan monitor, 100-node plan on mock planners")
    print(f"  ours : median {mm * 1e3:9.3f} ms/run  spread {min(monitor) * 1e3:.3f}..{max(monitor) * 1e3:.3f}")
    print(f"  goal <= 50 ms  {bs.verdict(mm <= 0.05, missed='MISSED')}")


if __name__ == "__main__":
    main()
