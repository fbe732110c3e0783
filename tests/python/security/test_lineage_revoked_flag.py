"""A lineage's delegation `revoked` flag is not covered by the delegation's
signature, so a holder may set it on a lineage it received: revocation may
only take authority away, so the flag never widens the effective
constraints."""
import pytest

from quorvel import _quorvel as q

OWNER = q.OvexKeyPair.from_seed(bytes(range(32)))


def limits(lineage):
    return lineage.effective_constraints().to_dict()["dimensions"]["operational"]["resource_limits"]


@pytest.fixture
def lineage():
    """Agent "a" at trust level 3 (context tokens 65,536), narrowed by a
    level-1 delegation (4,096)."""
    tulm = q.OvexTulmChain(OWNER)
    tulm.set_genesis("acme")
    tulm.sign_genesis()
    tulm.issue_trust("a", 3)
    scope = q.OvexDelegationScope("ops", ["read"], 0)
    narrow = q.OvexDelegationChain(OWNER).delegate_record("root", "a", ["llm_call"], 1, scope)
    return tulm.lineage("a", [narrow])


def test_setting_the_flag_on_a_received_lineage_widens_nothing(lineage):
    before = limits(lineage)
    assert before["context_tokens"] == 4096
    assert limits(q.OvexTrustLineageChain.from_dict(lineage.to_dict()))["context_tokens"] == 4096
    wire = lineage.to_dict()
    wire["delegations"][0]["revoked"] = True
    received = q.OvexTrustLineageChain.from_dict(wire)
    # The flag is unsigned: the lineage still verifies...
    assert received.verify_all() is None and received.delegations[0].revoked is True
    # ...and its narrowing still holds, every limit and the allow-list alike.
    after = received.effective_constraints().to_dict()["dimensions"]["operational"]
    assert after["resource_limits"] == before
    assert after["allowed_operations"] == \
        lineage.effective_constraints().to_dict()["dimensions"]["operational"]["allowed_operations"]


def test_a_lineage_without_the_delegation_is_the_wide_one(lineage):
    """The control: the same lineage with the delegation dropped is wider,
    so the test above would see a widening if the flag lifted anything."""
    wire = lineage.to_dict()
    wire["delegations"] = []
    assert limits(q.OvexTrustLineageChain.from_dict(wire))["context_tokens"] == 65536
