"""Many Python threads share one process's runtimes and run a mixed plan of
workflows, while the main thread is interrupted with Ctrl-C over and over:

    /usr/bin/python3 tests/soak/mixed_threads.py --threads 16 --seconds 60

The plan is a numbered list of runs, each drawn from its number and the
seed alone: native nodes (digests), Python callbacks feeding native nodes,
HTTP requests to a loopback server and short waits, failures (a native
node's refused input, a callback that raises) and runs cut short (a hard
time limit, a node timeout, a workflow timeout, an asyncio cancellation).
The plan is first run on one thread; then the threads take numbers from one
counter until the time is up and run the plan's entries over and over.
Every outcome must equal that entry's one-thread outcome and what the run
must give (hashes as hashlib's, the token sent back), and each number handed
out comes back once. At the end no run is left in flight and each runtime's
counters add up to the runs it was given. Prints one "soak: {...}"
line of JSON; exits non-zero on any fault.
"""
import argparse
import asyncio
import faulthandler
import hashlib
import json
import os
import random
import signal
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

import quorvel as q
from quorvel import _quorvel as hooks

# Far longer than any limit that cuts it short, so a cut run never finishes
# on its own even on a loaded or sanitized build.
LONG_WAIT_MS = 5000
# A cancelled await leaves its run going to its end (the run is not the
# awaiting task's), so those runs wait this long instead: still far past the
# cut, short enough that every one of them has ended when the soak settles.
ABANDONED_WAIT_MS = 250
CUT_AFTER = 0.005
KINDS = (["digests"] * 3 + ["callbacks"] * 3 + ["http"] * 2 + ["wait"] * 2
         + ["refused", "raises", "time_limit", "node_timeout", "workflow_timeout", "async_cancel"])
STOPPED = {
    "time_limit": "workflow execution failed: workflow execution timed out after 5ms",
    "workflow_timeout": "workflow execution failed: workflow execution timed out after 5ms",
    "node_timeout": "workflow execution failed: node 'w' failed -> node execution timed out after 5ms",
}
REFUSED = ("workflow execution failed: node 'h' failed -> invalid input 'algorithm': expected argon2id, blake3, "
           "sha256, or sha512, got md5")


