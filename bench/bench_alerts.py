"""Alert delivery and health checks beside aiohttp.

Both sides talk to one loopback server in its own process,
`bench_http_client --serve` (asio threads, keep-alive HTTP/1.1, a 200 with
a two-byte body to every request), so the server is never what is measured
and never shares this process's interpreter lock.

- SlackAlertNode: 1,000 executions at once, as one workflow of 1,000
  independent SlackAlertNode nodes (Runtime with max_concurrent_nodes
  1,000), each building its payload and posting it through the shared alert
  client. Peer: one aiohttp.ClientSession without a connection limit
  posting the same 1,000 JSON bodies (built with json.dumps, keys sorted)
  with asyncio.gather. Goal: at least 2x.
- HealthCheckNode: one execution checking 100 loopback HTTP targets in
  parallel (a client of its own per target). Peer: asyncio.gather of 100
  aiohttp GETs, each on a session of its own (no connection shared between
  targets, as the node does). Goal: at least 2x.

Each case runs a warm-up, then ROUNDS timed rounds; printed are the median,
the spread (min to max) and the ratio of the medians (peer time / ours).

    BUILD_DIR=build PYTHONPATH=python /usr/bin/python3 bench/bench_alerts.py
"""
import asyncio
import json
import sys

import aiohttp
from quorvel import _quorvel as q

import bench_support as bs

ROUNDS = bs.rounds(7)
ALERTS, TARGETS = 1000, 100
GOAL = 2.0


def timed(run_round):
    run_round()
    return bs.sample(run_round, ROUNDS)


def report(title, ours, theirs):
    (mo, o_lo, o_hi), (mt, t_lo, t_hi) = bs.summary(ours), bs.summary(theirs)
    ratio = mt / mo
    print(title)
    print(f"  quorvel  median {mo * 1e3:9.2f} ms  spread {o_lo * 1e3:9.2f} .. {o_hi * 1e3:9.2f} ms")
    print(f"  aiohttp  median {mt * 1e3:9.2f} ms  spread {t_lo * 1e3:9.2f} .. {t_hi * 1e3:9.2f} ms")
    print(f"  aiohttp/quorvel {ratio:.2f}x  (goal >= {GOAL}x: {'met' if ratio >= GOAL else 'missed'})")


def slack_payload(message):
    return {"attachments": [{"blocks": [
        {"text": {"text": ":warning: Alert: WARNING", "type": "plain_text"}, "type": "header"},
        {"text": {"text": message, "type": "mrkdwn"}, "type": "section"},
        {"fields": [{"text": "*host:* db1", "type": "mrkdwn"}, {"text": "*load:* 7", "type": "mrkdwn"}],
         "type": "section"}], "color": "#F39C12"}]}


def bench_slack(port):
    url = f"http://127.0.0.1:{port}/services/T000/B000/XXXX"
    registry = q.NodeRegistry()
    runtime = q.Runtime(registry, q.RuntimeConfig(max_concurrent_nodes=ALERTS))
    b = q.WorkflowBuilder()
    for i in range(ALERTS):
        b.add_node("SlackAlertNode", f"n{i}", {})
    workflow = b.build(registry)
    inputs = {"webhook_url": url, "message": "disk almost full", "severity": "warning",
              "metadata": {"host": "db1", "load": 7}}

    def ours():
        results = runtime.execute(workflow, inputs)["results"]
        failed = [k for k, v in results.items() if not v["sent"]]
        if len(results) != ALERTS or failed:
            sys.exit(f"SlackAlertNode: {len(failed)} of {len(results)} not sent")

    async def peer_main():
        async with aiohttp.ClientSession(connector=aiohttp.TCPConnector(limit=0)) as session:
            async def one():
                body = json.dumps(slack_payload("disk almost full"), sort_keys=True, separators=(",", ":"))
                async with session.post(url, data=body, headers={"content-type": "application/json"}) as r:
                    if r.status != 200:
                        sys.exit(f"aiohttp: status {r.status}")

            async def round_():
                await asyncio.gather(*(one() for _ in range(ALERTS)))

            await round_()
            return await bs.sample_async(round_, ROUNDS)

    t_ours = timed(ours)
    t_peer = asyncio.run(peer_main())
    report(f"SlackAlertNode, {ALERTS:,} executions at once", t_ours, t_peer)


def bench_health(port):
    urls = [f"http://127.0.0.1:{port}/health/{i}" for i in range(TARGETS)]
    runtime, workflow = bs.one_node("HealthCheckNode")
    inputs = {"targets": [{"url": u} for u in urls]}

    def ours():
        out = runtime.execute(workflow, inputs)["results"]["n"]
        if out["healthy_count"] != TARGETS:
            sys.exit(f"HealthCheckNode: {out['healthy_count']} healthy of {TARGETS}")

    async def peer_main():
        async def one(u):
            async with aiohttp.ClientSession(timeout=aiohttp.ClientTimeout(total=5)) as session:
                async with session.get(u, allow_redirects=False) as r:
                    return r.status

        async def round_():
            statuses = await asyncio.gather(*(one(u) for u in urls))
            if any(s != 200 for s in statuses):
                sys.exit("aiohttp: a target was not healthy")

        await round_()
        return await bs.sample_async(round_, ROUNDS)

    t_ours = timed(ours)
    t_peer = asyncio.run(peer_main())
    report(f"HealthCheckNode, {TARGETS} HTTP targets in parallel", t_ours, t_peer)


def main():
    proc, port = bs.serve_http_client_bench(4)
    try:
        bench_slack(port)
        bench_health(port)
    finally:
        proc.stdin.close()
        proc.wait(timeout=30)


if __name__ == "__main__":
    main()
