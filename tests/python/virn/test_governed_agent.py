"""VirnGovernedAgent: both constructors, the tool registry and its
tightening rule, check_tool, refresh_context under an exclusive borrow,
context and the repr (acme of virn_org.py)."""
import inspect

import pytest

from quorvel import _quorvel as q


def test_signatures():
    assert str(inspect.signature(q.VirnGovernedAgent)) == "(engine, role_address, posture)"
    assert q.VirnGovernedAgent.with_recorder.__text_signature__ == "(recorder, role_address, posture)"
    assert q.VirnGovernedAgent.register_tool.__text_signature__ == (
        "($self, action, estimated_cost=None, resource=None)")
    assert q.VirnGovernedAgent.register_tool_with_description.__text_signature__ == (
        '($self, action, estimated_cost=None, resource=None, description="")')


def test_default_deny_and_attributes(acme):
    agent = q.VirnGovernedAgent(acme, "D1-R1", "supervised")
    v = agent.check_tool("x")
    assert v.zone == "blocked" and v.allowed is False
    assert v.reason == "action 'x' is not registered (default-deny)"
    assert agent.check_tool("").zone == "blocked"
    assert (agent.role_address, agent.posture, agent.is_recording) == ("D1-R1", "supervised", False)
    assert repr(agent) == "VirnGovernedAgent(role='D1-R1', posture='supervised', tools=0)"
    for text, name in [("Supervised", "supervised"), ("SHARED_PLANNING", "shared_planning"),
                       ("pseudo", "pseudo_agent")]:
        assert q.VirnGovernedAgent(acme, "D1-R1", text).posture == name


def test_registry(acme):
    agent = q.VirnGovernedAgent(acme, "D1-R1", "supervised")
    agent.register_tool("send_email", 0.02)
    with pytest.raises(ValueError) as e:
        agent.register_tool("send_email", 0.01)
    assert str(e.value).startswith(
        "governance: re-registration of tool 'send_email' would widen its governance policy by loosening the "
        "declared cost (from Some(0.02) to Some(0.01) USD)")
    with pytest.raises(ValueError, match="loosening the declared cost"):
        agent.register_tool("send_email")
    agent.register_tool("send_email", 1)        # a higher cost, as an int
    agent.register_tool_with_description("send_email", 1.0, None, "mails")
    with pytest.raises(ValueError, match="changing the declared resource"):
        agent.register_tool("send_email", 1.0, "/comms")
    assert agent.unregister_tool("send_email") is True and agent.unregister_tool("send_email") is False
    agent.register_tool("send_email", 0.01)     # after unregistering, a lower cost registers
    agent.register_tool("a")
    agent.register_tool("B")
    assert agent.registered_tools() == ["B", "a", "send_email"]
    assert agent.is_tool_registered("a") and not agent.is_tool_registered("A")
    assert repr(agent) == "VirnGovernedAgent(role='D1-R1', posture='supervised', tools=3)"
    with pytest.raises(ValueError) as e:
        agent.register_tool("")
    assert str(e.value) == "governance: tool action name must not be empty"
    with pytest.raises(TypeError):
        agent.register_tool("t", "cheap")
    with pytest.raises(TypeError):
        agent.register_tool_with_description("t", None, None, None)


def test_registered_tool_is_verified_by_the_engine(acme):
    agent = q.VirnGovernedAgent(acme, "D1-R1", "supervised")
    agent.register_tool("read")
    v = agent.check_tool("read")
    assert isinstance(v, q.VirnGovernanceVerdict) and v.action == "read"
    agent.register_tool("bad\naction")
    with pytest.raises(RuntimeError, match="line-breaking or control character"):
        agent.check_tool("bad\naction")


@pytest.mark.parametrize("role, posture, error, text", [
    ("D9-R9", "supervised", ValueError, "role not found: 'D9-R9'"),
    ("", "supervised", ValueError, "address must contain at least one segment"),
    ("D1-R1", "shared-planning", ValueError, "unknown posture level: 'shared-planning'"),
])
def test_construction_refusals(acme, role, posture, error, text):
    with pytest.raises(error) as e:
        q.VirnGovernedAgent(acme, role, posture)
    assert str(e.value) == text


def test_construction_argument_types(acme):
    with pytest.raises(TypeError):
        q.VirnGovernedAgent("engine", "D1-R1", "supervised")
    with pytest.raises(TypeError):
        q.VirnGovernedAgent.with_recorder(acme, "D1-R1", "supervised")


def test_context_and_refresh(acme):
    agent = q.VirnGovernedAgent(acme, "D1-R1", "supervised")
    before = agent.context()
    assert isinstance(before, q.VirnGovernanceContext)
    assert agent.refresh_context() is None
    after = agent.context()
    assert before is not after and repr(before) == repr(after)
