"""OvexTulmChain: genesis, issue, verification, the fail-closed readers and the
consumed state."""
import re
import uuid

import pytest

from quorvel import _quorvel as q

LEVEL2 = ["llm_call", "tool_call", "external_api_call", "database_read", "database_write"]
ALL = ["llm_call", "tool_call", "external_api_call", "file_read", "file_write", "database_read", "database_write",
       "delegation", "code_execution", "trust_management"]
UTC_TEXT = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$")
EMPTY_CHAIN = "EmptyChain: ovex error (fingerprint=c35b, display_len=14)"


def raised(fn, *args, **kwargs):
    with pytest.raises(Exception) as e:
        fn(*args, **kwargs)
    return e.value


def value_error(fn, *args, **kwargs):
    e = raised(fn, *args, **kwargs)
    assert type(e) is ValueError, repr(e)
    return str(e)


def signed_chain(org="org-1"):
    chain = q.OvexTulmChain(q.OvexKeyPair.generate())
    chain.set_genesis(org)
    chain.sign_genesis()
    return chain


def readers(chain, agent, capability="llm_call"):
    return (chain.get_agent_trust_level(agent), chain.get_agent_trust_level_verified(agent),
            chain.is_capability_allowed(agent, capability), chain.is_capability_allowed_verified(agent, capability),
            chain.agent_capabilities(agent), chain.agent_capabilities_verified(agent))


def test_issue_needs_a_signed_genesis_then_returns_the_block():
    chain = q.OvexTulmChain(q.OvexKeyPair.generate())
    assert value_error(chain.issue_trust, "a", 2) == "chain is empty"
    chain.set_genesis("org-1")
    assert value_error(chain.issue_trust, "a", 2) == "chain is empty"
    assert len(chain) == 0
    chain.sign_genesis()
    block = chain.issue_trust("a", 2)
    assert list(block) == ["block_id", "agent_id", "trust_level", "issued_by", "issued_at"]
    assert str(uuid.UUID(block["block_id"])) == block["block_id"] and uuid.UUID(block["block_id"]).version == 4
    assert (block["agent_id"], block["trust_level"], block["issued_by"]) == ("a", 2, "org-1")
    assert UTC_TEXT.match(block["issued_at"]), block["issued_at"]
    with_expiry = chain.issue_trust_with_expiry("b", 0)
    assert list(with_expiry)[-1] == "expires_at" and with_expiry["expires_at"] is None
    assert len(chain) == 2 and repr(chain) == "OvexTulmChain(blocks=2)"
    chain.verify()


def test_argument_and_level_refusals_leave_the_chain_unchanged():
    chain = signed_chain()
    assert value_error(chain.issue_trust, "a", 5) == "trust level must be 0-4, got 5"
    assert value_error(chain.issue_trust, "", 2) == "agent ID must not be empty"
    assert value_error(chain.issue_trust_with_expiry, "a", 9, None) == "trust level must be 0-4, got 9"
    for bad in (256, -1):
        e = raised(chain.issue_trust, "a", bad)
        assert type(e) is OverflowError and "while processing 'level'" in "".join(e.__notes__)
    assert type(raised(chain.issue_trust, "a", "2")) is TypeError
    assert type(raised(chain.issue_trust, 3, 2)) is TypeError
    assert type(raised(chain.issue_trust_with_expiry, "a", 2, 20200101)) is TypeError
    text = value_error(chain.issue_trust_with_expiry, "a", 3, "tomorrow")
    assert text.startswith("invalid expires_at (RFC-3339 expected): ") and len(text) > 41
    assert value_error(chain.set_genesis, "") == "organization ID must not be empty"
    assert len(chain) == 0
    chain.verify()


def test_a_failed_sign_consumes_the_chain_for_good():
    chain = q.OvexTulmChain(q.OvexKeyPair.generate())
    assert value_error(chain.sign_genesis) == "invalid genesis block: no genesis block set"
    assert (len(chain), repr(chain)) == (0, "OvexTulmChain(blocks=0)")
    assert value_error(chain.set_genesis, "") == "organization ID must not be empty"
    assert value_error(chain.set_genesis, "o") == "chain already consumed"
    assert value_error(chain.sign_genesis) == "chain already consumed"
    assert value_error(chain.verify) == "chain consumed"
    for call in (lambda: chain.issue_trust("a", 2), lambda: chain.issue_trust_with_expiry("a", 2, "x"),
                 lambda: chain.get_agent_trust_level("a"), lambda: chain.is_capability_allowed("a", "NOPE"),
                 lambda: chain.agent_capabilities_verified("")):
        assert value_error(call) == "chain consumed"


