"""The LLM client's requests beside python3-httpx 0.23, on one loopback fake.

The fake is `bench_llm_client --serve` (the tests' FakeHttpServer): an
OpenAI-style chat-completions endpoint that streams 2,000 SSE chunks 1 ms
apart, and one that answers a single JSON completion.

1. Streaming: LlmClient::stream over the whole answer beside httpx
   Client.stream("POST") with iter_lines and json.loads of each "data: "
   line. Goals: throughput (pieces per second over the whole stream) at
   least 1.0x httpx's; first-token latency at most 0.5x httpx's.
2. Round trip: LlmClient::complete (body built, sent, answer parsed) beside
   httpx Client.post and json.loads, sequential calls. Goal: at least 3x
   faster per call.
3. Concurrency: 64 LlmClient::complete calls at once on one io_context
   thread beside httpx AsyncClient with asyncio.gather. Goal: at least 5x
   faster per batch.

Both sides get the same pieces (checked first). Rounds alternate ours and
the peer; each prints the median and the spread (lowest to highest round)
and the ratio of the medians.

Run after a build: /usr/bin/python3 bench/bench_llm_client.py
"""
import asyncio
import json
import os
import statistics
import subprocess
import time

import httpx

import bench_support as bs

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
BINARY = bs.binary("bench_llm_client", BUILD_DIR)
ROUNDS = bs.rounds(5)
CALLS = 200
CONCURRENT = 64
BODY = {"model": "gpt-4o", "messages": [{"role": "user", "content": "Where is my order?"}], "temperature": 0.2,
        "stream": True, "stream_options": {"include_usage": True}}
HEADERS = {"Authorization": "Bearer sk-bench"}


def ours(*args):
    done = subprocess.run([BINARY, *map(str, args)], capture_output=True, text=True, check=True)
    return [json.loads(line) for line in done.stdout.splitlines()]


def peer_stream(client, url):
    start = time.perf_counter()
    first = None
    pieces = []
    with client.stream("POST", url, json=BODY, headers=HEADERS) as response:
        response.raise_for_status()
        for line in response.iter_lines():
            if not line.startswith("data: "):
                continue
            data = line[6:].strip()
            if data == "[DONE]":
                continue
            choices = json.loads(data).get("choices") or []
            content = choices[0].get("delta", {}).get("content") if choices else None
            if isinstance(content, str):
                if first is None:
                    first = time.perf_counter() - start
                pieces.append(content)
    return time.perf_counter() - start, first, pieces


def peer_complete(client, url):
    body = dict(BODY)
    del body["stream"], body["stream_options"]
    response = client.post(url, json=body, headers=HEADERS)
    response.raise_for_status()
    return json.loads(response.content)["choices"][0]["message"]["content"]


async def peer_batch(url):
    body = dict(BODY)
    del body["stream"], body["stream_options"]
    limits = httpx.Limits(max_connections=CONCURRENT, max_keepalive_connections=CONCURRENT)
    async with httpx.AsyncClient(limits=limits) as client:
        async def one():
            response = await client.post(url, json=body, headers=HEADERS)
            response.raise_for_status()
            return json.loads(response.content)["choices"][0]["message"]["content"]

        await asyncio.gather(*(one() for _ in range(CONCURRENT)))  # warm the pool
        start = time.perf_counter()
        await asyncio.gather(*(one() for _ in range(CONCURRENT)))
        return time.perf_counter() - start


def ratio_line(what, ratio, goal, higher_is_better=True):
    ok = ratio >= goal if higher_is_better else ratio <= goal
    sign = ">=" if higher_is_better else "<="
    print(f"   {what}: {ratio:.2f}x (goal {sign} {goal}x: {bs.verdict(ok, missed='MISSED')})")


def main():
    server = subprocess.Popen([BINARY, "--serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = int(server.stdout.readline().split()[1])
    base = f"http://127.0.0.1:{port}"
    try:
        with httpx.Client() as client:
            _, _, peer_pieces = peer_stream(client, base + "/s/v1/chat/completions")
            [check] = ours("--stream", base, 1)
            bs.require_equal(check["pieces"] == len(peer_pieces) == 2000, "the 2,000 streamed pieces")

            ours_total, ours_first, peer_total, peer_first = [], [], [], []
            for _ in range(ROUNDS):
                [r] = ours("--stream", base, 1)
                ours_total.append(r["total"])
                ours_first.append(r["first"])
                total, first, _ = peer_stream(client, base + "/s/v1/chat/completions")
                peer_total.append(total)
                peer_first.append(first)
            print(f"1. stream of 2,000 SSE chunks 1 ms apart, {ROUNDS} rounds")
            bs.show("ours: whole stream", ours_total, 36, bs.fmt_us_ms)
            bs.show("httpx Client.stream: whole stream", peer_total, 36, bs.fmt_us_ms)
            ratio_line("throughput ours / httpx", statistics.median(peer_total) / statistics.median(ours_total), 1.0)
            bs.show("ours: first piece", ours_first, 36)
            bs.show("httpx: first piece", peer_first, 36)
            ratio_line("first-token latency ours / httpx",
                       statistics.median(ours_first) / statistics.median(peer_first), 0.5, higher_is_better=False)

            url = base + "/c/v1/chat/completions"
            peer_complete(client, url)
            ours_calls, peer_calls = [], []
            for _ in range(ROUNDS):
                [r] = ours("--complete", base, CALLS, 1)
                ours_calls.append(r["per_call"])
                start = time.perf_counter()
                for _ in range(CALLS):
                    peer_complete(client, url)
                peer_calls.append((time.perf_counter() - start) / CALLS)
            print(f"2. complete round trip, {CALLS} sequential calls per round, {ROUNDS} rounds")
            bs.show("ours: LlmClient::complete", ours_calls, 36)
            bs.show("httpx post + json.loads", peer_calls, 36)
            ratio_line("ours faster", statistics.median(peer_calls) / statistics.median(ours_calls), 3.0)

        ours_batch, peer_batches = [], []
        for _ in range(ROUNDS):
            [r] = ours("--concurrent", base, CONCURRENT, 1)
            ours_batch.append(r["per_batch"])
            peer_batches.append(asyncio.run(peer_batch(base + "/c/v1/chat/completions")))
        print(f"3. {CONCURRENT} concurrent completes per batch, {ROUNDS} rounds")
        bs.show("ours: one io_context thread", ours_batch, 36, bs.fmt_us_ms)
        bs.show("httpx AsyncClient + gather", peer_batches, 36, bs.fmt_us_ms)
        ratio_line("ours faster", statistics.median(peer_batches) / statistics.median(ours_batch), 5.0)
    finally:
        server.stdin.close()
        server.wait(timeout=30)


if __name__ == "__main__":
    main()
