"""The trust-directory area as a whole: its place in __all__, the type properties
every class shares, wrapping values, and the failure of a type that cannot be made."""
import sys
import weakref

import pytest

from quorvel import _quorvel as q
from trust_fixtures import decision, delegate, hold, wrap

# The area's classes, in its fixed order.
AREA = [
    "TrustProject", "ConstraintEnvelope", "StrictEnforcer", "VerdictDetail", "EnforcementContext",
    "VerificationReport", "VerificationIssue", "RepairReport",
    "VerificationBundle", "ConformanceReport", "DelegationManager", "Delegate", "HoldManager", "HoldRecord",
    "MirrorManager", "MirrorRecords",
    "CompetencyMap", "TemplateRegistry", "ShadowConfig", "ShadowRecord", "ShadowReport", "ShadowEnforcer",
    "IntersectionResult", "AuditSession", "FileChange", "ConstraintDiagnostics", "CheckRecord", "ActionResult",
    "HeldBehavior", "PostureTransitionRequest", "DecisionRecord", "MilestoneRecord",
    "TrustExecutionRecord", "EscalationRecord", "InterventionRecord", "AnchorRecord", "ProjectManifest",
    "OperationalConstraints",
    "DataAccessConstraints", "FinancialConstraints", "TemporalConstraints", "CommunicationConstraints",
]
WITHOUT_CONSTRUCTOR = [
    "TrustProject", "VerificationReport", "VerificationIssue", "RepairReport", "VerificationBundle", "Delegate",
    "HoldRecord", "MirrorRecords", "CompetencyMap", "ShadowRecord", "ShadowReport", "IntersectionResult",
    "DecisionRecord", "MilestoneRecord", "TrustExecutionRecord", "EscalationRecord", "InterventionRecord",
    "AnchorRecord", "ProjectManifest", "ConformanceReport", "DelegationManager", "HoldManager", "VerdictDetail",
    "AuditSession", "FileChange", "ConstraintDiagnostics",
]
SIGNATURES = {
    "ShadowConfig": ("(max_records=10000, persist_records=True, min_samples_for_recommend=100, "
                     "promote_threshold=0.05, revert_threshold=0.20)"),
    "ShadowEnforcer": "(production_envelope, candidate_envelope, config=None)",
    "ConstraintEnvelope": "()", "MirrorManager": "(trust_dir)", "TemplateRegistry": "()",
    "OperationalConstraints": "()", "DataAccessConstraints": "()", "FinancialConstraints": "()",
    "TemporalConstraints": "()", "CommunicationConstraints": "()", "StrictEnforcer": "(envelope)",
    "EnforcementContext": "(channel=None, resource_path=None, estimated_cost=None)",
    "CheckRecord": "(action, verdict, dimension_triggered=None)",
    "ActionResult": "(success, message, verdict, details=None)",
    "HeldBehavior": "(wait_for_approval=True, timeout_seconds=None, notify_delegates=True)",
    "PostureTransitionRequest": "(target_posture, reason)",
}


def test_the_area_is_one_run_of_all_in_its_order():
    names = list(q.__all__)
    start = names.index(AREA[0])
    assert names[start:start + len(AREA)] == AREA


@pytest.mark.parametrize("name", AREA)
def test_type_properties(name):
    cls = getattr(q, name)
    assert (cls.__module__, cls.__name__, cls.__qualname__) == ("builtins", name, name)
    assert cls.__bases__ == (object,)
    with pytest.raises(TypeError, match="is not an acceptable base type"):
        type("Sub", (cls,), {})
    assert cls.__text_signature__ == SIGNATURES.get(name)
    if name in WITHOUT_CONSTRUCTOR:
        with pytest.raises(TypeError, match="cannot create"):
            cls()


def test_instances_have_no_dict_no_weakref_and_compare_by_identity():
    samples = [q.ConstraintEnvelope(), q.FinancialConstraints(), q.TemplateRegistry(), q.MirrorManager("/x"),
               wrap("DecisionRecord", decision()), wrap("HoldRecord", hold())]
    for obj in samples:
        with pytest.raises(AttributeError):
            obj.not_an_attribute = 1
        assert not hasattr(obj, "__dict__")
        with pytest.raises(TypeError):
            weakref.ref(obj)
    a, b = wrap("DecisionRecord", decision()), wrap("DecisionRecord", decision())
    assert a != b and a == a and hash(a) != hash(b)
    assert str(a) == repr(a)


def test_record_list_conversion_makes_one_new_object_per_record():
    delegates = q._trust_directory_records("Delegate", '{"items": [%s, %s]}' % (
        __import__("json").dumps(delegate()), __import__("json").dumps(delegate(delegate_id="del-2", depth=1))))
    assert [type(d) for d in delegates] == [q.Delegate, q.Delegate]
    assert [d.delegate_id for d in delegates] == ["del-1", "del-2"]
    assert q._trust_directory_records("HoldRecord", '{"items": []}') == []


def test_a_type_that_cannot_be_made_is_a_panic_with_the_cause_unraisable(monkeypatch):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: seen.append(u.exc_type))
    with pytest.raises(BaseException) as caught:
        q._trust_directory_wrap("broken", "")
    assert type(caught.value).__name__ == "PanicException"
    assert str(caught.value) == "failed to create type object for `BrokenTrustClass`"
    assert seen and issubclass(seen[0], Exception)


def test_a_text_the_hook_cannot_read_is_a_value_error():
    with pytest.raises(ValueError, match="missing field `decision`"):
        q._trust_directory_wrap("DecisionRecord", '{"id": "x"}')


@pytest.mark.parametrize("value, message", [
    (None, "'None' is not an instance of 'TrustProject'"),
    (q.ConstraintEnvelope(), "'ConstraintEnvelope' object is not an instance of 'TrustProject'"),
    ("/some/dir", "'str' object is not an instance of 'TrustProject'"),
])
def test_the_project_argument_must_be_a_trust_project(value, message):
    with pytest.raises(TypeError) as caught:
        q._trust_directory_take_project(value)
    assert str(caught.value) == message
    assert caught.value.__notes__ == ["while processing 'project'"]
