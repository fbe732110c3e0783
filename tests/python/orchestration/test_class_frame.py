"""What every Orch class shares: flat, final classes without attribute
dictionaries, identity comparison, the enumeration spelling rules, UUID
arguments in their standard forms and the refusals they give."""
import re
import uuid

import pytest

from quorvel import _quorvel as q

BUILT = [
    "OrchClearanceLevel", "OrchCascadeTrigger", "OrchAccountabilityOutcome", "OrchDutyType",
    "OrchDerelictionSeverity", "OrchOrphanType", "OrchVacancyAction", "OrchOrchestrationDecision",
    "OrchEscalationSeverity", "OrchBudgetEventType", "OrchBudgetWarningZone", "OrchLifecycleState",
    "OrchMcpVerdict", "OrchTransportPayload", "OrchSupervisorConfig", "OrchSupervisorResult", "OrchMonitorConfig",
    "OrchMonitorResult", "OrchHistoryConfig", "OrchConversationTurn", "OrchReasoningRecord",
    "OrchTransportEnvelope", "OrchAccountabilityRecord", "OrchDimensionSnapshot", "OrchBudgetSnapshot",
    "OrchBudgetEvent", "OrchHeldAction", "OrchBypassRecord", "OrchRejectionRecord", "OrchCascadeEvent",
    "OrchVacancyEvent", "OrchDerelictionWarning", "OrchDerelictionConfig", "OrchBudgetWarning",
    "OrchBudgetWarningConfig", "OrchToolPolicy", "OrchAgentContext", "OrchGovernanceSnapshot", "OrchAgentRecord",
    "OrchAuditRecord", "OrchAuditEventType", "OrchAccountabilityTracker", "OrchClearanceEnforcer",
    "OrchDerelictionDetector", "OrchGovernanceBudgetTracker", "OrchBypassManager", "OrchVacancyManager",
    "OrchCascadeManager", "OrchAuditTrail", "OrchReasoningStore", "OrchTraceEmitter", "OrchMessageTransport",
    "OrchVirnMcpBridge", "OrchGovernedSupervisor", "OrchPlanMonitor", "OrchGovernanceHooks",
    "OrchConversationHistory", "OrchAgentLifecycleManager", "OrchVirnEngineConfig", "OrchDelegateResult",
    "OrchVirnEngine", "OrchTaodResultWire", "OrchCallerEventWire", "OrchSubtask", "OrchDiagnosisCategory",
    "OrchRecoveryStrategy", "OrchDiagnosis",
    "OrchAgentCapability", "OrchSpawnPolicyConfig", "OrchDesignedAgentSpec", "OrchCapabilityMatcher",
    "OrchClarificationMessage", "OrchEscalationAction", "OrchEscalationMessage", "OrchDelegationPriority",
    "OrchDelegationMessage", "OrchDelegationResult", "OrchComposedEdgeType", "OrchComposedEdge", "OrchComposedNode", "OrchComposedPlan",
    "OrchRecompositionAction", "OrchRecompositionResult", "OrchSummarizerConfig", "OrchSummarizedContext",
    "OrchInjectionMethod", "OrchInjectionResult",
    "OrchContextInjector", "OrchBudgetPolicy", "OrchChildAllocation", "OrchEnvelopeAllocator",
    "OrchStructuredRequest", "OrchResearchResult", "OrchL3VerdictSource", "OrchL3LayerResult", "OrchL3Verdict", "OrchBudgetEvaluator",
]
NO_CONSTRUCTOR = ["OrchHeldAction", "OrchBypassRecord", "OrchRejectionRecord", "OrchCascadeEvent",
                  "OrchAgentRecord", "OrchAuditRecord", "OrchTransportPayload", "OrchConversationTurn",
                  "OrchTransportEnvelope", "OrchAccountabilityRecord", "OrchDimensionSnapshot", "OrchBudgetSnapshot",
                  "OrchBudgetEvent", "OrchVacancyEvent", "OrchDerelictionWarning", "OrchBudgetWarning",
                  "OrchOrchestrationDecision", "OrchMcpVerdict", "OrchSupervisorResult", "OrchMonitorResult",
                  "OrchReasoningRecord", "OrchDelegateResult", "OrchVirnEngine", "OrchCallerEventWire",
                  "OrchRecompositionAction", "OrchInjectionResult", "OrchL3LayerResult", "OrchL3Verdict",
                  "OrchSummarizedContext"]
UUID_RE = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def test_registered_in_order_and_exported():
    # The agent framework's OrchestrationRuntime shares the prefix, not the area.
    orch = [n for n in q.__all__ if n.startswith("Orch") and n != "OrchestrationRuntime"]
    assert orch == BUILT
    for name in BUILT:
        cls = getattr(q, name)
        assert cls.__module__ == "builtins" and cls.__name__ == name


@pytest.mark.parametrize("name", BUILT)
def test_classes_are_final_and_have_no_dict(name):
    cls = getattr(q, name)
    with pytest.raises(TypeError, match="is not an acceptable base type"):
        type("Sub", (cls,), {})
    assert "__dict__" not in dir(cls) and "__weakref__" not in dir(cls)
    for special in ("__eq__", "__lt__", "__hash__"):
        assert getattr(cls, special) is getattr(object, special)


@pytest.mark.parametrize("name", NO_CONSTRUCTOR)
def test_value_records_cannot_be_made_from_python(name):
    with pytest.raises(TypeError):
        getattr(q, name)()


