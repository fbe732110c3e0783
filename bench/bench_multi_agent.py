"""The multi-agent layer beside plain asyncio.

1. Ensemble: one run of an EnsembleAgent of 16 LLM agents on mock clients
   (scripted replies, 11 "yes" and 5 "no"), reduced by majority vote, beside
   asyncio.gather of 16 coroutines returning the same replies and
   collections.Counter(...).most_common(1). Goal: ours at least 5x faster.
2. Streaming: one StreamingAgent run of a 100,000-fragment mock answer into a
   ChannelStreamHandler. Goal: at least 1,000,000 fragments/s (no peer).

Ours is bench_multi_agent (Google Benchmark, one repetition per round). Each
part runs several rounds, ours and the peer alternating; it prints the
median and the spread (lowest to highest round) of each and the ratio of
the medians.

Run after a build: /usr/bin/python3 bench/bench_multi_agent.py
"""
import asyncio
import collections
import os
import statistics
import time

import bench_support as bs

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(5)
REPLIES = ["no" if i % 3 == 2 else "yes" for i in range(16)]


async def member(reply):
    return reply


def peer_ensemble(n):
    loop = asyncio.new_event_loop()

    async def run():
        answers = await asyncio.gather(*(member(r) for r in REPLIES))
        return collections.Counter(answers).most_common(1)[0][0]

    start = time.perf_counter()
    for _ in range(n):
        if loop.run_until_complete(run()) != "yes":
            raise SystemExit("peer voted wrong")
    took = (time.perf_counter() - start) / n
    loop.close()
    return took


def main():
    ours, peer, rates = [], [], []
    for _ in range(ROUNDS):
        records = bs.gbench("bench_multi_agent", 1, build=BUILD_DIR)
        ours.append(bs.by_run(records)["BM_Ensemble16Vote"][0])
        rates.extend(r["items_per_second"] for r in records if r["run_name"] == "BM_StreamingChannel")
        peer.append(peer_ensemble(5000))
    bs.report_pair("ensemble of 16 mock members, majority vote (peer: asyncio.gather + Counter)", ours, peer, 1,
                   "run", 5)
    med = statistics.median(rates)
    print("StreamingAgent into ChannelStreamHandler")
    print(f"  ours : median {med / 1e6:.2f} M fragments/s  spread {min(rates) / 1e6:.2f}..{max(rates) / 1e6:.2f}")
    print(f"  goal >= 1.00 M fragments/s  {bs.verdict(med >= 1e6, missed='MISSED')}")


if __name__ == "__main__":
    main()
