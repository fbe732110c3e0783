"""How the decomposition, recomposition, message and context classes present
themselves: text signatures and docstrings, properties that hand out new
objects on every read, and instances that take no assignment."""
import pytest

from quorvel import _quorvel as q

A = q.OrchRecompositionAction
DECISION_DOC = (
    "The five categories of LLM-driven orchestration decisions.\n\n"
    "Create via static factory methods:\n\n"
    "```python\n"
    "dec = OrchestrationDecision.decomposition(3)\n"
    'dec = OrchestrationDecision.design("parse CSV", True)\n'
    'dec = OrchestrationDecision.recomposition("Replace", 2)\n'
    'dec = OrchestrationDecision.context_injection("Semantic", 4)\n'
    'dec = OrchestrationDecision.escalation("Retry")\n'
    "```"
)

# (callable, __text_signature__, __doc__)
SIGNED = [
    (q.OrchSubtask, "(description, capabilities, complexity, dependencies=None, required_context_keys=None)",
     "A validated subtask from task decomposition.\n\nRepresents a single unit of work with capabilities, "
     "complexity, and\ndependency information."),
    (q.OrchDesignedAgentSpec,
     "(name, description, capabilities, tool_ids=None, system_prompt=None, is_novel=False)",
     "A designed agent specification."),
    (q.OrchAgentCapability, "(name, description, capabilities)", "An agent capability entry for registry matching."),
    (q.OrchCapabilityMatcher, "(capabilities)",
     "Capability matching: runs ``decide_spawn`` deterministic logic.\n\n"
     "A module-level function exposed as a method of a class."),
    (q.OrchOrchestrationDecision, None, DECISION_DOC),
    (q.OrchResearchResult, "(sources, findings, synthesis)", "Structured output from a research agent."),
    (q.OrchResearchResult.to_json, "($self)", None),
    (q.OrchStructuredRequest, "(user_message, response_schema_json, system_prompt=None, max_retries=2, model=None)",
     "Configuration for a structured LLM request."),
    (A, None, "A typed recomposition action. Serialize/deserialize via JSON."),
    (A.retry_node, "(node_id)", "Create a retry_node action."),
    (A.skip_node, "(node_id, reason)", "Create a skip_node action."),
    (A.remove_node, "(node_id)", "Create a remove_node action."),
    (A.abort_plan, "(reason)", "Create an abort_plan action."),
    (A.replace_node, "(old_node_id, new_description, new_capabilities)", "Create a replace_node action."),
    (A.add_node, "(description, capabilities, depends_on)", "Create an add_node action."),
    (A.to_json, "($self)", None),
    (A.from_json, "(json)", None),
    (q.OrchRecompositionResult, "(strategy, description, actions)",
     "Recomposition result with strategy and typed actions."),
    (q.OrchDelegationPriority, '(name="normal")',
     'Priority level for delegation.\n\nValues: ``"low"``, ``"normal"``, ``"high"``, ``"critical"``.'),
    (q.OrchEscalationSeverity, "(variant)", "Severity levels for escalation: Low, Medium, High, Critical."),
    (q.OrchEscalationAction, "(name)",
     'Escalation action enum.\n\nValues: ``"retry"``, ``"recompose"``, ``"escalate_further"``, ``"abandon"``.'),
    (q.OrchDelegationMessage, '(task_description, context_keys, priority="normal", deadline=None)',
     "A delegation message from parent to child."),
    (q.OrchEscalationMessage, "(severity, problem, attempted_mitigations, recommended_action, detail=None)",
     "An escalation message from child to parent."),
    (q.OrchClarificationMessage, "(content, blocking=False, is_response=False, options=None)",
     "A clarification question/answer between agents."),
    (q.OrchDelegationResult, "(success, result_json, context_updates_json=None, error=None)",
     "A delegation result from child to parent."),
    (q.OrchInjectionMethod, "(name)",
     'Injection method enum.\n\nValues: ``"deterministic"``, ``"semantic"``, ``"fallback"``.'),
    (q.OrchInjectionResult, None, "Result of context injection."),
    (q.OrchContextInjector, "()", "Context injection functions (deterministic, semantic, fallback)."),
    (q.OrchContextInjector.inject_deterministic, "(parent_visible_keys, required_keys)",
     "Deterministic injection: select only required keys."),
    (q.OrchContextInjector.inject_semantic, "(parent_visible_keys, relevance_scores, threshold)",
     "Semantic injection: filter by relevance scores."),
    (q.OrchContextInjector.inject_fallback, "(parent_visible_keys)", "Fallback injection: include all keys."),
    (q.OrchSummarizerConfig, "(max_total_chars=10000, max_value_chars=2000)",
     "Configuration for context summarization."),
    (q.OrchSummarizedContext, None, "Result of context summarization."),
]
for _cls in (q.OrchDelegationMessage, q.OrchEscalationMessage, q.OrchClarificationMessage):
    SIGNED += [(_cls.to_json, "($self)", None), (_cls.from_json, "(json)", None)]
