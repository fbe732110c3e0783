"""RAGDiagnostics.compute beside the same means computed in pure Python.

The batch: 10,000 queries of 100 retrieved ids each (drawn from 2,000
documents, so some repeat), 10 relevant ids, relevance scores for every
other query and token counts for most, at k = 10. Ours is one compute call
over the prepared QueryEval objects; the peer walks the same lists with the
same rules (linear scans of the relevant list, a stable sort of the scores
for the ideal gain). Both give the same report, which is checked first.
Goal: ours at least 5x faster.

Rounds alternate ours and the peer; printed are the median and the spread
(lowest to highest round) per query, and the ratio of the medians.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_rag_diagnostics.py
"""
import math
import random

import bench_support as bs
from quorvel.rag_diagnostics import QueryEval, RAGDiagnostics

ROUNDS = bs.rounds(7)
QUERIES = 10_000
RETRIEVED = 100
RELEVANT = 10
K = 10


def batch_data():
    rng = random.Random(40)
    out = []
    for i in range(QUERIES):
        retrieved = [f"doc-{rng.randrange(2000)}" for _ in range(RETRIEVED)]
        relevant = [f"doc-{rng.randrange(2000)}" for _ in range(RELEVANT - 3)] + rng.sample(retrieved, 3)
        scores = [rng.choice((0.0, 0.0, 0.0, 1.0, 2.0, 3.0)) for _ in range(RETRIEVED)] if i % 2 == 0 else None
        used, got = (rng.randrange(4000), rng.randrange(1, 4000)) if i % 5 else (None, None)
        out.append((f"q{i}", retrieved, relevant, scores, used, got))
    return out


def peer_compute(batch, k):
    """The report's rules in Python."""
    nan = float("nan")
    recall_sum = precision_sum = rr_sum = ndcg_sum = util_sum = 0.0
    recall_n = ndcg_n = util_n = 0
    for _, retrieved, relevant, scores, used, got in batch:
        hits = 0
        if retrieved and relevant:
            for doc in retrieved[:k]:
                if doc in relevant:
                    hits += 1
        if relevant:
            recall_sum += hits / len(relevant)
            recall_n += 1
        precision_sum += hits / k
        if retrieved and relevant:
            for p, doc in enumerate(retrieved, 1):
                if doc in relevant:
                    rr_sum += 1 / p
                    break
        if scores is not None:
            c = min(k, len(retrieved))
            dcg = sum(scores[i] / math.log2(i + 2) for i in range(c))
            ideal = sorted(scores, reverse=True)
            idcg = sum(ideal[i] / math.log2(i + 2) for i in range(c))
            ndcg_sum += dcg / idcg if idcg != 0 else 0.0
            ndcg_n += 1
        if used is not None and got:
            util_sum += used / got
            util_n += 1
    n = len(batch)

    def mean(s, c):
        return s / c if c else nan

    return [mean(recall_sum, recall_n), mean(precision_sum, n), mean(rr_sum, n), mean(ndcg_sum, ndcg_n),
            mean(util_sum, util_n)]


def main():
    data = batch_data()
    queries = [QueryEval(q, r, rel, relevance_scores=s, context_tokens_used=u, context_tokens_retrieved=g)
               for q, r, rel, s, u, g in data]
    diag = RAGDiagnostics(K)
    ours_report = diag.compute(queries)
    peer_means = peer_compute(data, K)
    keys = ["recall_at_k_mean", "precision_at_k_mean", "mrr", "ndcg_at_k_mean", "utilization_mean"]
    for key, value in zip(keys, peer_means):
        assert math.isclose(ours_report[key], value, rel_tol=1e-12), (key, ours_report[key], value)

    ours, peer = bs.alternate(lambda: diag.compute(queries), lambda: peer_compute(data, K), ROUNDS)
    bs.report_pair(f"RAGDiagnostics.compute, {QUERIES} queries x {RETRIEVED} ids, k={K}", ours, peer, QUERIES,
                   "query", 5)


if __name__ == "__main__":
    main()
