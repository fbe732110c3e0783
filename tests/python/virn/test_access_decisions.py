"""The engine's decisions from Python: verify_action, check_access and
check_access_with_env, verify_bridge_access, vacancy and suspension, and
the frozen context with its three questions."""
import json
import pytest

from virn_org import ACME
from quorvel import _quorvel as q


@pytest.fixture
def item():
    return q.VirnKnowledgeItem("doc-1", "D1-R1", "public", org_id="acme")


def test_signatures():
    e = q.VirnGovernanceEngine
    assert e.verify_action.__text_signature__ == "($self, role_address, action, context=None, resource=None)"
    assert e.check_access.__text_signature__ == "($self, role_id, knowledge_item, posture)"
    assert e.check_access_with_env.__text_signature__ == "($self, role_id, knowledge_item, posture, now=None)"
    assert e.verify_bridge_access.__text_signature__ == "($self, source_address, target_address, action)"
    assert e.get_context.__text_signature__ == "($self, role_address, posture)"
    assert q.VirnGovernanceContext.has_clearance_for.__text_signature__ == "($self, level)"


def test_public_item_is_granted_at_step_one(acme, item):
    d = acme.check_access("dev1", item, "supervised")
    assert repr(d) == str(d) == (
        "VirnAccessDecision(allowed=true, step=1, reason='public knowledge is accessible org-wide')")
    assert d.allowed and d.step_reached == 1 and d.access_path == "1: public"
    # By address too, and at a supplied request time.
    assert acme.check_access("D1-R1-R2", item, "Supervised").allowed
    assert acme.check_access_with_env("cto", item, "SUPERVISED", "2026-06-18T09:00:00+02:00").allowed
    assert acme.check_access_with_env("cto", item, "delegated", None).access_path == "1: public"


def test_an_item_of_another_organisation_is_denied_at_step_zero(acme):
    d = acme.check_access("dev1", q.VirnKnowledgeItem("doc-1", "D1-R1", "public"), "supervised")
    assert not d.allowed and d.step_reached == 0 and d.access_path is None
    assert d.reason == "org mismatch: role org 'acme' != knowledge org 'default'"
    assert repr(d).startswith("VirnAccessDecision(allowed=false, step=0, ")


@pytest.mark.parametrize(
    "posture, expected",
    [("pseudo", True), ("PseudoAgent", True), ("pseudo_agent", True), ("SharedPlanning", True),
     ("continuous_insight", True), ("ContinuousInsight", True), ("DELEGATED", True), (" supervised", False),
     ("shared-planning", False), ("", False)],
)
def test_posture_names(acme, item, posture, expected):
    if expected:
        acme.check_access("cto", item, posture)
    else:
        with pytest.raises(ValueError) as e:
            acme.check_access("cto", item, posture)
        assert str(e.value) == f"unknown posture level: '{posture}'"


def test_access_argument_errors(acme, item):
    with pytest.raises(TypeError) as e:
        acme.check_access("cto", {}, "supervised")
    assert str(e.value) == "'dict' object is not an instance of 'VirnKnowledgeItem'"
    assert "while processing 'knowledge_item'" in "".join(e.value.__notes__)
    with pytest.raises(TypeError):
        acme.check_access("cto", None, "supervised")
    with pytest.raises(ValueError) as e:
        acme.check_access_with_env("cto", item, "delegated", "2026-06-18T09:00:00")
    assert str(e.value).startswith("invalid RFC3339 `now` request time: ")
    # The posture is read before the time.
    with pytest.raises(ValueError, match="unknown posture level: 'bogus'"):
        acme.check_access_with_env("cto", item, "bogus", "not a time")


def test_verify_action_refusals(acme):
    for action, reason in [("", "empty"), ("a" * 641, "exceeds maximum length"),
                           ("a\nb", "contains a line-breaking or control character"),
                           ("a\u2028b", "contains a line-breaking or control character")]:
        with pytest.raises(RuntimeError) as e:
            acme.verify_action("D1-R1", action)
        assert str(e.value) == f"action refused: {reason}"
    v = acme.verify_action("D1-R1", "a" * 640)
    assert isinstance(v, q.VirnGovernanceVerdict) and v.action == "a" * 640