def test_instances_take_no_new_attributes():
    for obj in (q.OrchAuditTrail(), q.OrchLifecycleState("running"), q.OrchSpawnPolicyConfig()):
        with pytest.raises(AttributeError):
            obj.extra = 1


def test_docstrings_and_text_signatures():
    assert q.OrchAgentLifecycleManager.__text_signature__ == "()"
    assert q.OrchAgentLifecycleManager.__doc__ == (
        "Manages agent lifecycle: spawning, state transitions, cascade termination.")
    assert q.OrchLifecycleState.__text_signature__ == "(variant, detail=None)"
    assert q.OrchSpawnPolicyConfig.__text_signature__ == (
        "(complexity_threshold=0.5, tool_count_threshold=3, min_budget_pct=0.10)")
    assert q.OrchAuditTrail.record.__text_signature__ == (
        '($self, event_type, action, context_json="{}", agent_id=None)')
    assert q.OrchAgentLifecycleManager.spawn_for_node.__text_signature__ == (
        "($self, node_id, spec_id, parent_id=None)")
    assert q.OrchAgentLifecycleManager.spawn_for_node.__doc__ == "Spawn an agent for a plan node. Returns agent UUID."
    assert q.OrchCascadeManager.__text_signature__ == "(lifecycle)"
    assert q.OrchAuditRecord.__doc__ == "An immutable audit record."
    assert q.OrchBypassManager.pending_count.__doc__ is None


# (class, accepted text, its printed form, refused text, noun)
ENUMS = [
    (q.OrchLifecycleState, "running", "OrchLifecycleState('running')", "Running", "lifecycle state"),
    (q.OrchLifecycleState, "terminated", "OrchLifecycleState('terminated')", "paused", "lifecycle state"),
    (q.OrchAuditEventType, "plan_created", "OrchAuditEventType('plan_created')", "Plan_Created",
     "audit event type"),
    (q.OrchAuditEventType, "budget_warning", "OrchAuditEventType('budget_warning')", "plan created",
     "audit event type"),
    (q.OrchCascadeTrigger, "manual_override", "OrchCascadeTrigger('manual_override')", "Manual_override",
     "cascade trigger"),
    (q.OrchCascadeTrigger, "trust_revocation", "OrchCascadeTrigger('trust_revocation')", " trust_revocation",
     "cascade trigger"),
    (q.OrchClearanceLevel, "TOPSECRET", "OrchClearanceLevel('TopSecret')", "top-secret", "clearance level"),
    (q.OrchClearanceLevel, "Top_Secret", "OrchClearanceLevel('TopSecret')", "", "clearance level"),
]


@pytest.mark.parametrize("cls, good, shown, bad, noun", ENUMS)
def test_enumeration_spelling(cls, good, shown, bad, noun):
    assert repr(cls(good)) == shown
    with pytest.raises(ValueError) as e:
        cls(bad)
    assert str(e.value) == f"unknown {noun}: '{bad}'"


def test_enumerations_compare_by_identity():
    a, b = q.OrchLifecycleState("running"), q.OrchLifecycleState("running")
    assert a != b and a == a


def test_a_plain_string_for_a_class_argument_names_the_parameter():
    m = q.OrchAgentLifecycleManager()
    a = m.spawn_for_node("n", "s")
    with pytest.raises(TypeError) as e:
        m.transition(a, "running")
    assert str(e.value) == "'str' object is not an instance of 'OrchLifecycleState'"
    assert e.value.__notes__ == ["while processing 'state'"]


def test_argument_shape_errors_use_the_standard_texts():
    m = q.OrchAgentLifecycleManager()
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'spec_id'"):
        m.spawn_for_node("n")
    with pytest.raises(TypeError, match=r"got an unexpected keyword argument 'bogus'"):
        m.spawn_for_node("n", "s", bogus=1)
    with pytest.raises(TypeError, match=r"takes 0 positional arguments but 1 was given"):
        q.OrchAuditTrail(1)
    with pytest.raises(TypeError) as e:
        m.spawn_for_node(1, "s")
    assert e.value.__notes__ == ["while processing 'node_id'"]


def test_uuid_forms_in_and_the_hyphenated_form_out():
    m = q.OrchAgentLifecycleManager()
    a = m.spawn_for_node("n", "s")
    assert UUID_RE.match(a)
    u = uuid.UUID(a)
    for form in (u.hex, u.hex.upper(), "{" + a + "}", "urn:uuid:" + a, a.upper()):
        assert m.get_record(form).agent_id == a


# (text, the parser's description after "invalid UUID: ")
BAD_UUIDS = [
    ("", "invalid length: found 0"),
    ("zz", "invalid character: found `z` at 1"),
    ("12345678-1234-1234-1234", "invalid group count: expected 5, found 4"),
    ("12345678-123-1234-1234-123456789abc", "invalid group length in group 2: expected 4, found 3"),
]


@pytest.mark.parametrize("text, fault", BAD_UUIDS)
def test_uuid_refusals(text, fault):
    with pytest.raises(ValueError) as e:
        q.OrchAgentLifecycleManager().get_record(text)
    assert str(e.value) == "invalid UUID: " + fault


def test_a_manager_freed_before_its_cascade_manager_leaves_the_component_working():
    lifecycle = q.OrchAgentLifecycleManager()
    a = lifecycle.spawn_for_node("n", "s")
    cascades = q.OrchCascadeManager(lifecycle)
    del lifecycle
    assert cascades.trigger_cascade(a, q.OrchCascadeTrigger("manual_override"), "r").affected_agents == [a]
