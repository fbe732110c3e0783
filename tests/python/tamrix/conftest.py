"""Fixtures of the agent-framework binding tests: an environment with no LLM
configuration and the governance posture off, and a TLS fake standing in
for the OpenAI API under its real name."""
import json
import os
import re

import pytest

from quorvel import _quorvel as q

# Every variable the environment client reads: provider keys, base URLs and
# models, the deployment selectors and the cloud credentials.
LLM_ENV = re.compile(r"(_API_KEY|_BASE_URL|_MODEL|_MODEL_ID)$|^(QUORVEL_LLM_|AWS_|BEDROCK_|AZURE_|GEMINI_|DOCKER_MODEL)")
POSTURE = "QUORVEL_GOVERNANCE_REQUIRED"


@pytest.fixture(autouse=True)
def bare_environment(monkeypatch):
    for name in list(os.environ):
        if LLM_ENV.search(name):
            monkeypatch.delenv(name)
    monkeypatch.delenv(POSTURE, raising=False)
    q.clear_governance_required_override()
    yield
    q.clear_governance_required_override()


@pytest.fixture
def posture_on():
    q.set_governance_required(True)


@pytest.fixture
def openai(routed_https, monkeypatch):
    """The fake behind https://api.openai.com, with OPENAI_API_KEY set."""
    monkeypatch.setenv("OPENAI_API_KEY", "sk-test-secret-0123456789")
    return routed_https(["api.openai.com"])


# One department whose head, the role at D1-R1, has no action registered:
# the engine refuses every effect (default deny).
ORG = {"org_id": "t", "name": "T",
       "departments": [{"id": "eng", "name": "Eng", "head_role_id": "cto", "roles": [{"id": "cto", "name": "CTO"}]}]}


@pytest.fixture
def engine():
    return q.VirnGovernanceEngine(json.dumps(ORG))
