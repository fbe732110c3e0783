"""Model Context Protocol governance: the policy, configuration, enforcer and
middleware classes, whose `__module__` is this module."""

from ._quorvel import (  # noqa: F401
    McpGovernanceConfig,
    McpGovernanceEnforcer,
    McpGovernanceMiddleware,
    McpToolPolicy,
)

__all__ = [
    "McpToolPolicy",
    "McpGovernanceConfig",
    "McpGovernanceEnforcer",
    "McpGovernanceMiddleware",
]