class EchoHandler(BaseHTTPRequestHandler):
    """GET /echo/<token>?ms=N answers {"token": <token>} after N ms, on a
    kept-alive connection."""

    protocol_version = "HTTP/1.1"
    # Headers and body go out in two writes: with Nagle's algorithm the body
    # waits for the client's delayed acknowledgement, 40 ms a request.
    disable_nagle_algorithm = True

    def do_GET(self):
        url = urlparse(self.path)
        time.sleep(int(parse_qs(url.query).get("ms", ["0"])[0]) / 1000)
        body = json.dumps({"token": url.path.rsplit("/", 1)[-1]}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def build(registry):
    def tag(inputs):
        time.sleep(random.random() * 0.001)
        return {"data": f"{inputs['data']}|tag"}

    def raises(inputs):
        raise ValueError(f"bad {inputs['data']}")

    registry.register_callback("Tag", tag, ["data"], ["data"])
    registry.register_callback("Raises", raises, ["data"], ["data"])

    def make(nodes, links=()):
        b = q.WorkflowBuilder()
        for node_type, node_id, config in nodes:
            b.add_node(node_type, node_id, config)
        for src, dst in links:
            b.connect(src, "data", dst, "data")
        return b.build(registry)

    long_wait = make([("WaitNode", "w", {"duration_ms": LONG_WAIT_MS})])
    abandoned_wait = make([("WaitNode", "w", {"duration_ms": ABANDONED_WAIT_MS})])
    return {
        "digests": make([("HashingNode", f"h{i}", {"algorithm": a}) for i, a in enumerate(["sha256", "sha512", "blake3"])]),
        "callbacks": make([("Tag", "t", {}), ("HashingNode", "h", {"algorithm": "sha256"}), ("NoOpNode", "z", {})],
                          [("t", "h"), ("t", "z")]),
        "http": make([("HTTPRequestNode", "n", {"max_retries": 0}), ("NoOpNode", "z", {})]),
        "wait1": make([("WaitNode", "w", {"duration_ms": 1}), ("NoOpNode", "z", {})], [("w", "z")]),
        "wait3": make([("WaitNode", "w", {"duration_ms": 3}), ("NoOpNode", "z", {})], [("w", "z")]),
        "refused": make([("NoOpNode", "z", {}), ("HashingNode", "h", {"algorithm": "md5"})]),
        "raises": make([("Raises", "r", {})]),
        "long_wait": long_wait,
        "abandoned_wait": abandoned_wait,
    }


class Soak:
    def __init__(self, seed, port):
        self.seed = seed
        self.port = port
        self.registry = q.NodeRegistry()
        self.shapes = build(self.registry)
        # One runtime per kind of end, so that each one's counters can be
        # held to the runs it was given.
        self.runtimes = {
            "plain": q.Runtime(self.registry),
            "node_limited": q.Runtime(self.registry, q.RuntimeConfig(node_timeout=CUT_AFTER)),
            "run_limited": q.Runtime(self.registry, q.RuntimeConfig(workflow_timeout=CUT_AFTER)),
            # Its abandoned runs wait side by side rather than in turn for
            # the default node limit's permits.
            "awaited": q.Runtime(self.registry, q.RuntimeConfig(max_concurrent_nodes=4096)),
            "interrupted": q.Runtime(self.registry),
        }
        self.lock = threading.Lock()
        self.given = {name: 0 for name in self.runtimes}
        self.completed = {name: 0 for name in self.runtimes}

    def item(self, i):
        rng = random.Random(self.seed * 1_000_003 + i)
        kind = rng.choice(KINDS)
        token = f"t{self.seed}x{i}x{rng.randrange(1 << 30)}"
        return kind, token, rng

    def _count(self, runtime, ok):
        with self.lock:
            self.given[runtime] += 1
            self.completed[runtime] += ok

    def _results(self, runtime, shape, inputs, opts=None):
        rt = self.runtimes[runtime]
        try:
            out = rt.execute(self.shapes[shape], inputs) if opts is None else rt.execute_with_opts(
                self.shapes[shape], inputs, opts)
        except RuntimeError as e:
            self._count(runtime, 0)
            return ("error", str(e))
        self._count(runtime, 1)
        return ("ok", out["results"])

    def run(self, i):
        """The outcome of plan entry `i`, checked against what it must be."""
        kind, token, rng = self.item(i)
        if kind == "digests":
            data = token * rng.randrange(1, 2000)
            got = self._results("plain", "digests", {"data": data})
            want = [hashlib.sha256(data.encode()).hexdigest(), hashlib.sha512(data.encode()).hexdigest()]
            if got[0] != "ok" or [got[1]["h0"]["hash"], got[1]["h1"]["hash"]] != want or len(got[1]["h2"]["hash"]) != 64:
                raise AssertionError(f"{i} digests: {got!r:.300}")
        elif kind == "callbacks":
            got = self._results("plain", "callbacks", {"data": token})
            tagged = f"{token}|tag"
            if got[0] != "ok" or set(got[1]) != {"t", "h", "z"} or got[1]["z"] != {"data": tagged} or \
                    got[1]["h"]["hash"] != hashlib.sha256(tagged.encode()).hexdigest():
                raise AssertionError(f"{i} callbacks: {got!r:.300}")
        elif kind == "http":
            url = f"http://127.0.0.1:{self.port}/echo/{token}?ms={rng.randrange(3)}"
            got = self._results("plain", "http", {"url": url})
            if got[0] != "ok" or set(got[1]) != {"n", "z"} or got[1]["n"]["body"] != {"token": token} \
                    or got[1]["n"]["status_code"] != 200:
                raise AssertionError(f"{i} http: {got!r:.300}")
            # The rest (headers with a date, the elapsed time) changes from run to run.
            got = ("ok", {"n": {"body": got[1]["n"]["body"], "status_code": 200}, "z": got[1]["z"]})
        elif kind == "wait":
            got = self._results("plain", rng.choice(["wait1", "wait3"]), None)
            if got != ("ok", {"w": {"data": None}, "z": {"data": None}}):
                raise AssertionError(f"{i} wait: {got!r:.300}")
        elif kind == "refused":
            got = self._results("plain", "refused", {"data": token})
            if got != ("error", REFUSED):
                raise AssertionError(f"{i} refused: {got!r:.300}")
        elif kind == "raises":
            got = self._results("plain", "raises", {"data": token})
            want = f"workflow execution failed: node 'r' failed -> node execution failed: Python callback raised: bad {token}"
            if got != ("error", want):
                raise AssertionError(f"{i} raises: {got!r:.300}")
        elif kind in STOPPED:
            runtime = {"time_limit": "plain", "node_timeout": "node_limited", "workflow_timeout": "run_limited"}[kind]
            opts = q.ExecuteOpts(time_limit=CUT_AFTER) if kind == "time_limit" else None
            got = self._results(runtime, "long_wait", None, opts)
            if got != ("error", STOPPED[kind]):
                raise AssertionError(f"{i} {kind}: {got!r:.300}")
        elif kind == "async_cancel":
            async def cancelled():
                try:
                    await asyncio.wait_for(self.runtimes["awaited"].execute_async(self.shapes["abandoned_wait"]),
                                           CUT_AFTER)
                except asyncio.TimeoutError:
                    return ("cancelled",)
                return ("finished",)

            got = asyncio.run(cancelled())
            self._count("awaited", 0)
            if got != ("cancelled",):
                raise AssertionError(f"{i} async_cancel: {got!r}")
        return kind, got

    def counts(self):
        return {name: hooks._runtime_run_counts(rt) for name, rt in self.runtimes.items()}


def many_threads(soak, reference, threads, seconds):
    """Runs plan entries over and over from `threads` threads for `seconds`
    while the main thread is interrupted; each outcome must equal the
    one-thread `reference`. Returns the runs made and the interrupts."""
    done, failures = [], []
    taken = iter(range(1 << 62))
    take = threading.Lock()
    deadline = time.monotonic() + seconds

    def loop():
        mine = []
        try:
            while time.monotonic() < deadline and not failures:
                with take:
                    n = next(taken)
                i = n % len(reference)
                outcome = soak.run(i)
                if outcome != reference[i]:
                    raise AssertionError(f"plan entry {i}: {outcome!r:.300} from many threads, "
                                         f"{reference[i]!r:.300} alone")
                mine.append(n)
        except BaseException as e:  # noqa: BLE001 - any escape fails the soak
            failures.append(e)
        with take:
            done.extend(mine)

    workers = [threading.Thread(target=loop, name=f"soak-{n}") for n in range(threads)]
    for w in workers:
        w.start()
    # The main thread meanwhile runs long waits that Ctrl-C interrupts, each
    # after a random moment; the other threads' runs must not notice.
    interrupts = 0
    rng = random.Random(soak.seed)
    while any(w.is_alive() for w in workers):
        timer = threading.Timer(0.05 + rng.random() * 0.3, os.kill, (os.getpid(), signal.SIGINT))
        try:
            timer.start()
            soak.runtimes["interrupted"].execute(soak.shapes["long_wait"])
            failures.append(AssertionError("a run Ctrl-C should have interrupted ran to its end"))
        except KeyboardInterrupt:
            interrupts += 1
        timer.join()
    for w in workers:
        w.join()
    if failures:
        raise failures[0]
    # Every number handed out came back exactly once.
    if sorted(done) != list(range(len(done))):
        raise AssertionError(f"{len(done)} runs recorded, not each number once up to {max(done, default=-1)}")
    return len(done), interrupts


def settle(soak, limit):
    """The runtimes' counts once no run is in flight (an interrupted or
    cancelled run may still be winding down when its caller returned)."""
    deadline = time.monotonic() + limit
    while True:
        counts = soak.counts()
        if all(c["in_flight"] == 0 for c in counts.values()) or time.monotonic() > deadline:
            return counts
        time.sleep(0.05)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--threads", type=int, default=16)
    ap.add_argument("--seconds", type=float, default=5)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--plan", type=int, default=1500, help="entries of the plan the threads run over and over")
    a = ap.parse_args()
    # From a background shell or nohup SIGINT arrives ignored, and Python
    # then installs no KeyboardInterrupt handler.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    faulthandler.enable()
    faulthandler.dump_traceback_later(a.seconds * 6 + 120, exit=True)
    seed = a.seed if a.seed is not None else random.randrange(1 << 20)
    server = ThreadingHTTPServer(("127.0.0.1", 0), EchoHandler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    soak = Soak(seed, server.server_address[1])

    # The one-thread run of the plan first: the outcomes every later run of
    # the same entry must give.
    reference = [soak.run(i) for i in range(a.plan)]
    runs, interrupts = many_threads(soak, reference, a.threads, a.seconds)
    soak.given["interrupted"] = interrupts
    counts = settle(soak, 30)

    for name, c in counts.items():
        if c["in_flight"] != 0 or c["abandoned"] != 0 or c["started"] != c["completed"] + c["failed"]:
            raise AssertionError(f"{name}: counters do not add up: {c}")
        # An abandoned awaited run returns to nobody, and ends complete.
        if name == "awaited" and c["failed"] != 0:
            raise AssertionError(f"{name}: {c['failed']} abandoned runs failed")
        if name != "awaited" and c["completed"] != soak.completed[name]:
            raise AssertionError(f"{name}: {c['completed']} runs counted complete, {soak.completed[name]} returned")
        # An awaited run cancelled before it was first scheduled never
        # starts; the interrupted ones may be cut before they start too.
        if name in ("awaited", "interrupted"):
            if c["started"] > soak.given[name]:
                raise AssertionError(f"{name}: {c['started']} started of {soak.given[name]} given")
        elif c["started"] != soak.given[name]:
            raise AssertionError(f"{name}: {c['started']} started of {soak.given[name]} given")
    server.shutdown()
    kinds = {}
    for kind, _ in reference:
        kinds[kind] = kinds.get(kind, 0) + 1
    print("soak: " + json.dumps({"seed": seed, "threads": a.threads, "seconds": a.seconds, "plan": a.plan,
                                 "runs": runs, "interrupts": interrupts, "kinds": kinds}), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
