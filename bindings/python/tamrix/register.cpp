// One ordered table: the fifteen classes of this area, the twenty rows of
// the other agent-framework areas (each adding its classes in its own
// order) and the six exceptions. A row without a function is a class or an
// area not built yet, kept at its place.
#include "tamrix/register.hpp"

#include "frame/exceptions.hpp"
#include "tamrix/a2a/message_bus_classes.hpp"
#include "tamrix/agent/agent_class.hpp"
#include "tamrix/agent_builder/agent_builder_classes.hpp"
#include "tamrix/agent_config/agent_config_class.hpp"
#include "tamrix/budget/budget_classes.hpp"
#include "tamrix/budget/cost_classes.hpp"
#include "tamrix/budget/cost_config_classes.hpp"
#include "tamrix/checkpoint/checkpoint_classes.hpp"
#include "tamrix/core_types/record_classes.hpp"
#include "tamrix/core_types/vocabulary_classes.hpp"
#include "tamrix/deployment/llm_deployment_class.hpp"
#include "tamrix/diagnostics/diagnostics_classes.hpp"
#include "tamrix/governed/governed_runtime_class.hpp"
#include "tamrix/dx/register.hpp"
#include "tamrix/llm_client/llm_client_class.hpp"
#include "tamrix/manifest/manifest_classes.hpp"
#include "tamrix/memory/memory_classes.hpp"
#include "tamrix/mcp_info/mcp_info_classes.hpp"
#include "tamrix/multimodal/media_input_classes.hpp"
#include "tamrix/multimodal/orchestrator_classes.hpp"
#include "tamrix/multimodal/processor_classes.hpp"
#include "tamrix/observability/observability_classes.hpp"
#include "tamrix/orchestration/register.hpp"
#include "tamrix/orchestration/orchestration_runtime_class.hpp"
#include "tamrix/output/azure_config_class.hpp"
#include "tamrix/output/output_classes.hpp"
#include "tamrix/tool_calls/tool_call_classes.hpp"
#include "tamrix/streaming/delegate_engine_class.hpp"
#include "tamrix/streaming/handler_classes.hpp"
#include "tamrix/streaming/runner_classes.hpp"
#include "tamrix/streaming/streaming_agent_class.hpp"
#include "tamrix/streaming/wire_classes.hpp"
#include "tamrix/tools/tool_classes.hpp"
#include "tamrix/tools/tool_execution_classes.hpp"
#include "tamrix/tools/tool_hydrator_classes.hpp"
#include "tamrix/trust/circuit_breaker_classes.hpp"
#include "tamrix/trust/compliance_classes.hpp"
#include "tamrix/trust/multi_sig_classes.hpp"
#include "tamrix/trust/posture_system_class.hpp"
#include "tamrix/trust/shadow_enforcer_classes.hpp"
#include "tamrix/trust/trust_vocabulary.hpp"
#include "tamrix/trust/verification_classes.hpp"

