"""Soak of Runtime.execute: several processes loop runs of small workflows
with time limits and cancellations, and the soak fails on any death or hang.

    /usr/bin/python3 tests/soak/soak.py --processes 24 --seconds 60
    /usr/bin/python3 tests/soak/soak.py --processes 1 --threads 16 --seconds 60

Each worker process runs, on --threads threads sharing its runtimes, a
random mix of shapes: one level of several built-in nodes, a chain, a
callback feeding two built-in nodes, a level of digests checked against
hashlib's, a node that fails with its error text, and levels of sleeping
callbacks cut short by a hard time limit, a node timeout, a workflow
timeout, a soft time limit or an asyncio cancellation. A worker checks every
outcome (results of a finished run, the error texts of a stopped one) and
prints a heartbeat with its run count each second; the driver fails when a
worker dies, exits non-zero, or makes no progress for --hang-seconds.
"""
import argparse
import asyncio
import faulthandler
import os
import random
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time
from collections import Counter

HEARTBEAT_SECONDS = 1.0


# --- worker -------------------------------------------------------------------

def build_shapes(q):
    registry = q.NodeRegistry()

    def nap(inputs, ctx=None):
        time.sleep(random.random() * 0.003)
        return {"data": inputs.get("data", 1)}

    def polite_nap(inputs, ctx):
        for _ in range(3):
            ctx.check_cancellation()
            time.sleep(random.random() * 0.002)
        return {"data": 1}

    registry.register_callback("Source", lambda inputs: {"data": inputs.get("n", 0)}, ["n"], ["data"])
    registry.register_callback("Nap", nap, ["data", "n"], ["data"])
    registry.register_callback("PoliteNap", polite_nap, ["data", "n"], ["data"])

    def level(types):
        b = q.WorkflowBuilder()
        for i, t in enumerate(types):
            b.add_node(t, f"n{i}")
        return b.build(registry)

    def chain(types):
        b = q.WorkflowBuilder()
        for i, t in enumerate(types):
            b.add_node(t, f"n{i}")
            if i:
                b.connect(f"n{i - 1}", "data", f"n{i}", "data")
        return b.build(registry)

    digests = q.WorkflowBuilder()
    for i, algorithm in enumerate(["sha256", "sha512", "blake3", "sha256"]):
        digests.add_node("HashingNode", f"h{i}", {"algorithm": algorithm})
    failing = q.WorkflowBuilder()
    failing.add_node("NoOpNode", "ok")
    failing.add_node("HashingNode", "bad", {"algorithm": "md5"})

    fan = q.WorkflowBuilder()
    fan.add_node("Source", "src")
    fan.add_node("NoOpNode", "a")
    fan.add_node("NoOpNode", "b")
    fan.connect("src", "data", "a", "data")
    fan.connect("src", "data", "b", "data")

    return registry, {
        "level3": level(["NoOpNode"] * 3),
        "chain3": chain(["NoOpNode"] * 3),
        "fanout": fan.build(registry),
        "naps": level(["Nap"] * 4 + ["NoOpNode"] * 2),
        "nap_chain": chain(["Nap", "NoOpNode", "Nap"]),
        "polite": level(["PoliteNap"] * 3),
        "digests": digests.build(registry),
        "failing": failing.build(registry),
    }


TIMED_OUT = ("timed out", "timeout")


def expect_stopped(error, shape):
    text = str(error)
    if not any(t in text for t in TIMED_OUT):
        raise AssertionError(f"{shape}: unexpected error text: {text!r}")


def check_results(result, workflow_ids, shape):
    got = set(result["results"])
    if got != workflow_ids:
        raise AssertionError(f"{shape}: results for {sorted(got)}, expected {sorted(workflow_ids)}")


