"""Adapter serving and alignment diagnostics beside plain Python.

1. generate: 10,000 generations awaited one after another over a runtime
   that answers at once. Ours is bench_align_serving's BM_Generate (the
   engine over a runtime that only echoes, as the peer's does); the peer is an
   asyncio engine with the same bookkeeping: the sampling checks, a
   draining dict looked up per named adapter, an asyncio.Lock around the
   runtime, an in-flight counter, and the asyncio.Semaphore a batch takes
   (made with the engine; like ours, a single generation takes no permit).
   Goal: ours at least 10x the peer's requests per second.
2. record_training_step from Python: 20,000 steps into
   AlignmentDiagnostics beside a Python recorder that keeps the same ring
   buffer and writes the same event (a uuid4 id, a UTC timestamp, the
   payload by json.dumps(sort_keys=True)) under a threading.Lock. Goal: ours
   at least 5x faster.

Held equal first: both generate sides answer every call; both recorders hold
the same windowed steps and the same number of events, and the payload of a
step is byte-for-byte the same text. Each part runs several rounds, ours and
the peer alternating, and prints medians, spreads and the ratio.

Run after a build: /usr/bin/python3 bench/tools/bench_align_serving.py [generate] [record]
"""
import asyncio
import collections
import datetime
import json
import math
import os
import statistics
import sys
import threading
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

sys.path.insert(0, os.path.join(bs.ROOT, "python"))

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(7)
CALLS = 10000
STEPS = 20000


class PySampling:
    temperature, top_p, top_k, max_tokens, repetition_penalty = 0.7, 0.9, 40, 256, 1.1
    frequency_penalty = presence_penalty = 0.0

    def validate(self):
        for name in ("temperature", "top_p", "repetition_penalty", "frequency_penalty", "presence_penalty"):
            v = getattr(self, name)
            if not math.isfinite(v):
                return f"{name} must be finite, got {v}"
        if not self.temperature > 0:
            return f"temperature must be > 0, got {self.temperature}"
        if not 0.0 <= self.top_p <= 1.0:
            return f"top_p must be in [0.0, 1.0], got {self.top_p}"
        if self.max_tokens == 0:
            return "max_tokens must be > 0"
        if self.max_tokens > 1048576:
            return f"max_tokens must be <= 1048576, got {self.max_tokens}"
        if self.repetition_penalty < 0.0:
            return f"repetition_penalty must be >= 0.0, got {self.repetition_penalty}"
        return None


class PyBackend:
    async def generate(self, request):
        return {"text": "echo:" + request["prompt"], "prompt_tokens": len(request["prompt"]), "completion_tokens": 1}


class PyEngine:
    def __init__(self):
        self.backend = PyBackend()
        self.lock = asyncio.Lock()
        self.in_flight = 0
        self.draining = {}
        self.semaphore = asyncio.Semaphore(8)

    async def generate(self, request):
        error = request["sampling"].validate()
        if error is not None:
            raise RuntimeError("invalid sampling params: " + error)
        for adapter in request["adapters"]:
            if self.draining.get(adapter):
                raise RuntimeError("backend not ready")
        self.in_flight += 1
        try:
            async with self.lock:
                return await self.backend.generate(request)
        finally:
            self.in_flight -= 1


def peer_generate():
    async def run():
        engine = PyEngine()
        request = {"prompt": "hello", "sampling": PySampling(), "adapters": [], "id": str(uuid.uuid4())}
        answered = 0
        for _ in range(CALLS):
            if (await engine.generate(request))["text"] == "echo:hello":
                answered += 1
        return answered
    return asyncio.run(run())


def part_generate():
    print(f"generate: {CALLS} sequential generations, zero-latency runtime, {ROUNDS} rounds; "
          f"load {open('/proc/loadavg').read().split()[0]}")
    bs.require_equal(peer_generate() == CALLS, "the peer answers every call")
    ours, peer = [], []
    for _ in range(ROUNDS):
        records = bs.gbench("tools/bench_align_serving", 1, ["--benchmark_filter=BM_Generate"], build=BUILD_DIR)
        ours.append(statistics.median(bs.seconds(r) for r in records))
        peer.append(bs.timed(peer_generate))
    mo, mp = statistics.median(ours), statistics.median(peer)
    for who, samples in (("ours", ours), ("peer", peer)):
        med = statistics.median(samples)
        print(f"  {who}: {CALLS / med:12.0f} requests/s  spread {CALLS / max(samples):.0f}..{CALLS / min(samples):.0f}")
    print(f"  ratio (ours/peer requests/s): {mp / mo:.1f}x  goal >= 10x  {bs.verdict(mp / mo >= 10, missed='MISSED')}")


class PyRecorder:
    def __init__(self, adapter_name, window):
        self.adapter_name, self.run_id = adapter_name, uuid.uuid4().hex
        self.steps = collections.deque(maxlen=window)
        self.total = 0
        self.completed = False
        self.state_lock = threading.Lock()
        self.events_lock = threading.Lock()
        self.events = []

    def record_training_step(self, step, reward, kl, loss):
        with self.state_lock:
            if self.completed:
                raise RuntimeError("run already complete")
            self.steps.append((step, reward, kl, loss))
            self.total += 1

        def f(v):
            return v if math.isfinite(v) else None
        payload = json.dumps({"alignment_phase": "step", "kl": f(kl), "loss": f(loss), "reward": f(reward),
                              "step": step}, sort_keys=True, separators=(",", ":"))
        event = {"event_id": str(uuid.uuid4()), "event_type": "agent.step",
                 "timestamp": datetime.datetime.now(datetime.timezone.utc).isoformat(), "run_id": self.run_id,
                 "agent_id": self.adapter_name, "cost_microdollars": 0, "payload": payload}
        with self.events_lock:
            self.events.append(event)


def record_ours():
    from quorvel import _quorvel as q
    d = q.AlignmentDiagnostics("finance", window=1000)
    rec = d.record_training_step
    for i in range(STEPS):
        rec(i, 0.5, 0.1, 1.0 / (i + 1))
    return d


def record_peer():
    d = PyRecorder("finance", 1000)
    rec = d.record_training_step
    for i in range(STEPS):
        rec(i, 0.5, 0.1, 1.0 / (i + 1))
    return d


def part_record():
    from quorvel import _quorvel as q
    print(f"record_training_step: {STEPS} steps from Python, {ROUNDS} rounds; "
          f"load {open('/proc/loadavg').read().split()[0]}")
    ours, peer = record_ours(), record_peer()
    same = (ours.training_step_count() == len(peer.steps) and ours.event_count() == len(peer.events)
            and q.canonical_training_step_payload(7, 0.5, 0.1, 0.25) == json.dumps(
                {"alignment_phase": "step", "kl": 0.1, "loss": 0.25, "reward": 0.5, "step": 7}, sort_keys=True,
                separators=(",", ":")))
    bs.require_equal(same, "windows, event counts and payload text")
    o, p = bs.alternate(record_ours, record_peer, ROUNDS)
    mo, mp = statistics.median(o), statistics.median(p)
    for who, samples in (("ours", o), ("peer", p)):
        print(f"  {who}: median {statistics.median(samples) * 1e9 / STEPS:8.0f} ns/step  spread "
              f"{min(samples) * 1e9 / STEPS:.0f}..{max(samples) * 1e9 / STEPS:.0f}")
    print(f"  ratio (peer/ours time): {mp / mo:.1f}x  goal >= 5x  {bs.verdict(mp / mo >= 5, missed='MISSED')}")


if __name__ == "__main__":
    if bs.section_wanted("generate"):
        part_generate()
    if bs.section_wanted("record"):
        part_record()
