"""Training diagnostics for deep-learning loops."""

from .._quorvel import DLDiagnostics  # noqa: F401

__all__ = ["DLDiagnostics"]
