"""Governed knowledge distillation: the distiller and its ranking evaluation."""

from ._quorvel import (  # noqa: F401
    GovernedDistiller,
    RankingEval,
)

__all__ = [
    "GovernedDistiller",
    "RankingEval",
]
