"""The governance classes as a block: their order in the module, and the
type behaviour they all share."""
import pytest

from quorvel import _quorvel as q

# The whole catalogue in registration order; names not built yet are absent
# from the module, and those present keep this relative order.
CATALOGUE = [
    "VirnGovernanceEngine", "VirnGovernanceContext", "VirnGovernanceVerdict", "VirnAccessDecision", "VirnAddress",
    "VirnCompiledOrg", "VirnOrgNode", "VirnRoleSummary", "VirnClassificationLevel", "VirnRoleClearance",
    "VirnRoleEnvelope", "VirnTaskEnvelope", "VirnEffectiveEnvelopeSnapshot", "VirnBridge", "VirnKnowledgeItem",
    "VirnKnowledgeSharePolicy", "VirnVacancyStatus", "RbacCell", "RbacMatrix", "VirnDimensionName",
    "VirnVacancyDesignation", "VirnBridgeApprovalStatus", "VirnGovernedAgent", "VirnRecorder", "VirnEnforcementMode",
    "VirnGradientZone", "VirnApprovalState", "VirnHeldAction", "VirnMemoryHeldActionStore", "VirnVettingStatus",
    "VirnExplainStep", "VirnExplainedAccessDecision", "VirnGovernanceError", "VirnFiniteF64",
    "VirnMonotonicTighteningError", "VirnEnvelopeWarning", "VirnDimensionVerdict", "VirnDelegationRecord",
    "VirnDegenerateWarning", "TrustPostureLevel", "virn_intersect_envelopes", "VirnTieredAuditDispatcher",
    "VirnChainVerificationResult", "VirnEnvelopeSnapshot",
]

BUILT = [
    "VirnGovernanceEngine", "VirnGovernanceContext", "VirnGovernanceVerdict", "VirnAccessDecision", "VirnAddress",
    "VirnCompiledOrg", "VirnOrgNode", "VirnRoleSummary", "VirnClassificationLevel", "VirnRoleClearance",
    "VirnRoleEnvelope", "VirnTaskEnvelope", "VirnEffectiveEnvelopeSnapshot",
    "VirnBridge", "VirnKnowledgeItem", "VirnKnowledgeSharePolicy", "VirnVacancyStatus", "VirnDimensionName",
    "VirnVacancyDesignation", "VirnBridgeApprovalStatus", "VirnEnforcementMode", "VirnGradientZone",
    "VirnApprovalState", "VirnHeldAction", "VirnMemoryHeldActionStore", "VirnVettingStatus", "VirnExplainStep",
    "VirnExplainedAccessDecision", "VirnGovernanceError", "VirnFiniteF64", "VirnMonotonicTighteningError",
    "VirnEnvelopeWarning", "VirnDimensionVerdict", "VirnDelegationRecord", "VirnDegenerateWarning",
    "TrustPostureLevel", "VirnChainVerificationResult", "VirnEnvelopeSnapshot",
]


def test_present_names_keep_the_catalogue_order_as_one_block():
    present = [n for n in q.__all__ if n in CATALOGUE]
    assert present == [n for n in CATALOGUE if n in present]
    assert set(BUILT) <= set(present)
    # Nothing of another area sits between them.
    first = q.__all__.index(present[0])
    assert q.__all__[first:first + len(present)] == present
    assert len(CATALOGUE) == 44


@pytest.mark.parametrize("name", BUILT)
def test_type_behaviour(name):
    cls = getattr(q, name)
    assert cls.__module__ == "builtins" and cls.__name__ == name and cls.__bases__ == (object,)
    assert "__dict__" not in dir(cls) and cls.__weakrefoffset__ == 0
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    assert cls.__doc__


@pytest.mark.parametrize(
    "name", ["VirnGovernanceContext", "VirnAddress", "VirnCompiledOrg", "VirnOrgNode", "VirnRoleSummary",
             "VirnClassificationLevel", "VirnRoleClearance", "VirnDimensionName", "VirnBridgeApprovalStatus",
             "VirnApprovalState", "VirnVettingStatus", "VirnGovernanceVerdict", "VirnAccessDecision",
             "VirnKnowledgeSharePolicy", "VirnVacancyStatus", "VirnHeldAction", "VirnExplainStep",
             "VirnExplainedAccessDecision", "VirnChainVerificationResult"],
)
def test_classes_without_a_constructor_cannot_be_called(name):
    cls = getattr(q, name)
    assert cls.__text_signature__ is None
    with pytest.raises(TypeError):
        cls()


def test_instances_take_no_attributes(acme):
    node = acme.get_node("D1-R1")
    with pytest.raises(AttributeError):
        node.extra = 1
    with pytest.raises(AttributeError):
        node.name = "other"
