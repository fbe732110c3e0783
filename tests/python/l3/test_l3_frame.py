"""What the layer-3 classes share: registration order, the class frame
(no constructor, text signatures, docstrings) and the borrow rules."""
import uuid

import pytest

from quorvel import _quorvel as q

# the layer-3 names registered so far, in the layer-3 order
L3_ORDER = ["PlanGradient", "DimensionGradient", "CostEntry", "BudgetRemaining", "DimensionUsage", "ReclaimResult",
            "EnvelopeTracker", "AllocationRequest", "EnvelopeVerdict", "ScopeProjection", "ContextScope",
            "MergeResult", "Priority", "EscalationSeverity", "ResourceSnapshot", "MessageEnvelope", "AgentSpec",
            "AgentInstance", "Plan", "PlanNode", "PlanEdge", "PlanNodeOutput", "GradientClassification", "PlanEvent",
            "SuspensionReason", "SuspensionRecord", "AgentState", "PlanState"]


def test_registered_names_follow_the_layer3_order_in_one_run():
    present = [n for n in q.__all__ if n in L3_ORDER]
    assert present == [n for n in L3_ORDER if n in present]
    assert {"Priority", "EscalationSeverity", "ResourceSnapshot", "MessageEnvelope", "PlanNodeOutput",
            "AgentState"} <= set(present)
    first, last = q.__all__.index(present[0]), q.__all__.index(present[-1])
    assert q.__all__[first:last + 1] == present
    for name in present:
        cls = getattr(q, name)
        assert (cls.__name__, cls.__qualname__, cls.__module__) == (name, name, "builtins")


@pytest.mark.parametrize("cls", [q.AgentState, q.MessageEnvelope, q.Priority, q.EscalationSeverity])
def test_classes_without_a_constructor(cls):
    with pytest.raises(TypeError):
        cls()
    assert cls.__text_signature__ is None


def test_text_signatures_and_docstrings():
    cases = [
        (q.ResourceSnapshot, "(financial_spent=0.0, actions_executed=0, elapsed_seconds=0.0, messages_sent=0)",
         "Cumulative resource consumption snapshot."),
        (q.PlanNodeOutput, "(source_node, output_key)", "A reference to a specific output from another node."),
        (q.AgentState, None, "Agent lifecycle state."),
        (q.MessageEnvelope, None, "Transport wrapper for L3 inter-agent messages."),
        (q.Priority, None, "Message execution priority."),
        (q.EscalationSeverity, None, "Escalation severity levels."),
        (q.AgentState.pending, "()", "Creates a Pending state."),
        (q.AgentState.completed, "(result)", "Creates a Completed state with a JSON-serializable result."),
        (q.AgentState.can_transition_to, "($self, target)",
         "Validates whether a transition to the target state would be allowed."),
        (q.AgentState.to_json, "($self)", "Serializes to a JSON string."),
        (q.AgentState.from_json, "(s)", "Deserializes from a JSON string."),
        (q.MessageEnvelope.status, "(from_id, to_id, phase, progress_pct=None, resource_usage=None)",
         "Creates a Status message."),
        (q.MessageEnvelope.clarification,
         "(from_id, to_id, question, blocking=True, is_response=False, options=None)",
         "Creates a Clarification message (question or response)."),
        (q.MessageEnvelope.completion,
         "(from_id, to_id, result, success, resource_consumed=None, error_detail=None)",
         "Creates a Completion message."),
        (q.MessageEnvelope.with_ttl_secs, "($self, secs)", "Sets the TTL in seconds."),
        (q.Priority.low, "()", None),
    ]
    for obj, signature, doc in cases:
        assert obj.__text_signature__ == signature, obj
        if doc is not None:
            assert obj.__doc__.startswith(doc), obj
    assert q.MessageEnvelope.payload_type.__doc__ == \
        'The payload type label: "Delegation", "Status", "Clarification", etc.'
    assert q.Priority.value.__doc__ == "The numeric value (0-3)."
    assert "AgentState.terminated_cancelled()" in q.AgentState.__doc__


def test_classes_are_final():
    for cls in (q.AgentState, q.MessageEnvelope, q.PlanNodeOutput, q.ResourceSnapshot):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


def test_borrow_conflicts_when_python_reenters_an_envelope():
    env = q.MessageEnvelope.status(str(uuid.uuid4()), str(uuid.uuid4()), "p")

    class ReadsBack:
        def __float__(self):
            env.to_json()
            return 1.0

    class WritesBack:
        def __float__(self):
            env.with_ttl_secs(5)
            return 1.0

    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        env.with_ttl_secs(ReadsBack())
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        env.with_ttl_secs(WritesBack())
    assert "ttl" not in env.to_json()  # neither call changed it
    env.with_ttl_secs(1)  # every borrow was given back
    assert '"ttl":{"secs":1,"nanos":0}' in env.to_json()


def test_json_values_come_back_to_python_by_the_reverse_rules():
    # a layer-3 getter that hands a JSON value back: the suspension record's context
    reason = q.SuspensionReason.budget_exceeded("cost", 1.0, "n")
    text = ('{"reason":%s,"suspended_at":"2025-01-31T09:30:00Z","running_nodes":[],"ready_nodes":[],'
            '"pending_nodes":[],"resume_context":{"u":18446744073709551615,"max":9223372036854775807,'
            '"min":-9223372036854775808,"f":2.0,"b":[true,null,"s"],"a":{"y":1,"x":2}}}') % reason.to_json()
    context = q.SuspensionRecord.from_json(text).resume_context
    assert list(context) == ["a", "b", "f", "max", "min", "u"] and list(context["a"]) == ["x", "y"]
    assert context == {"u": 18446744073709551615.0, "max": 2**63 - 1, "min": -2**63, "f": 2.0,
                       "b": [True, None, "s"], "a": {"x": 2, "y": 1}}
    assert (type(context["u"]), type(context["max"]), type(context["f"])) == (float, int, float)
