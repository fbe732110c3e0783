"""Fixtures of the governance binding tests; the organisation itself is in virn_org.py
(a module of its own name, so test files can import it beside other folders' conftest)."""
import json

import pytest

from quorvel import _quorvel as q
from virn_org import ACME


@pytest.fixture
def acme():
    return q.VirnGovernanceEngine(json.dumps(ACME))
