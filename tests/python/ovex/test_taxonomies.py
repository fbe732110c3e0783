"""The compliance enumerations and the configuration records: members,
reprs, equality within one class only, and the records' checks."""
import math
import operator

import pytest

from quorvel import _quorvel as q

ENUMS = {
    q.OvexEuAiActArticle: ["article6", "article9", "article11", "article13", "article14", "article15", "article52",
                           "article69"],
    q.OvexOwaspAgenticItem: ["excessive_agency", "prompt_injection", "insecure_output_handling", "tool_misuse",
                             "insufficient_access_control", "inadequate_logging", "data_exfiltration",
                             "supply_chain_vulnerability", "model_denial_of_service", "over_reliance_on_agent"],
    q.OvexSubjectType: ["agent", "delegation", "operation", "workflow"],
    q.OvexRotationStatus: ["prepared", "committed", "finalized", "cancelled"],
}


def camel(name):
    return "".join(part.capitalize() for part in name.split("_"))


@pytest.mark.parametrize("cls", list(ENUMS), ids=lambda c: c.__name__)
def test_enumeration_members(cls):
    names = ENUMS[cls]
    assert [n for n in vars(cls) if not n.startswith("_")] == names
    for i, name in enumerate(names):
        made = getattr(cls, name)()
        assert repr(made) == str(made) == f"{cls.__name__}.{camel(name)}"
        assert made == getattr(cls, name)() and made is not getattr(cls, name)()
        assert [made == getattr(cls, other)() for other in names] == [j == i for j in range(len(names))]
        assert made != i and made != name
        with pytest.raises(TypeError):
            hash(made)
        with pytest.raises(TypeError):
            getattr(cls, name)(1)
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        operator.lt(getattr(cls, names[0])(), getattr(cls, names[1])())


def test_enumerations_never_equal_across_classes():
    assert q.OvexSubjectType.agent() != q.OvexOwaspAgenticItem.excessive_agency()
    assert q.OvexEuAiActArticle.article6() != q.OvexRotationStatus.prepared()
    assert repr(q.OvexOwaspAgenticItem.over_reliance_on_agent()) == "OvexOwaspAgenticItem.OverRelianceOnAgent"
    assert q.OvexEuAiActArticle.article11() == q.OvexEuAiActArticle.article11() != q.OvexEuAiActArticle.article13()


@pytest.mark.parametrize("weights, text, valid", [
    ((), "OvexTrustScoreConfig(posture=0.25, chain=0.25, constraint=0.25, track=0.25, reasoning=0)", True),
    ((0.2,) * 5, "OvexTrustScoreConfig(posture=0.2, chain=0.2, constraint=0.2, track=0.2, reasoning=0.2)", True),
    ((0.3, 0.3, 0.3, 0.3, 0.0), None, False),
    ((0.1, 0.1, 0.1, 0.1, 0.6), "OvexTrustScoreConfig(posture=0.1, chain=0.1, constraint=0.1, track=0.1, "
                                "reasoning=0.6)", True),
    ((1 / 3, 1 / 3, 1 / 3, 0, 0), "OvexTrustScoreConfig(posture=0.33333334, chain=0.33333334, "
                                  "constraint=0.33333334, track=0, reasoning=0)", True),
    ((0.25, 0.25, 0.25, 0.25, 0.005), None, True),
    ((0.245, 0.245, 0.245, 0.245, 0.0), None, False),
    ((math.nan, 0.25, 0.25, 0.25, 0.0), None, False),
    ((-1.0, 1.0, 0.5, 0.5, 0), None, True),
    ((1e300, -1e300, 0, 0, 0), "OvexTrustScoreConfig(posture=inf, chain=-inf, constraint=0, track=0, reasoning=0)",
     False),
])
def test_trust_score_config(weights, text, valid):
    config = q.OvexTrustScoreConfig(*weights)
    if text is not None:
        assert repr(config) == text
    assert config.is_valid() is valid


def test_trust_score_config_refuses_non_numbers():
    with pytest.raises(TypeError) as e:
        q.OvexTrustScoreConfig(track_record_weight="0.25")
    assert "'track_record_weight'" in "".join(e.value.__notes__)


def test_rotation_config():
    assert repr(q.OvexRotationConfig()) == "OvexRotationConfig(transition_hours=24)"
    assert q.OvexRotationConfig(1).transition_hours == 1 and q.OvexRotationConfig(72).transition_hours == 72
    for hours, message in [(0, "invalid configuration: transition window must be at least 1 hour"),
                           (73, "invalid configuration: transition window 73h exceeds maximum 72h"),
                           (2**64 - 1, "invalid configuration: transition window 18446744073709551615h exceeds "
                                       "maximum 72h")]:
        with pytest.raises(ValueError) as e:
            q.OvexRotationConfig(hours)
        assert str(e.value) == message
    for bad, exc in [(-1, OverflowError), (2**64, OverflowError), (2.0, TypeError)]:
        with pytest.raises(exc):
            q.OvexRotationConfig(bad)


def test_governed_taod_config():
    config = q.OvexGovernedTaodConfig()
    assert repr(config) == "OvexGovernedTaodConfig(block_on_held=true, reasoning_required=false)"
    assert (config.block_on_held, config.reasoning_required, config.max_verification_log) == (True, False, 10000)
    config = q.OvexGovernedTaodConfig(False, True, 0)
    assert repr(config) == "OvexGovernedTaodConfig(block_on_held=false, reasoning_required=true)"
    assert config.max_verification_log == 0
    assert q.OvexGovernedTaodConfig(max_verification_log=2**64 - 1).max_verification_log == 2**64 - 1
    for kwargs, exc in [({"block_on_held": 1}, TypeError), ({"reasoning_required": None}, TypeError),
                        ({"max_verification_log": -1}, OverflowError), ({"max_verification_log": 2**64}, OverflowError)]:
        with pytest.raises(exc):
            q.OvexGovernedTaodConfig(**kwargs)
    with pytest.raises(AttributeError):
        config.block_on_held = True
