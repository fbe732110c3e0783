"""HTTPRequestNode from Python beside the usual Python HTTP clients.

1,000 sequential GETs of a 1 KB JSON body from a loopback server in a
process of its own (a minimal keep-alive responder, so the server's own cost
stays small next to the clients'):

- ours: Runtime.execute of a one-node HTTPRequestNode workflow per call (the
  request over a kept-alive connection, the read, the JSON parse, the
  outputs as Python objects);
- requests: a requests.Session loop calling .json() on each response;
- httpx: an httpx.Client loop calling .json() on each response.

Goals: ours at least 2x faster than the requests loop and 1.5x faster than
the httpx loop; per call, p50 at most 0.5x requests' and at most httpx's
(the three alternate call by call). Each of ROUNDS rounds times all three in turn; the median of
the round times is reported with the spread (lowest-highest) and the ratios
of the medians.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_http_nodes.py
"""
import json
import statistics
import sys
import time

import httpx
import requests

import bench_support as bs

ROUNDS = bs.rounds(5, "QUORVEL_BENCH_REPEATS")
CALLS = bs.rounds(1000, "QUORVEL_BENCH_CALLS")


def json_body():
    """About 1 KB of JSON: objects with numbers, texts and flags."""
    items = [{"id": i, "name": f"item-{i}", "ok": i % 2 == 0, "score": i * 1.25} for i in range(17)]
    return json.dumps({"items": items, "total": len(items)}).encode()


def main():
    body = json_body()
    server, port = bs.keepalive_server(body, 64)
    url = f"http://127.0.0.1:{port}/items"
    expected = json.loads(body)
    try:
        runtime, workflow = bs.one_node("HTTPRequestNode")
        session = requests.Session()
        client = httpx.Client()
        inputs = {"url": url}

        def ours():
            for _ in range(CALLS):
                out = runtime.execute(workflow, inputs)["results"]["n"]["body"]
            assert out == expected

        def with_requests():
            for _ in range(CALLS):
                out = session.get(url).json()
            assert out == expected

        def with_httpx():
            for _ in range(CALLS):
                out = client.get(url).json()
            assert out == expected

        loops = [("HTTPRequestNode (Runtime.execute)", ours), ("requests.Session", with_requests),
                 ("httpx.Client", with_httpx)]
        for _, loop in loops:  # warm-up: connections made, code paths loaded
            bs.timed(loop)
        times = {name: [] for name, _ in loops}
        for _ in range(ROUNDS):
            for name, loop in loops:
                times[name].append(bs.timed(loop))
        print(f"{CALLS} sequential GETs of a {len(body)}-byte JSON body over loopback keep-alive, "
              f"{ROUNDS} rounds, median [min-max]")
        medians = {}
        for name, rounds in times.items():
            medians[name], lo, hi = bs.summary(rounds)
            print(f"  {name:<36} {medians[name] * 1e3:8.1f} ms  [{lo * 1e3:.1f}-{hi * 1e3:.1f}]"
                  f"  {medians[name] / CALLS * 1e6:6.1f} us/call")
        ours_ms = medians["HTTPRequestNode (Runtime.execute)"]
        print(f"  ratio requests/ours {medians['requests.Session'] / ours_ms:.2f}x (goal >= 2x), "
              f"httpx/ours {medians['httpx.Client'] / ours_ms:.2f}x (goal >= 1.5x)")
        # Per call: p50 of each round's calls, the three alternating call by call.
        calls = {"ours": lambda: runtime.execute(workflow, inputs), "requests": lambda: session.get(url).json(),
                 "httpx": lambda: client.get(url).json()}
        p50s = {name: [] for name in calls}
        for _ in range(ROUNDS):
            samples = {name: [] for name in calls}
            for _ in range(CALLS):
                for name, fn in calls.items():
                    t0 = time.perf_counter_ns()
                    fn()
                    samples[name].append(time.perf_counter_ns() - t0)
            for name in calls:
                p50s[name].append(bs.percentiles(samples[name])[0] / 1e3)
        med = {name: statistics.median(v) for name, v in p50s.items()}
        print(f"one GET, p50 per call over {ROUNDS} rounds of {CALLS}, median [min-max]")
        for name, v in p50s.items():
            print(f"  {name:<10} {med[name]:8.1f} us  [{min(v):.1f}-{max(v):.1f}]")
        r_req, r_httpx = med["ours"] / med["requests"], med["ours"] / med["httpx"]
        print(f"  ours/requests {r_req:.2f}x (goal <= 0.5x: {bs.verdict(r_req <= 0.5, missed='MISSED')}), "
              f"ours/httpx {r_httpx:.2f}x (goal <= 1.0x: {bs.verdict(r_httpx <= 1.0, missed='MISSED')})")
        client.close()
        session.close()
    finally:
        server.kill()
        server.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
