"""The batch processor and the executor's MCP stdio call beside their Python peers.

1. BatchProcessorNode over 100,000 items (integers, texts and small dicts)
   with concurrency 64 and batch size 1,000, through Runtime.execute, beside
   asyncio.gather over one task per item under an asyncio.Semaphore(64),
   batch by batch, each task doing the same conversion (the item through
   json.dumps/json.loads, wrapped with status "processed"). Goal: ours at
   least 5x faster.
2. One tools/call round trip over stdio (start the peer as "python3 -m
   fake_mcp_peer", initialize, notifications/initialized, tools/call, close
   its input, reap it) via
   EnterpriseMCPExecutorNode, printed beside subprocess.run of the same peer
   doing the same exchange from Python. No goal: both are dominated by
   starting the Python peer.

Each part runs several rounds, ours and the peer alternating; it prints the
median and the spread (lowest to highest round) of each and the ratio of
the medians (peer time / our time: above 1 means ours is faster).

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_enterprise_mcp_batch.py
"""
import asyncio
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import time

from quorvel import _quorvel as q

ROUNDS = 5
ITEMS = 100_000
CONCURRENCY = 64
BATCH = 1_000
CALLS = 20
PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python", "nodes",
                    "fake_mcp_peer.py")


def one_node(type_name, config=None):
    registry = q.NodeRegistry()
    b = q.WorkflowBuilder()
    b.add_node(type_name, "n", config or {})
    return q.Runtime(registry), b.build(registry)


def timed(fn):
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def report(name, ours, peer, unit_count, unit, goal=None):
    mo, mp = statistics.median(ours), statistics.median(peer)
    ratio = mp / mo
    print(name)
    print(f"  ours : median {mo * 1e6 / unit_count:10.2f} us/{unit}  spread {min(ours) * 1e6 / unit_count:.2f}.."
          f"{max(ours) * 1e6 / unit_count:.2f}")
    print(f"  peer : median {mp * 1e6 / unit_count:10.2f} us/{unit}  spread {min(peer) * 1e6 / unit_count:.2f}.."
          f"{max(peer) * 1e6 / unit_count:.2f}")
    verdict = "" if goal is None else f"  goal >= {goal}x  {'met' if ratio >= goal else 'MISSED'}"
    print(f"  ratio (peer/ours): {ratio:.2f}x{verdict}")


def bench_batch():
    runtime, workflow = one_node("BatchProcessorNode")
    items = [i if i % 3 == 0 else (f"item-{i}" if i % 3 == 1 else {"k": i, "v": [i, "x"]}) for i in range(ITEMS)]
    inputs = {"items": items, "concurrency": CONCURRENCY, "batch_size": BATCH}
    out = runtime.execute(workflow, inputs)["results"]["n"]
    assert out["processed"] == ITEMS

    async def process(item, sem):
        async with sem:
            if item is None:
                raise ValueError("cannot process null item")
            return {"status": "processed", "item": json.loads(json.dumps(item))}

    async def peer_run():
        sem = asyncio.Semaphore(CONCURRENCY)
        results = []
        for start in range(0, len(items), BATCH):
            chunk = items[start:start + BATCH]
            results.extend(await asyncio.gather(*(process(i, sem) for i in chunk)))
        return results

    assert len(asyncio.run(peer_run())) == ITEMS
    ours, peer = [], []
    for _ in range(ROUNDS):
        ours.append(timed(lambda: runtime.execute(workflow, inputs)))
        peer.append(timed(lambda: asyncio.run(peer_run())))
    report(f"batch of {ITEMS:,} items, concurrency {CONCURRENCY}: BatchProcessorNode vs asyncio.gather + Semaphore",
           ours, peer, ITEMS, "item", 5)


def frame(msg):
    body = json.dumps(msg).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def bench_round_trip():
    tmp = tempfile.mkdtemp(prefix="quorvel-mcp-bench-")
    try:
        shutil.copyfile(PEER, os.path.join(tmp, "fake_mcp_peer.py"))
        # "python3 -m" finds the module in the working directory; both sides
        # start Debian's python3 (a version manager's shim first on PATH
        # would add its own start-up to ours alone).
        previous, previous_path = os.getcwd(), os.environ.get("PATH", "")
        os.chdir(tmp)
        os.environ["PATH"] = "/usr/bin" + os.pathsep + previous_path
        reg_rt, reg_wf = one_node("MCPServiceDiscoveryNode")
        sid = reg_rt.execute(reg_wf, {"operation": "register", "service_name": "bench",
                                      "service_endpoint": "stdio://python3/-m/fake_mcp_peer/echo",
                                      "capabilities": ["bench"]})["results"]["n"]["service_id"]
        runtime, workflow = one_node("EnterpriseMCPExecutorNode")
        inputs = {"service_id": sid, "tool_name": "echo", "tool_args": {"x": 1}}
        assert runtime.execute(workflow, inputs)["results"]["n"]["result"]["tool"] == "echo"
        # The same exchange from Python, written ahead (the peer answers each
        # request as it reads it, so the whole input can go at once).
        script = (frame({"jsonrpc": "2.0", "id": 1, "method": "initialize",
                         "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                                    "clientInfo": {"name": "bench", "version": "1"}}})
                  + frame({"jsonrpc": "2.0", "method": "notifications/initialized"})
                  + frame({"jsonrpc": "2.0", "id": 2, "method": "tools/call",
                           "params": {"name": "echo", "arguments": {"x": 1}}}))

        def peer_one():
            done = subprocess.run(["/usr/bin/python3", "-m", "fake_mcp_peer", "echo"], input=script,
                                  capture_output=True, timeout=30)
            assert b'"tool": "echo"' in done.stdout

        ours, peer = [], []
        for _ in range(ROUNDS):
            ours.append(timed(lambda: [runtime.execute(workflow, inputs) for _ in range(CALLS)]))
            peer.append(timed(lambda: [peer_one() for _ in range(CALLS)]))
        report("tools/call round trip over stdio vs subprocess.run of the same peer",
               ours, peer, CALLS, "call")
        os.chdir(previous)
        os.environ["PATH"] = previous_path
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    bench_batch()
    bench_round_trip()