def test_verify_action_context(acme):
    v = acme.verify_action("D1-R1", "read", {"cost": float("nan")})
    assert v.zone == "blocked" and not v.allowed
    assert v.reason == "action 'read' blocked \u2014 non-finite context value for key 'cost'"
    assert repr(v) == "VirnGovernanceVerdict(zone='blocked', allowed=false, action='read')"
    # An int and a bool are read as floats; None is no context.
    acme.verify_action("D1-R1", "read", {"cost_usd": 500, "flag": True})
    acme.verify_action("D1-R1", "read", None, None)
    # No address check in the binding: the engine's own error, a RuntimeError.
    with pytest.raises(RuntimeError, match="address must contain at least one segment"):
        acme.verify_action("", "read")
    for bad in ([("a", 1)], {"a": "x"}, {1: 2.0}):
        with pytest.raises(TypeError) as e:
            acme.verify_action("D1-R1", "read", bad)
        assert "while processing 'context'" in "".join(e.value.__notes__)
    with pytest.raises(TypeError):
        acme.verify_action("D1-R1", "read", None, 5)


def test_verdict_details_are_new_dicts(acme):
    v = acme.verify_bridge_access("D1-R1", "D1-R1-R2", "share")
    assert v.zone == "auto_approved" and v.allowed and v.action == "share"
    assert v.reason == "action 'share' \u2014 same department, no bridge check required"
    assert v.details == {"bridge_check": "skipped_same_department"}
    d = v.details
    d["x"] = "y"
    assert v.details == {"bridge_check": "skipped_same_department"}
    across = acme.verify_bridge_access("D1-R1", "D2-R1", "share")
    assert across.zone == "blocked" and not across.allowed


@pytest.mark.parametrize("call", ["verify_bridge_access", "is_role_vacant", "is_role_suspended", "get_context"])
def test_address_checks(acme, call):
    args = {"verify_bridge_access": ("", "D1-R1", "a"), "is_role_vacant": ("",), "is_role_suspended": ("",),
            "get_context": ("", "supervised")}[call]
    with pytest.raises(ValueError) as e:
        getattr(acme, call)(*args)
    name = "source_address" if call == "verify_bridge_access" else "role_address"
    assert str(e.value) == f"{name}: D/T/R address must not be empty"
    with pytest.raises(ValueError):
        getattr(acme, call)(*(("D1 R1",) + args[1:]))


def test_vacancy_and_suspension(acme):
    assert acme.is_role_vacant("D1-R1-R3") is True
    assert acme.is_role_vacant("D1-R1") is False
    assert acme.is_role_vacant("D9-R9") is None
    assert acme.is_role_vacant("d1-r1-r3") is None  # the text is matched exactly
    assert acme.is_role_suspended("D1-R1") is False
    assert acme.is_role_suspended("D9-R9") is None


def test_suspension_below_a_vacant_head():
    org = {"org_id": "s", "name": "S", "departments": [
        {"id": "d", "name": "D", "head_role_id": "h",
         "roles": [{"id": "h", "name": "H", "is_vacant": True, "auto_suspend_on_vacancy": True},
                   {"id": "w", "name": "W"}]}]}
    engine = q.VirnGovernanceEngine(json.dumps(org))
    assert engine.is_role_suspended("D1-R1-R2") is True and engine.is_role_vacant("D1-R1-R2") is False


def test_context(acme):
    ctx = acme.get_context("D1-R1", "SharedPlanning")
    assert (ctx.role_address, ctx.org_id, ctx.posture) == ("D1-R1", "acme", "shared_planning")
    # No clearance: no level, not even public.
    assert not ctx.has_clearance_for("public")
    assert not ctx.is_action_allowed("read") and not ctx.has_compartment("x")
    assert acme.get_context("D1-R1", "pseudo").posture == "pseudo_agent"
    with pytest.raises(ValueError, match="unknown classification level: 'top secret'"):
        ctx.has_clearance_for("top secret")
    ctx.has_clearance_for("TopSecret")
    with pytest.raises(RuntimeError, match="role not found: 'D1-R9'"):
        acme.get_context("D1-R9", "supervised")
    with pytest.raises(ValueError, match="unknown posture level: 'x'"):
        acme.get_context("D1-R1", "x")
