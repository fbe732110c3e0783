"""Governed knowledge distillation: the distiller, its ranking evaluation,
the LLM-judged evaluation runner, the probe harness and the probe seeder."""

from ._quorvel import (  # noqa: F401
    EvalRunner,
    GovernedDistiller,
    ProbeHarness,
    ProbeSeeder,
    RankingEval,
)

__all__ = [
    "GovernedDistiller",
    "RankingEval",
    "EvalRunner",
    "ProbeHarness",
    "ProbeSeeder",
]
