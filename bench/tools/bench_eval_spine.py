"""The evaluation spine and the probe harness on a warm judgment cache,
beside the same loops in Python.

1. EvalRunner.run of 1,000 samples (3 ranked chunks, 2 relevant ids each)
   after one run has filled the cache: every judgment is a cache hit. The
   peer is the same spine in Python: the ranking means computed by loops,
   then for each of the five metrics and each sample the key (hashlib
   SHA-256 over the length-prefixed six fields) looked up in a dict, the
   verdicts counted, pass rates formed. Goal: ours at least 5x faster.
2. ProbeHarness.run of 200 warm probes with a declared universe: ours
   beside the Python twin (per probe a one-sample spine, then the trust
   pass over all, then coverage with sets). Goal: ours at least 3x faster.

Held equal first: both sides give the same metric counts. Rounds alternate
ours and the peer; printed are the median and spread of each and the ratio.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/tools/bench_eval_spine.py
"""
import hashlib
import os
import statistics
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402
from quorvel import _quorvel as q  # noqa: E402
from quorvel import distill  # noqa: E402

ROUNDS = bs.rounds(5)
METRICS = q.rag_metric_names()
PASS = '{"verdict":"pass","rationale":"ok"}'


def sample(i):
    return {"id": f"s{i}", "query": f"what does clause {i} cover?", "answer": f"clause {i} covers refunds",
            "context": f"clause {i}: refunds within 30 days. " * 4,
            "ranked": [{"chunk_id": f"c{i}-{n}", "score": 1.0 - n / 10,
                        "anchor": {"anchor": f"spec#{(i + n) % 50}", "origin": "distilled"},
                        "description": "d", "coverage_status": "distilled"} for n in range(3)],
            "relevant": [f"c{i}-0", f"c{i}-2"]}


def key(model, version, prompt, query, answer, context):
    h = hashlib.sha256()
    for field in (model, version, prompt, query, answer, context):
        b = field.encode()
        h.update(struct.pack("<Q", len(b)))
        h.update(b)
    return "judge:v1:" + h.hexdigest()


class PySpine:
    """The spine's loops in Python, its cache a dict filled beforehand."""

    def __init__(self, k, model, samples):
        self.k, self.model = k, model
        # Prompts of the real prompts' lengths: the key hashes them every time.
        self.prompts = [(f"{m}-v1", "p" * n) for m, n in zip(METRICS, (628, 611, 474, 453, 537))]
        self.cache = {}
        for s in samples:
            for v, p in self.prompts:
                self.cache[key(model, v, p, s["query"], s["answer"], s["context"])] = ("pass", "ok")

    def run(self, samples):
        import math
        recall = precision = rr = ndcg = 0.0
        for s in samples:
            retrieved = [c["chunk_id"] for c in s["ranked"]]
            rel = set(s["relevant"])
            top = retrieved[: self.k]
            hits = sum(1 for r in top if r in rel)
            recall += hits / len(rel) if rel else 0.0
            precision += hits / self.k
            rr += next((1 / (i + 1) for i, r in enumerate(retrieved) if r in rel), 0.0)
            dcg = sum(1 / math.log2(i + 2) for i, r in enumerate(top) if r in rel)
            idcg = sum(1 / math.log2(i + 2) for i in range(min(len(rel), self.k)))
            ndcg += dcg / idcg if idcg else 0.0
        metrics = []
        for m, (v, p) in zip(METRICS, self.prompts):
            counts = {"pass": 0, "fail": 0, "pending": 0}
            for s in samples:
                verdict, _ = self.cache[key(self.model, v, p, s["query"], s["answer"], s["context"])]
                counts[verdict] += 1
            decided = counts["pass"] + counts["fail"]
            metrics.append({"metric": m, **counts, "pass_rate": counts["pass"] / decided if decided else None})
        n = len(samples) or 1
        return {"ranking": {"recall": recall / n, "precision": precision / n, "mrr": rr / n, "ndcg": ndcg / n},
                "metrics": metrics, "sample_count": len(samples)}

    def harness(self, probes, declared):
        outcomes = [self.run([p]) for p in probes]
        trust = self.run(probes)
        exercised = {c["anchor"]["anchor"] for p in probes for c in p["ranked"]}
        d = set(declared)
        return outcomes, trust, sorted(d & exercised), sorted(d - exercised), sorted(exercised - d)


def report(name, ours, peer, goal):
    mo, mp = statistics.median(ours), statistics.median(peer)
    print(f"{name}: ours {mo * 1e3:.2f} ms [{min(ours) * 1e3:.2f}-{max(ours) * 1e3:.2f}], "
          f"python {mp * 1e3:.2f} ms [{min(peer) * 1e3:.2f}-{max(peer) * 1e3:.2f}], ratio {mp / mo:.1f}x "
          f"(goal {goal}x)")


def main():
    client = q.LlmClient.mock([], PASS)
    runner = distill.EvalRunner(3, "judge-model", client)
    batch = [sample(i) for i in range(1000)]
    ours_first = runner.run(batch)
    calls = client.call_count
    py = PySpine(3, "judge-model", batch)
    peer_first = py.run(batch)
    assert [(m["pass"], m["fail"], m["pending"]) for m in ours_first["metrics"]] == \
        [(m["pass"], m["fail"], m["pending"]) for m in peer_first["metrics"]]
    ours, peer = bs.alternate(lambda: runner.run(batch), lambda: py.run(batch), ROUNDS)
    assert client.call_count == calls
    report("EvalRunner.run, 1,000 warm samples", ours, peer, 5)

    probes = batch[:200]
    declared = [f"spec#{i}" for i in range(60)]
    harness = distill.ProbeHarness(runner)
    harness.run(probes, declared)
    ours, peer = bs.alternate(lambda: harness.run(probes, declared), lambda: py.harness(probes, declared), ROUNDS)
    assert client.call_count == calls
    report("ProbeHarness.run, 200 warm probes", ours, peer, 3)


if __name__ == "__main__":
    main()
