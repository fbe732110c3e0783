"""The Python orchestration classes beside the Python a user would write.

1. Ensemble: EnsembleAgent.run over 8 WorkerAgents whose callables return
   their input, majority vote, beside asyncio.gather over asyncio.to_thread
   of the same 8 callables and collections.Counter picking the answer (the
   same answer and a fresh uuid4 session id). Goal: ours at least 2x faster.
2. Executor: AgentExecutor.execute_single without retries over one
   identity worker, beside a Python loop calling the callable and building
   the same eight-key dict (with a fresh uuid4 session id). Goal: ours at
   least 1x (not slower).

Each part runs several rounds (QUORVEL_BENCH_ROUNDS, default 7) of N calls,
ours and the peer alternating; it prints the median time per call of each
side, the spread (lowest to highest round) and the ratio of the medians.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_agent_orchestration_py.py
"""
import asyncio
import collections
import uuid

import bench_support as bs
from quorvel import _quorvel as q

ROUNDS = bs.rounds(7)


def identity(text):
    return text


def result_dict(response):
    return {"response": response, "iterations": 1, "tool_calls_made": 0, "total_tokens": 0, "prompt_tokens": 0,
            "completion_tokens": 0, "duration_ms": 0, "session_id": str(uuid.uuid4())}


def per_call(fn, n):
    def run():
        for _ in range(n):
            fn()
    return run


def part(title, ours, peer, n, goal):
    print(title)
    ours_t, peer_t = bs.alternate(per_call(ours, n), per_call(peer, n), ROUNDS)
    ours_t = [t / n for t in ours_t]
    peer_t = [t / n for t in peer_t]
    bs.show("ours", ours_t, 10)
    bs.show("peer", peer_t, 10)
    mo, mp = bs.summary(ours_t)[0], bs.summary(peer_t)[0]
    print(f"   speed (peer/ours): {mp / mo:.2f}x  goal >= {goal}x  {bs.verdict(mp / mo >= goal, missed='MISSED')}")


def ensemble():
    members = [q.WorkerAgent(f"member{i}", identity) for i in range(8)]
    agent = q.EnsembleAgent("bench")
    for m in members:
        agent.add_member(m)

    async def gathered(text):
        answers = await asyncio.gather(*(asyncio.to_thread(identity, text) for _ in range(8)))
        return result_dict(collections.Counter(answers).most_common(1)[0][0])

    loop = asyncio.new_event_loop()

    def peer():
        return loop.run_until_complete(gathered("same answer"))

    def ours():
        return agent.run("same answer")

    a, b = ours(), peer()
    bs.require_equal(a["response"] == b["response"] and list(a) == list(b), "ensemble answer and keys")
    try:
        part("1. EnsembleAgent.run of 8 identity members vs asyncio.gather(to_thread) + Counter", ours, peer, 200, 2)
    finally:
        loop.close()


def executor():
    worker = q.WorkerAgent("bench", identity)
    ex = q.AgentExecutor()

    def ours():
        return ex.execute_single(worker, "text")

    def peer():
        return result_dict(identity("text"))

    a, b = ours(), peer()
    bs.require_equal({k: v for k, v in a.items() if k != "session_id"} ==
                     {k: v for k, v in b.items() if k != "session_id"}, "executor dict")
    part("2. AgentExecutor.execute_single (no retries) vs a Python call + dict", ours, peer, 20000, 1)


if __name__ == "__main__":
    if bs.section_wanted("ensemble"):
        ensemble()
    if bs.section_wanted("executor"):
        executor()
