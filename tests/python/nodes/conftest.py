import pytest
from quorvel import _quorvel as q

from node_support import KEY_VARIABLES, PROVIDER_HOSTS


@pytest.fixture
def providers(routed_https, monkeypatch):
    """Every provider host routed to one TLS fake, each key variable "k", no
    model default and the governance posture off."""
    for name in KEY_VARIABLES:
        monkeypatch.setenv(name, "k")
    monkeypatch.delenv("DEFAULT_LLM_MODEL", raising=False)
    monkeypatch.delenv("QUORVEL_GOVERNANCE_REQUIRED", raising=False)
    q.clear_governance_required_override()
    try:
        yield routed_https(PROVIDER_HOSTS)
    finally:
        q.clear_governance_required_override()
