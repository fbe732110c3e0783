"""HTTP client throughput: our HttpClient next to Python's common clients.

One loopback server for every client: `bench_http_client --serve`, a small
keep-alive HTTP/1.1 server on asio threads that answers each GET with a
two-byte body, so the clients are what is measured. Two workloads:

- sequential: 10,000 GETs one after another on one client with a kept-alive
  connection. Ours: `bench_http_client --sequential` (HttpClient on one
  io_context thread, each request awaited before the next). Peers:
  requests.Session and httpx.Client, in this process.
- concurrent: 1,000 GETs started at once on one client, timed until the last
  response. Ours: `bench_http_client --concurrent` (1,000 coroutines on one
  io_context thread; curl opens a connection per request in flight and
  keeps 32 idle for reuse). Peer: one aiohttp.ClientSession, once with its
  default connector (at most 100 connections, the rest wait for one) and
  once without a limit (1,000 connections, as ours).

Every client is warmed up first (its connection, or one whole concurrent
round), then runs ROUNDS timed rounds; a round with a failed request or a
status other than 200 stops the run. Prints each round's rate, then per
client the mean, the spread (standard deviation and min-max) and our ratio
to it, and whether the targets (ours at least 3x requests sequentially and
1.5x aiohttp concurrently) are met.

    BUILD_DIR=build /usr/bin/python3 bench/bench_http_client_peers.py

QUORVEL_BENCH_ROUNDS sets the rounds (default 5), QUORVEL_BENCH_SERVER_THREADS
the server's threads (default 4).
"""
import asyncio
import json
import os
import statistics
import subprocess
import sys

import aiohttp
import httpx
import requests

import bench_support as bs

ROUNDS = bs.rounds(5)
SERVER_THREADS = os.environ.get("QUORVEL_BENCH_SERVER_THREADS", "4")
SEQUENTIAL, CONCURRENT = 10_000, 1_000
TARGET_REQUESTS, TARGET_AIOHTTP = 3.0, 1.5

BINARY = bs.binary("bench_http_client")


def ours(mode, url, count):
    done = subprocess.run([BINARY, f"--{mode}", url, str(count), str(ROUNDS)], capture_output=True, text=True,
                          timeout=1800)
    if done.returncode != 0:
        sys.exit(f"bench_http_client --{mode} failed ({done.returncode}): {done.stdout}{done.stderr}")
    rates = []
    for line in done.stdout.splitlines():
        r = json.loads(line)
        rates.append(r["requests"] / r["seconds"])
    return rates


def timed_rounds(run_round):
    """Requests a second of rounds of SEQUENTIAL requests each."""
    run_round()  # warm-up, not timed
    return [SEQUENTIAL / t for t in bs.sample(run_round, ROUNDS)]


def check(status, who):
    if status != 200:
        sys.exit(f"{who}: status {status}")


def sequential_peer(name, client, url):
    def run_round():
        for _ in range(SEQUENTIAL):
            check(client.get(url).status_code, name)
    return timed_rounds(run_round)


def aiohttp_rates(url, limit):
    async def main():
        connector = aiohttp.TCPConnector() if limit is None else aiohttp.TCPConnector(limit=limit)
        async with aiohttp.ClientSession(connector=connector) as session:
            async def one():
                async with session.get(url) as r:
                    await r.read()
                    check(r.status, "aiohttp")

            async def run_round():
                await asyncio.gather(*(one() for _ in range(CONCURRENT)))

            await run_round()
            return [CONCURRENT / t for t in await bs.sample_async(run_round, ROUNDS)]
    return asyncio.run(main())


def summary(rates):
    mean = statistics.fmean(rates)
    sd = statistics.stdev(rates) if len(rates) > 1 else 0.0
    return mean, sd


def report(title, rows, target_row, target):
    print(f"\n{title}")
    print(f"  {'client':<34} {'mean req/s':>11} {'stdev':>8} {'min':>9} {'max':>9} {'ours/x':>7}")
    our_mean = summary(rows[0][1])[0]
    met = None
    for name, rates in rows:
        mean, sd = summary(rates)
        ratio = our_mean / mean
        print(f"  {name:<34} {mean:>11,.0f} {sd / mean:>7.1%} {min(rates):>9,.0f} {max(rates):>9,.0f} {ratio:>6.2f}x")
        if name == target_row:
            met = ratio >= target
            print(f"    target: ours >= {target}x {name}: {'met' if met else 'MISSED'} ({ratio:.2f}x)")
    for name, rates in rows:
        print(f"    rounds {name}: " + ", ".join(f"{r:,.0f}" for r in rates))
    return met


def main():
    if not os.access(BINARY, os.X_OK):
        sys.exit(f"{BINARY} is missing: build the benchmarks first")
    server, port = bs.serve_http_client_bench(SERVER_THREADS)
    try:
        url = f"http://127.0.0.1:{port}/ping"
        print(f"server: {BINARY} --serve {SERVER_THREADS}; {ROUNDS} rounds after a warm-up; "
              f"requests {requests.__version__}, httpx {httpx.__version__}, aiohttp {aiohttp.__version__}")

        seq = [("ours (HttpClient)", ours("sequential", url, SEQUENTIAL))]
        with requests.Session() as s:
            seq.append(("requests.Session", sequential_peer("requests", s, url)))
        with httpx.Client() as c:
            seq.append(("httpx.Client", sequential_peer("httpx", c, url)))
        seq_met = report(f"sequential: {SEQUENTIAL:,} GETs on one kept-alive connection", seq,
                         "requests.Session", TARGET_REQUESTS)

        conc = [("ours (HttpClient)", ours("concurrent", url, CONCURRENT)),
                ("aiohttp (default, 100 conns)", aiohttp_rates(url, None)),
                ("aiohttp (no connection limit)", aiohttp_rates(url, 0))]
        best = max(conc[1:], key=lambda row: summary(row[1])[0])[0]
        conc_met = report(f"concurrent: {CONCURRENT:,} GETs in flight at once", conc, best, TARGET_AIOHTTP)
        print(f"\ntargets: sequential {'met' if seq_met else 'MISSED'}, concurrent {'met' if conc_met else 'MISSED'}"
              " (against the faster aiohttp form)")
    finally:
        server.stdin.close()
        server.wait(timeout=30)


if __name__ == "__main__":
    main()