for _name, _sig in [("decomposition", "(subtask_count)"), ("design", "(subtask_description, is_novel)"),
                    ("recomposition", "(strategy, action_count)"),
                    ("context_injection", "(method, selected_key_count)"), ("escalation", "(action)")]:
    _f = getattr(q.OrchOrchestrationDecision, _name)
    SIGNED.append((_f, _sig, _f.__doc__))


@pytest.mark.parametrize("obj, signature, doc", SIGNED, ids=lambda v: getattr(v, "__qualname__", None))
def test_text_signatures_and_docstrings(obj, signature, doc):
    assert obj.__text_signature__ == signature
    assert obj.__doc__ == doc


def test_matcher_method_docstrings_say_what_they_return():
    find = q.OrchCapabilityMatcher.find_exact_match
    assert find.__text_signature__ == "($self, capability)"
    assert find.__doc__.startswith("Find an exact capability match.\n\n")
    for key in ('"match_type"', '"agent_name"', '"capabilities"', '"confidence"', "None"):
        assert key in find.__doc__
    decide = q.OrchCapabilityMatcher.decide_spawn
    assert decide.__text_signature__ == "($self, subtask, budget_remaining_pct, has_capability_match, config)"
    assert decide.__doc__.startswith("Deterministic spawn decision.\n\n")
    assert '"spawn"' in decide.__doc__ and '"inline"' in decide.__doc__


def test_action_members_come_in_the_order_of_their_table():
    names = [n for n in vars(A) if not n.startswith("__")]
    assert names[:8] == ["retry_node", "skip_node", "remove_node", "abort_plan", "replace_node", "add_node",
                         "to_json", "from_json"]
    assert A.action_type.__doc__ == "The action type name."
    assert q.OrchRecompositionResult.to_json.__text_signature__ == "($self)"
    assert q.OrchRecompositionResult.from_json.__text_signature__ == "(json)"
    for prop in ("strategy", "description", "actions"):
        assert getattr(q.OrchRecompositionResult, prop).__doc__ is None


def test_decision_str_is_its_display_text():
    d = q.OrchOrchestrationDecision.decomposition(3)
    assert str(d) == "Decomposition: split objective into 3 subtasks"
    assert repr(d) == "OrchOrchestrationDecision('Decomposition: split objective into 3 subtasks')"
    with pytest.raises(TypeError):
        q.OrchOrchestrationDecision()


def samples():
    """One instance of each class, and the properties that must give new objects."""
    res = q.OrchRecompositionResult("abort", "d", [A.abort_plan("x")] * 2)
    return [
        (q.OrchSubtask("d", ["c"], 0.5, [1], ["k"]), ["capabilities", "dependencies", "required_context_keys"]),
        (q.OrchDesignedAgentSpec("n", "d", ["c"], ["t"]), ["capabilities", "tool_ids"]),
        (q.OrchAgentCapability("n", "d", ["c"]), ["capabilities"]),
        (q.OrchResearchResult(["s"], ["f"], "y"), ["sources", "findings"]),
        (q.OrchStructuredRequest("hi", "{}"), []),
        (res, ["strategy", "actions"]),
        (q.OrchDelegationMessage("t", ["k"]), ["context_keys", "priority"]),
        (q.OrchEscalationMessage("low", "p", ["m"], "retry"), ["severity", "attempted_mitigations",
                                                              "recommended_action"]),
        (q.OrchClarificationMessage("c", options=["a"]), ["options"]),
        (q.OrchDelegationResult(True, "{}"), []),
        (q.OrchContextInjector.inject_fallback(["a"]), ["selected_keys", "excluded_keys", "method"]),
        (q.OrchSummarizerConfig(), []),
        (q._orch_summarized_context(["p"], ["s"], ["d"], "{}"), ["preserved_keys", "summarized_keys",
                                                                 "dropped_keys"]),
        (q.OrchDelegationPriority(), []),
        (q.OrchInjectionMethod("semantic"), []),
    ]


@pytest.mark.parametrize("index", range(len(samples())))
def test_properties_are_fresh_and_read_only(index):
    obj, fresh = samples()[index]
    for name in fresh:
        first, second = getattr(obj, name), getattr(obj, name)
        assert first is not second
        if isinstance(first, list):
            # Lists of objects compare by what they show: the objects compare by identity.
            assert list(map(repr, first)) == list(map(repr, second))
            assert all(a is not b for a, b in zip(first, second) if not isinstance(a, (str, int)))
            first.append("changed")
            assert list(map(repr, getattr(obj, name))) == list(map(repr, second))
    for name in [n for n, v in vars(type(obj)).items() if type(v).__name__ == "getset_descriptor"]:
        with pytest.raises(AttributeError):
            setattr(obj, name, getattr(obj, name))
    with pytest.raises(AttributeError):
        obj.anything_else = 1


def test_result_actions_are_independent_copies():
    r = q.OrchRecompositionResult("abort", "d", [A.abort_plan("x")] * 2)
    assert r.actions[0] is not r.actions[0]
    assert [a.to_json() for a in r.actions] == ['{"type":"abort_plan","reason":"x"}'] * 2
