"""Fixtures of the orchestration binding tests."""
import pytest

from quorvel import _quorvel as q


@pytest.fixture
def posture_off(monkeypatch):
    """The governance-required posture off, by variable and by override, for the test and after it."""
    monkeypatch.delenv("QUORVEL_GOVERNANCE_REQUIRED", raising=False)
    q.clear_governance_required_override()
    yield
    q.clear_governance_required_override()