def worker(seconds, seed, only, thread_count):
    import hashlib

    import quorvel as q

    faulthandler.enable()
    faulthandler.register(signal.SIGUSR1, all_threads=True)
    random.seed(seed)
    registry, shapes = build_shapes(q)
    ids = {name: set(wf_ids) for name, wf_ids in {
        "level3": ["n0", "n1", "n2"], "chain3": ["n0", "n1", "n2"], "fanout": ["src", "a", "b"],
        "naps": [f"n{i}" for i in range(6)], "nap_chain": ["n0", "n1", "n2"],
        "polite": ["n0", "n1", "n2"]}.items()}
    plain = q.Runtime(registry)
    node_limited = q.Runtime(registry, q.RuntimeConfig(node_timeout=0.002))
    run_limited = q.Runtime(registry, q.RuntimeConfig(workflow_timeout=0.003))
    counts = Counter()
    lock = threading.Lock()
    deadline = time.monotonic() + seconds
    failure = []

    def count(key):
        with lock:
            counts[key] += 1

    def one(kind):
        if kind == "digests":
            data = "x" * random.randrange(1, 70_000)
            out = plain.execute(shapes["digests"], {"data": data})["results"]
            want = hashlib.sha256(data.encode()).hexdigest()
            if (out["h0"]["hash"], out["h3"]["hash"], out["h1"]["hash"]) != (
                    want, want, hashlib.sha512(data.encode()).hexdigest()) or len(out["h2"]["hash"]) != 64:
                raise AssertionError(f"digests: wrong hashes for {len(data)} bytes")
            count(kind)
        elif kind == "failing":
            try:
                plain.execute(shapes["failing"], {"data": "x"})
                raise AssertionError("failing: the run succeeded")
            except RuntimeError as e:
                if "md5" not in str(e):
                    raise AssertionError(f"failing: unexpected error text: {e}") from None
            count(kind)
        elif kind in ("level3", "chain3", "fanout"):
            check_results(plain.execute(shapes[kind], {"n": 1}), ids[kind], kind)
            count(kind)
        elif kind == "hard_limit":
            shape = random.choice(["naps", "nap_chain"])
            try:
                r = plain.execute_with_opts(shapes[shape], {"n": 1}, q.ExecuteOpts(time_limit=random.random() * 0.004))
                check_results(r, ids[shape], kind)
                count(kind + ":done")
            except RuntimeError as e:
                expect_stopped(e, kind)
                count(kind + ":stopped")
        elif kind in ("node_timeout", "workflow_timeout"):
            rt = node_limited if kind == "node_timeout" else run_limited
            shape = random.choice(["naps", "nap_chain"])
            try:
                check_results(rt.execute(shapes[shape], {"n": 1}), ids[shape], kind)
                count(kind + ":done")
            except RuntimeError as e:
                expect_stopped(e, kind)
                count(kind + ":stopped")
        elif kind == "soft_limit":
            try:
                r = plain.execute_with_opts(shapes["polite"], None, q.ExecuteOpts(soft_time_limit=random.random() * 0.004))
                check_results(r, ids["polite"], kind)
                count(kind + ":done")
            except q.SoftTimeLimitExceeded:
                count(kind + ":stopped")
        elif kind == "async_cancel":
            async def go():
                try:
                    await asyncio.wait_for(plain.execute_async(shapes["naps"], {"n": 1}), random.random() * 0.004)
                    count(kind + ":done")
                except asyncio.TimeoutError:
                    count(kind + ":cancelled")
            asyncio.run(go())

    kinds = ["level3"] * 6 + ["chain3", "fanout", "digests", "failing", "hard_limit", "node_timeout",
                               "workflow_timeout", "soft_limit", "async_cancel"]
    if only:
        kinds = [k for k in kinds if k in only]

    def loop():
        try:
            while time.monotonic() < deadline and not failure:
                for _ in range(20):
                    one(random.choice(kinds))
        except BaseException as e:  # noqa: BLE001 - any escape is a soak failure
            failure.append(e)

    threads = [threading.Thread(target=loop) for _ in range(thread_count)]
    for t in threads:
        t.start()
    while any(t.is_alive() for t in threads):
        time.sleep(HEARTBEAT_SECONDS)
        with lock:
            total = sum(counts.values())
        print(f"beat {total}", flush=True)
    for t in threads:
        t.join()
    if failure:
        raise failure[0]
    print("done " + " ".join(f"{k}={v}" for k, v in sorted(counts.items())), flush=True)


