"""Where the agent framework's names stand in the module: one flat module,
its own classes first, the other areas' classes after them, the LLM
exception family last."""
import pytest

from quorvel import _quorvel as q

FAMILY = ["LlmError", "LlmApiError", "LlmAuthError", "LlmProviderError", "LlmTimeoutError"]


def test_order_in_all():
    names = list(q.__all__)
    at = {n: i for i, n in enumerate(names)}
    assert at["AgentConfig"] + 1 == at["LlmClient"]
    assert at["LlmClient"] < at["ToolCallRequest"] < at["ToolCallResult"] < at["ToolCallRecord"] < at["LlmDeployment"]
    tail = names[at["LlmError"]:at["LlmError"] + 6]
    assert tail == FAMILY + ["BudgetWindowExceeded"]
    assert at["LlmDeployment"] < at["LlmError"]


def test_family_shape():
    for name in FAMILY + ["BudgetWindowExceeded"]:
        cls = getattr(q, name)
        assert cls.__module__ == "_quorvel" and cls.__name__ == name
    assert q.LlmError.__bases__ == (Exception,)
    assert not issubclass(q.LlmError, RuntimeError)
    for name in FAMILY[1:]:
        assert getattr(q, name).__bases__ == (q.LlmError,)
    assert q.LlmError.__doc__.startswith("Root exception for all LLM client errors.")
    assert "`except LlmError`" in q.LlmError.__doc__
    assert "LlmClientError::RetriesExhausted" in q.LlmTimeoutError.__doc__


@pytest.mark.parametrize("name", ["ToolCallRecord", "LlmDeployment"])
def test_classes_only_the_module_makes(name):
    with pytest.raises(TypeError):
        getattr(q, name)()


def test_tool_areas_in_their_places():
    at = {n: i for i, n in enumerate(q.__all__)}
    assert at["LlmClient"] < at["ToolParam"] < at["ToolDef"] < at["ToolRegistry"] < at["OutputSchema"]
    assert at["ResponseFormat"] + 1 == at["AzureOpenAiConfig"] and at["AzureOpenAiConfig"] + 1 == at["ResponseSchema"]
    assert at["ResponseSchema"] < at["ToolSearchResult"] < at["ToolHydratorConfig"] < at["ToolHydrator"] < \
        at["MessageRole"]
    assert at["Decision"] < at["ToolOutputConfig"] < at["PathSandbox"] < at["ToolExecutor"] < at["LlmDeployment"]


TRUST_ROW = ["TrustLevel", "TrustPosture", "OvexPosture", "VerificationConfig", "VerificationResult",
             "ResourceUsageSnapshot", "HumanCompetency", "CompetencyRequirement", "ComplianceStatus",
             "ComplianceReport", "MultiSigPolicy", "MultiSigBundle", "MultiSigResult", "TamrixShadowEnforcer",
             "TamrixShadowRecord", "TamrixShadowReport", "CircuitBreakerConfig", "CircuitBreakerRegistry",
             "Capability", "PostureSystem"]


def test_the_trust_row_whole_and_in_order():
    names = list(q.__all__)
    at = names.index("TrustLevel")
    assert names[at:at + len(TRUST_ROW)] == TRUST_ROW
    for name in TRUST_ROW:
        cls = getattr(q, name)
        assert cls.__name__ == name and cls.__module__ == "builtins"
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


@pytest.mark.parametrize("row, after", [
    (["CostTracker", "BudgetTracker"], "Agent"),
    (["UnifiedBudgetTracker", "UnifiedCostRecord", "UnifiedBudgetSnapshot", "OrchestrationRuntime"], "BudgetClock"),
    (["SpanContext", "MetricsCollector", "TracingManager", "LogAggregator", "ObservabilityManager"], "ToolHydrator"),
    (["ModelPricing", "CostConfig", "CostConfigBuilt", "CostRecord", "CostSnapshot"], "Decision"),
])
def test_cost_and_observability_rows_in_place(row, after):
    names = list(q.__all__)
    at = names.index(after) + 1
    assert names[at:at + len(row)] == row
    for name in row:
        assert getattr(q, name).__module__ == "builtins"