namespace quorvel::python {

namespace {

using namespace tamrix_area;
using Id = frame::ExceptionId;
using Add = bool (*)(PyObject*);

// One registration step. The label is for readers of the tables: add_rows neither looks at it nor
// passes it on, so changing it does not change the name Python sees. Classes, exceptions and whole
// areas share this one shape because each is reached through a function taking the module and
// returning whether it succeeded.
struct Row {
  const char* what;  // the class, exception or area the row adds
  Add add;           // nullptr: not built yet
};

// Makes the exception id a template argument, so that each exception gets its own function of type
// Add. A plain function pointer in a constexpr table has no room for a second argument, and this
// is how the id travels with it.
template <Id E>
bool add_exception(PyObject* module) {
  // The frame qualifier selects the two-argument function there instead of this template of the
  // same name.
  return frame::add_exception(module, E);
}

// The core-types area's classes, in their order.
constexpr Row kCoreTypes[] = {
    {"MessageRole", &frame::add_class<MessageRoleClass>},
    {"ConversationTurn", &frame::add_class<ConversationTurnClass>},
    {"FinishReason", &frame::add_class<FinishReasonClass>},
    {"TokenUsage", &frame::add_class<TokenUsageClass>},
    {"ExecutionMode", &frame::add_class<ExecutionModeClass>},
    {"MemoryConfigKind", &frame::add_class<MemoryConfigKindClass>},
    {"ToolAccess", &frame::add_class<ToolAccessClass>},
    {"AgentResult", &frame::add_class<AgentResultClass>},
    {"ToolCallRequest", &frame::add_class<ToolCallRequestClass>},
    {"ToolCallResult", &frame::add_class<ToolCallResultClass>},
    {"ToolCallRecord", &frame::add_class<ToolCallRecordClass>},
    {"LlmResponse", &frame::add_class<LlmResponseClass>},
    {"LlmProvider", &frame::add_class<LlmProviderClass>},
    {"ProviderCapability", &frame::add_class<ProviderCapabilityClass>},
    {"AgentPosture", &frame::add_class<AgentPostureClass>},
    {"AgentNextStep", &frame::add_class<AgentNextStepClass>},
    {"Observation", &frame::add_class<ObservationClass>},
    {"Decision", &frame::add_class<DecisionClass>},
};

// Turns a table into a function of type Add, which lets a table be a row of another table. The
// table is a template argument by reference, so it must have static storage, and its length stays
// part of its type for the loop below. The tables used in kRows must be declared ahead of it.
template <const auto& Rows>
bool add_rows(PyObject* module) {
  // Rows run strictly from top to bottom, and a row that stands for an area finishes all of its
  // own rows before the next one starts. The tools row, for example, adds ToolParam, ToolDef and
  // ToolRegistry before the memory row adds SessionMemory.
  for (const Row& row : Rows) {
    // A null entry is skipped and counts as success. The first failure ends the loop, and what
    // earlier rows added is not taken back here. If ToolDef failed, ToolParam would already be
    // added, ToolRegistry would not be tried, and the false result would also stop kRows before
    // its memory row. No Python error is set or cleared here, so the failing function's own error
    // state passes through.
    if (row.add != nullptr && !row.add(module)) return false;
  }
  // Also the result for a table whose entries are all null.
  return true;
}

// The structured-output area's classes, in their order.
constexpr Row kOutputArea[] = {
    {"OutputSchema", &frame::add_class<OutputSchemaClass>},
    {"RetryConfig", &frame::add_class<RetryConfigClass>},
    {"StructuredOutput", &frame::add_class<StructuredOutputClass>},
    {"ResponseFormat", &frame::add_class<ResponseFormatClass>},
    {"AzureOpenAiConfig", &frame::add_class<AzureOpenAiConfigClass>},
    {"ResponseSchema", &frame::add_class<ResponseSchemaClass>},
};

// Where an area table stands in this file does not decide when it runs; its row in kRows does.
// This one is the first area to run, straight after the fifteen single classes.
constexpr Row kToolsArea[] = {
    {"ToolParam", &frame::add_class<ToolParamClass>},
    {"ToolDef", &frame::add_class<ToolDefClass>},
    {"ToolRegistry", &frame::add_class<ToolRegistryClass>},
};

// Runs apart from the tools table above: its row in kRows comes after streaming, seven places
// later.
constexpr Row kToolHydrationArea[] = {
    {"ToolSearchResult", &frame::add_class<ToolSearchResultClass>},
    {"ToolHydratorConfig", &frame::add_class<ToolHydratorConfigClass>},
    {"ToolHydrator", &frame::add_class<ToolHydratorClass>},
};

// The last of the three tool tables to run, after the MCP-use records and before the LLM
// deployments.
constexpr Row kToolExecutionArea[] = {
    {"ToolOutputConfig", &frame::add_class<ToolOutputConfigClass>},
    {"PathSandbox", &frame::add_class<PathSandboxClass>},
    {"ToolExecutor", &frame::add_class<ToolExecutorClass>},
};

// Runs between tools and checkpoints. Adding a class here needs no change in kRows, since the loop
// takes the length from the table itself.
constexpr Row kMemoryArea[] = {
    {"SessionMemory", &frame::add_class<SessionMemoryClass>},
    {"SharedMemory", &frame::add_class<SharedMemoryClass>},
    {"PersistentMemory", &frame::add_class<PersistentMemoryClass>},
};

// Followed in kRows by the agent-to-agent row, which calls a registration function of its own
// instead of a table in this file.
constexpr Row kCheckpointArea[] = {
    {"AgentCheckpoint", &frame::add_class<AgentCheckpointClass>},
    {"InMemoryCheckpointStorage", &frame::add_class<InMemoryCheckpointStorageClass>},
    {"FileCheckpointStorage", &frame::add_class<FileCheckpointStorageClass>},
};

// The trust area's twenty classes, in their order.
constexpr Row kTrustArea[] = {
    {"TrustLevel", &frame::add_class<TrustLevelClass>},
    {"TrustPosture", &frame::add_class<TrustPostureClass>},
    {"OvexPosture", &frame::add_class<OvexPostureClass>},
    {"VerificationConfig", &frame::add_class<VerificationConfigClass>},
    {"VerificationResult", &frame::add_class<VerificationResultClass>},
    {"ResourceUsageSnapshot", &frame::add_class<ResourceUsageSnapshotClass>},
    {"HumanCompetency", &frame::add_class<HumanCompetencyClass>},
    {"CompetencyRequirement", &frame::add_class<CompetencyRequirementClass>},
    {"ComplianceStatus", &frame::add_class<ComplianceStatusClass>},
    {"ComplianceReport", &frame::add_class<ComplianceReportClass>},
    {"MultiSigPolicy", &frame::add_class<MultiSigPolicyClass>},
    {"MultiSigBundle", &frame::add_class<MultiSigBundleClass>},
    {"MultiSigResult", &frame::add_class<MultiSigResultClass>},
    {"TamrixShadowEnforcer", &frame::add_class<TamrixShadowEnforcerClass>},
    {"TamrixShadowRecord", &frame::add_class<TamrixShadowRecordClass>},
    {"TamrixShadowReport", &frame::add_class<TamrixShadowReportClass>},
    {"CircuitBreakerConfig", &frame::add_class<CircuitBreakerConfigClass>},
    {"CircuitBreakerRegistry", &frame::add_class<CircuitBreakerRegistryClass>},
    {"Capability", &frame::add_class<CapabilityClass>},
    {"PostureSystem", &frame::add_class<PostureSystemClass>},
};

// The streaming area's eleven classes, in their order.
constexpr Row kStreamingArea[] = {
    {"StreamHandler", &frame::add_class<StreamHandlerClass>},
    {"TokenCollector", &frame::add_class<TokenCollectorClass>},
    {"StreamEvent", &frame::add_class<StreamEventClass>},
    {"ChannelStreamHandler", &frame::add_class<ChannelStreamHandlerClass>},
    {"StreamingAgent", &frame::add_class<StreamingAgentClass>},
    {"TaodResultWire", &frame::add_class<TaodResultWireClass>},
    {"CallerEventWire", &frame::add_class<CallerEventWireClass>},
    {"TaodConfig", &frame::add_class<TaodConfigClass>},
    {"TaodRunner", &frame::add_class<TaodRunnerClass>},
    {"CallerEventStream", &frame::add_class<CallerEventStreamClass>},
    {"DelegateEngine", &frame::add_class<DelegateEngineClass>},
};

// The multimodal area's six classes, in their order.
constexpr Row kMultimodalArea[] = {
    {"ImageInput", &frame::add_class<ImageInputClass>},
    {"AudioInput", &frame::add_class<AudioInputClass>},
    {"MultimodalInput", &frame::add_class<MultimodalInputClass>},
    {"VisionProcessor", &frame::add_class<VisionProcessorClass>},
    {"AudioProcessor", &frame::add_class<AudioProcessorClass>},
    {"MultimodalOrchestrator", &frame::add_class<MultimodalOrchestratorClass>},
};

// The MCP-use area's four records, in their order.
constexpr Row kMcpUseArea[] = {
    {"McpServerCapabilities", &frame::add_class<McpServerCapabilitiesClass>},
    {"McpServerInfo", &frame::add_class<McpServerInfoClass>},
    {"McpToolInfo", &frame::add_class<McpToolInfoClass>},
    {"McpResourceInfo", &frame::add_class<McpResourceInfoClass>},
};

// Runs after the orchestration classes and before the core types, although the core-types table is
// the first one declared.
constexpr Row kManifestArea[] = {
    {"GovernanceSection", &frame::add_class<GovernanceSectionClass>},
    {"AgentManifest", &frame::add_class<AgentManifestClass>},
    {"AppManifest", &frame::add_class<AppManifestClass>},
};

// Holds only part of the cost classes: CostTracker and UnifiedCostRecord are single rows near the
// top of kRows and are added well before these.
constexpr Row kCostArea[] = {
    {"ModelPricing", &frame::add_class<ModelPricingClass>},
    {"CostConfig", &frame::add_class<CostConfigClass>},
    {"CostConfigBuilt", &frame::add_class<CostConfigBuiltClass>},
    {"CostRecord", &frame::add_class<CostRecordClass>},
    {"CostSnapshot", &frame::add_class<CostSnapshotClass>},
};

// Runs directly before the diagnostics table, so SpanContext and its companions are added ahead of
// TraceEvent.
constexpr Row kObservabilityArea[] = {
    {"SpanContext", &frame::add_class<SpanContextClass>},
    {"MetricsCollector", &frame::add_class<MetricsCollectorClass>},
    {"TracingManager", &frame::add_class<TracingManagerClass>},
    {"LogAggregator", &frame::add_class<LogAggregatorClass>},
    {"ObservabilityManager", &frame::add_class<ObservabilityManagerClass>},
};

// The outer braces are the array and the inner ones its single Row. It stays a table, though it
// has one entry, so that add_rows can take it like the other areas.
constexpr Row kDeploymentArea[] = {{"LlmDeployment", &frame::add_class<LlmDeploymentClass>}};

// Both classes go in before the multimodal area, whose table is declared earlier in this file.
constexpr Row kDiagnosticsArea[] = {
    {"TraceEvent", &frame::add_class<TraceEventClass>},
    {"AgentDiagnostics", &frame::add_class<AgentDiagnosticsClass>},
};

// Mixes exceptions with a class, which works because both kinds of row have the same function
// type. These two exceptions are added at this area's place, ahead of the runtime class, and not
// with the six that close kRows.
constexpr Row kGovernedRuntimeArea[] = {
    {"GovernedRuntimeError", &add_exception<Id::GovernedRuntimeError>},
    {"GovernedEgressDenied", &add_exception<Id::GovernedEgressDenied>},
    {"GovernedAgentRuntime", &frame::add_class<GovernedAgentRuntimeClass>},
};

// The top-level order of registration: 15 classes, 20 areas and 6 exceptions, 41 rows in all.
// Moving a row moves everything beneath it, so moving the trust row shifts twenty classes at once.
// Three areas, agent-to-agent, developer experience and multi-agent orchestration, name their own
// registration functions; the others go through add_rows. A new area needs its row here, because a
// table that no row mentions is never run.
constexpr Row kRows[] = {
    // This area's classes.
    {"AgentConfig", &frame::add_class<AgentConfigClass>},
    {"LlmClient", &frame::add_class<LlmClientClass>},
    {"Agent", &frame::add_class<AgentClass>},
    {"CostTracker", &frame::add_class<CostTrackerClass>},
    {"BudgetTracker", &frame::add_class<BudgetTrackerClass>},
    {"BudgetSnapshot", &frame::add_class<BudgetSnapshotClass>},
    {"BudgetWindow", &frame::add_class<BudgetWindowClass>},
    {"WindowSnapshot", &frame::add_class<WindowSnapshotClass>},
    {"BudgetClock", &frame::add_class<BudgetClockClass>},
    {"UnifiedBudgetTracker", &frame::add_class<UnifiedBudgetTrackerClass>},
    {"UnifiedCostRecord", &frame::add_class<UnifiedCostRecordClass>},
    {"UnifiedBudgetSnapshot", &frame::add_class<UnifiedBudgetSnapshotClass>},
    {"OrchestrationRuntime", &frame::add_class<OrchestrationRuntimeClass>},
    {"LlmAgentBuilder", &frame::add_class<LlmAgentBuilderClass>},
    {"BuiltAgent", &frame::add_class<BuiltAgentClass>},
    // The other agent-framework areas.
    {"tools", &add_rows<kToolsArea>},
    {"memory", &add_rows<kMemoryArea>},
    {"checkpoints", &add_rows<kCheckpointArea>},
    {"agent-to-agent", &register_a2a_protocol_classes},
    {"trust", &add_rows<kTrustArea>},
    {"structured output", &add_rows<kOutputArea>},
    {"streaming", &add_rows<kStreamingArea>},
    {"tool hydration", &add_rows<kToolHydrationArea>},
    {"observability", &add_rows<kObservabilityArea>},
    {"diagnostics", &add_rows<kDiagnosticsArea>},
    {"multimodal", &add_rows<kMultimodalArea>},
    {"developer experience", &register_dx_classes},
    {"multi-agent orchestration", &register_orchestration_classes},
    {"manifests", &add_rows<kManifestArea>},
    {"core types", &add_rows<kCoreTypes>},
    {"cost", &add_rows<kCostArea>},
    {"MCP use", &add_rows<kMcpUseArea>},
    {"tool execution", &add_rows<kToolExecutionArea>},
    {"LLM deployments", &add_rows<kDeploymentArea>},
    {"governed runtime", &add_rows<kGovernedRuntimeArea>},
    // This area's exceptions.
    {"LlmError", &add_exception<Id::LlmError>},
    {"LlmApiError", &add_exception<Id::LlmApiError>},
    {"LlmAuthError", &add_exception<Id::LlmAuthError>},
    {"LlmProviderError", &add_exception<Id::LlmProviderError>},
    {"LlmTimeoutError", &add_exception<Id::LlmTimeoutError>},
    {"BudgetWindowExceeded", &add_exception<Id::BudgetWindowExceeded>},
};

}  // namespace

// The single entry point: it walks kRows and, through it, the nested tables. False means that some
// row failed and the module may be partly filled, so the caller has to treat it as a failed setup
// and not go on with the module.
bool register_tamrix(PyObject* module) { return add_rows<kRows>(module); }

}  // namespace quorvel::python
