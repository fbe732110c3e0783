"""Quorvel: the workflow engine's Python package."""

from . import _quorvel
from ._quorvel import *  # noqa: F401,F403

__all__ = list(_quorvel.__all__)
