"""Retrieval diagnostics: per-query metrics, batch reports and the retriever leaderboard."""

from ._quorvel import (  # noqa: F401
    QueryEval,
    RAGDiagnostics,
    RetrieverLeaderboard,
    context_utilization,
    mean_reciprocal_rank,
    ndcg_at_k,
    precision_at_k,
    recall_at_k,
)

__all__ = [
    "QueryEval",
    "RAGDiagnostics",
    "RetrieverLeaderboard",
    "recall_at_k",
    "precision_at_k",
    "mean_reciprocal_rank",
    "ndcg_at_k",
    "context_utilization",
]
