"""OvexHumanOrigin, OvexPseudoAgentConfig and OvexPseudoAgent: the readers,
the signed decisions rebuilt and verified from their dicts, and the
withdrawal of a human's delegations through the chain's cascade. Python has
no writer for a delegation chain, so the tests fill one through the module's
test hook."""
import json

import pytest

from quorvel import _quorvel as q

SEED = bytes(range(32))
OVERRIDE_KEYS = ["override_id", "capability", "authorized_by", "authorized_at", "justification", "expires_at",
                 "signature"]


def canonical(members):
    return json.dumps(members, sort_keys=True, separators=(",", ":"), ensure_ascii=True).encode()


def verifies(d, payload, kp):
    return q.OvexSignature.from_hex(d["signature"]).verify(kp.public_key_hex(), canonical(payload))


def notes(e):
    return "".join(getattr(e.value, "__notes__", []))


@pytest.fixture
def kp():
    return q.OvexKeyPair.from_seed(SEED)


@pytest.fixture
def agent(kp):
    return q.OvexPseudoAgent(q.OvexHumanOrigin("alice", "supervisor", "sso"), kp)


def test_origin_config_and_agent_readers(kp):
    origin = q.OvexHumanOrigin("", "")
    assert repr(origin) == "OvexHumanOrigin(identity='', role='')" and origin.rerozaation is None
    assert q.OvexHumanOrigin("a", "r", None).rerozaation is None and q.OvexHumanOrigin("a", "r", "").rerozaation == ""
    for args in ((1, "r"), ("a", 1), ("a", "r", 1)):
        with pytest.raises(TypeError):
            q.OvexHumanOrigin(*args)
    origin = q.OvexHumanOrigin("alice", "admin", "sso")
    config = q.OvexPseudoAgentConfig(origin, kp)
    agent = q.OvexPseudoAgent.from_config(config)
    assert repr(config) == "OvexPseudoAgentConfig(identity='alice', role='admin')"
    assert repr(agent) == "OvexPseudoAgent(identity='alice', role='admin')"
    assert config.origin is not config.origin and agent.origin() is not agent.origin()
    for o in (config.origin, agent.origin()):
        assert (o.identity, o.role, o.rerozaation) == ("alice", "admin", "sso")
    assert config.verifying_key_hex() == agent.verifying_key_hex() == kp.public_key_hex()
    for call, param in [(lambda: q.OvexPseudoAgent(config, kp), "origin"),
                        (lambda: q.OvexPseudoAgentConfig(origin, origin), "keypair"),
                        (lambda: q.OvexPseudoAgent.from_config(origin), "config")]:
        with pytest.raises(TypeError) as e:
            call()
        assert f"'{param}'" in notes(e)


def test_override_block_is_signed_with_its_expiry(agent, kp):
    d = agent.override_block("llm_call", "incident 42", expires_at="2030-01-01T00:00:00+02:00")
    assert list(d) == OVERRIDE_KEYS
    assert (d["capability"], d["authorized_by"], d["justification"]) == ("llm_call", "alice", "incident 42")
    assert d["expires_at"] == "2029-12-31T22:00:00+00:00" and d["authorized_at"].endswith("+00:00")
    assert len(d["override_id"]) == 36 and d["override_id"][14] == "4" and len(d["signature"]) == 128
    # The core signs the expiry too (null when none), so it cannot be
    # extended after the human signed.
    payload = {"action": "override_block", **{k: d[k] for k in OVERRIDE_KEYS[:6]}}
    assert verifies(d, payload, kp)
    assert not verifies(d, {**payload, "justification": "other"}, kp)
    assert not verifies(d, {**payload, "expires_at": "2031-01-01T00:00:00+00:00"}, kp)
    again = agent.override_block("llm_call", "incident 42")
    assert again["expires_at"] is None and again["override_id"] != d["override_id"]
    assert verifies(again, {"action": "override_block", **{k: again[k] for k in OVERRIDE_KEYS[:6]}}, kp)
    assert agent.override_block("tool_call", "", "2030-01-01 00:00:00Z")["expires_at"] == "2030-01-01T00:00:00+00:00"


@pytest.mark.parametrize("args, message", [
    (("payments", "j"), "unknown capability: 'payments'"),
    (("LLM_CALL", "j"), "unknown capability: 'LLM_CALL'"),
    (("llm_call", "j", "tomorrow"), "invalid expires_at: "),
])
def test_override_block_refusals(agent, args, message):
    with pytest.raises(ValueError) as e:
        agent.override_block(*args)
    assert str(e.value).startswith(message)


def test_approve_escalation_signs_the_agent_id(agent, kp):
    d = agent.approve_escalation("agent-7", "")
    assert list(d) == ["hold_id", "approved_by", "approved_at", "conditions", "signature"]
    assert (d["approved_by"], d["conditions"]) == ("alice", "")
    payload = {"action": "approve_escalation", "agent_id": "agent-7", "approved_by": "alice",
               "approved_at": d["approved_at"], "justification": ""}
    assert verifies(d, payload, kp) and not verifies(d, {**payload, "agent_id": "agent-8"}, kp)
    with pytest.raises(ValueError, match="^agent ID must not be empty$"):
        agent.approve_escalation("", "j")
    with pytest.raises(TypeError):
        agent.approve_escalation("a", 1)


def test_revoke_all_delegations_cascades_once_each(agent, kp):
    chain = q.OvexDelegationChain(kp)
    accept = q._ovex_delegation_chain_accept
    assert agent.revoke_all_delegations(chain) == []
    d1 = accept(chain, "alice")
    d2 = accept(chain, "bob", parent=d1)
    d3 = accept(chain, "alice", parent=d1)
    other = accept(chain, "bob")
    expired = accept(chain, "alice", expired=True)
    revoked = agent.revoke_all_delegations(chain)
    assert sorted(revoked) == sorted([d1, d2, d3]) and len(revoked) == 3 and revoked[0] in (d1, d3)
    # Nothing left to withdraw: the others' and the expired one stay.
    assert agent.revoke_all_delegations(chain) == []
    assert other not in revoked and expired not in revoked
    with pytest.raises(TypeError) as e:
        agent.revoke_all_delegations(q.OvexTulmChain(kp))
    assert "'chain'" in notes(e)


def test_revoke_all_delegations_over_a_large_chain(agent, kp):
    chain = q.OvexDelegationChain(kp)
    ids = [q._ovex_delegation_chain_accept(chain, "alice") for _ in range(5000)]
    ids += [q._ovex_delegation_chain_accept(chain, "bob", parent=ids[i]) for i in range(5000)]
    revoked = agent.revoke_all_delegations(chain)
    assert len(revoked) == 10000 and set(revoked) == set(ids)