def test_an_unsigned_chain_fails_verification_everywhere():
    chain = q.OvexTulmChain(q.OvexKeyPair.generate())
    for call in (chain.verify, lambda: chain.get_agent_trust_level("a"), lambda: chain.agent_capabilities("a"),
                 lambda: chain.is_capability_allowed_verified("a", "llm_call")):
        e = raised(call)
        assert type(e) is q.OvexAuthorityError and str(e) == EMPTY_CHAIN
    chain.set_genesis("org")
    e = raised(chain.verify)
    assert type(e) is q.OvexAuthorityError and str(e) == EMPTY_CHAIN


@pytest.mark.parametrize(
    "level, capabilities",
    [(0, []), (1, ["llm_call"]), (2, LEVEL2),
     (3, ["llm_call", "tool_call", "external_api_call", "file_read", "file_write", "database_read",
          "database_write", "delegation"]),
     (4, ALL)],
)
def test_readers_report_the_level_grant(level, capabilities):
    chain = signed_chain()
    chain.issue_trust("a", level)
    assert chain.get_agent_trust_level("a") == level == chain.get_agent_trust_level_verified("a")
    assert chain.agent_capabilities("a") == capabilities == chain.agent_capabilities_verified("a")
    for name in ALL:
        assert chain.is_capability_allowed("a", name) is (name in capabilities)
        assert chain.is_capability_allowed_verified(agent_id="a", capability=name) is (name in capabilities)


def test_capability_text_is_exact_and_checked_before_verification():
    chain = signed_chain()
    chain.issue_trust("a", 2)
    assert chain.is_capability_allowed("a", "database_write") is True
    assert chain.is_capability_allowed("a", "file_read") is False
    for bad in ("LLM_CALL", "llm-call", "", "llm_call "):
        assert value_error(chain.is_capability_allowed, "a", bad) == f"unknown capability: '{bad}'"
    unsigned = q.OvexTulmChain(q.OvexKeyPair.generate())
    assert value_error(unsigned.is_capability_allowed_verified, "a", "LLM_CALL") == "unknown capability: 'LLM_CALL'"
    assert value_error(chain.get_agent_trust_level, "") == "agent ID must not be empty"


def test_an_unknown_agent_has_no_grant():
    chain = signed_chain()
    chain.issue_trust("a", 4)
    assert readers(chain, "b") == (None, None, False, False, [], [])
    assert readers(chain, "A") == (None, None, False, False, [], [])


def test_expiry_is_converted_and_a_past_one_leaves_no_grant():
    chain = signed_chain()
    block = chain.issue_trust_with_expiry("a", 3, "2020-01-01T00:00:00+02:00")
    assert block["expires_at"] == "2019-12-31T22:00:00+00:00"
    assert readers(chain, "a") == (None, None, False, False, [], [])
    future = chain.issue_trust_with_expiry("b", 2, expires_at="2999-06-01T12:30:00.250Z")
    assert future["expires_at"] == "2999-06-01T12:30:00.250+00:00"
    assert chain.get_agent_trust_level("b") == 2 and chain.agent_capabilities("b") == LEVEL2


def test_the_latest_grant_alone_decides():
    chain = signed_chain()
    chain.issue_trust("a", 3)
    chain.issue_trust_with_expiry("a", 1, "2001-01-01T00:00:00Z")
    assert readers(chain, "a", "file_read") == (None, None, False, False, [], [])
    chain.issue_trust("a", 1)
    assert chain.get_agent_trust_level("a") == 1 and chain.agent_capabilities("a") == ["llm_call"]
    chain.issue_trust("a", 3)
    assert chain.get_agent_trust_level("a") == 3


def test_a_second_genesis_or_sign_breaks_verification_of_a_chain_with_blocks():
    # Kept as documented: a replaced genesis no longer matches its stored
    # hash; a re-signed genesis commits an empty head under the blocks
    # until the next issue signs the head again.
    replaced = signed_chain()
    replaced.issue_trust("a", 2)
    replaced.set_genesis("org-2")
    resigned = signed_chain()
    resigned.issue_trust("a", 2)
    resigned.sign_genesis()
    for chain in (replaced, resigned):
        for call in (chain.verify, lambda: chain.get_agent_trust_level("a"),
                     lambda: chain.is_capability_allowed("a", "llm_call"), lambda: chain.agent_capabilities("a")):
            e = raised(call)
            assert type(e) is q.OvexAuthorityError and str(e).startswith("ChainIntegrity: ovex error (fingerprint=")
    resigned.issue_trust("b", 1)
    resigned.verify()
    assert resigned.get_agent_trust_level("a") == 2 and len(resigned) == 2


def test_a_signed_genesis_alone_verifies_and_reads_nothing():
    chain = signed_chain()
    chain.verify()
    assert readers(chain, "a") == (None, None, False, False, [], [])