# --- driver -------------------------------------------------------------------

def stack_text(err):
    # Threads without a Python frame say nothing useful; keep the rest.
    kept = [block for block in err.split("\n\n") if "<no Python frame>" not in block]
    return "\n\n".join(kept)[-3000:]


def drive(processes, seconds, hang_seconds, seed, only, threads):
    env = dict(os.environ)
    procs = []
    for i in range(processes):
        # stderr goes to a file: a worker writing a long report must never
        # block on a pipe nobody reads until the end.
        err = tempfile.TemporaryFile(mode="w+")
        p = subprocess.Popen([sys.executable, __file__, "--worker", "--seconds", str(seconds), "--seed", str(seed + i),
                              "--threads", str(threads)]
                             + (["--only", ",".join(only)] if only else []),
                             stdout=subprocess.PIPE, stderr=err, env=env, text=True)
        procs.append({"p": p, "err": err, "last": time.monotonic(), "done": None, "runs": 0, "hung": False})
    live = list(procs)
    while live:
        readable, _, _ = select.select([w["p"].stdout for w in live], [], [], 1.0)
        now = time.monotonic()
        for w in live:
            if w["p"].stdout in readable:
                line = w["p"].stdout.readline()
                if line.startswith("beat "):
                    runs = int(line.split()[1])
                    if runs != w["runs"]:  # a heartbeat without new runs is no progress
                        w["runs"] = runs
                        w["last"] = now
                elif line.startswith("done "):
                    w["done"] = line[5:].strip()
                    w["last"] = now
                elif line == "":
                    w["p"].wait()
            if w["p"].poll() is None and now - w["last"] > hang_seconds:
                w["hung"] = True
                w["p"].send_signal(signal.SIGUSR1)  # the worker's threads' stacks, to stderr
                time.sleep(1)
                w["p"].kill()
                w["p"].wait()
        live = [w for w in live if w["p"].poll() is None]

    failures = 0
    total = 0
    for i, w in enumerate(procs):
        rc = w["p"].returncode
        w["err"].seek(0)
        err = w["err"].read()
        total += w["runs"]
        if w["hung"]:
            failures += 1
            print(f"worker {i}: HUNG (no progress for {hang_seconds}s)\n{stack_text(err)}")
        elif rc != 0:
            failures += 1
            how = f"killed by signal {-rc} ({signal.Signals(-rc).name})" if rc < 0 else f"exit status {rc}"
            print(f"worker {i}: DIED, {how}\n{stack_text(err)}")
        else:
            print(f"worker {i}: {w['done']}")
    print(f"soak: {processes} processes x {threads} threads x {seconds}s, about {total} runs, {failures} failed")
    return 1 if failures else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--processes", type=int, default=8)
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--hang-seconds", type=float, default=30)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--only", type=lambda t: t.split(","), default=None,
                    help="comma-separated kinds of run to keep (level3, chain3, fanout, hard_limit, "
                         "node_timeout, workflow_timeout, soft_limit, async_cancel)")
    ap.add_argument("--threads", type=int, default=2, help="threads per worker process, sharing its runtimes")
    ap.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    a = ap.parse_args()
    if a.worker:
        worker(a.seconds, a.seed, a.only, a.threads)
        return 0
    seed = a.seed if a.seed is not None else random.randrange(1 << 30)
    print(f"soak seed {seed}", flush=True)
    return drive(a.processes, a.seconds, a.hang_seconds, seed, a.only, a.threads)


if __name__ == "__main__":
    sys.exit(main())
