// LLMNode's back-off arithmetic and construction, and the registration of
// the whole library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include "core/node/node_registry.hpp"
#include "enterprise/abac/abac_node.hpp"
#include "nodes/ai/llm_node.hpp"
#include "nodes/register_all.hpp"
#include "nodes/support/library_factory.hpp"

namespace {

using quorvel::core::NodeError;
using quorvel::core::NodeRegistry;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using namespace quorvel::nodes;
using namespace quorvel::nodes::ai;

// Pins down the LLM retry delays, the checks made when an LLM node is built from its
// configuration, and the set of node types the library registers. Factories turn a configuration
// map into a node or an error, and a registry finds types by name, so the tests read metadata and
// build nodes through both. The last part uses a small counting node to show that nodes from one
// factory work on one store while a second factory has its own.
TEST(LlmBackoff, DoublesFromTheBaseCapsThenScales) {
  // The base doubles with each attempt and is then scaled by 0.9 on odd attempts and 1.1 on even
  // ones: 1000 * 0.9 = 900, 2000 * 1.1 = 2200, 4000 * 0.9 = 3600, 8000 * 1.1 = 8800.
  EXPECT_EQ(llm_backoff_ms(1000, 1), 900u);
  EXPECT_EQ(llm_backoff_ms(1000, 2), 2200u);
  EXPECT_EQ(llm_backoff_ms(1000, 3), 3600u);
  EXPECT_EQ(llm_backoff_ms(1000, 4), 8800u);
  // The cap comes before the factor.
  EXPECT_EQ(llm_backoff_ms(1000, 7), 54000u);
  // The doubled value 128000 is cut to 60000 and then multiplied by 1.1, so the longest wait is
  // 66000, above the cap itself.
  EXPECT_EQ(llm_backoff_ms(1000, 8), 66000u);
  // A zero base still waits 1 ms, the lower bound of the result.
  EXPECT_EQ(llm_backoff_ms(0, 1), 1u);
  EXPECT_EQ(llm_backoff_ms(0, 2), 1u);
  EXPECT_EQ(llm_backoff_ms(1, 1), 1u);  // 0.9 truncates to 0, raised to 1
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  for (std::uint32_t attempt : {1u, 3u, 63u, 65u, 999u}) EXPECT_EQ(llm_backoff_ms(huge, attempt), 54000u) << attempt;
  for (std::uint32_t attempt : {2u, 64u, 66u, 1000u}) EXPECT_EQ(llm_backoff_ms(huge, attempt), 66000u) << attempt;
  // Past the 64th doubling the power itself saturates, so even a base of 1 waits the cap.
  EXPECT_EQ(llm_backoff_ms(1, 65), 54000u);
  // Attempt 64 means 2 to the power 63, which still fits in 64 bits; attempt 65 above is the first
  // whose power does not.
  EXPECT_EQ(llm_backoff_ms(1, 64), 66000u);
}

quorvel::core::NodeResult make_llm(ValueMap config) { return make_llm_node_factory()->create(std::move(config)); }

TEST(LlmNodeConstruction, CountsAreCheckedAfterTheLow32BitReading) {
  const std::int64_t two32 = std::int64_t{1} << 32;
  // max_retries is cut to its low 32 bits before the limit of 1000 is applied: 2^32 + 5 reads as 5
  // and is accepted, 2^32 + 1001 reads as 1001 and is refused, with the message quoting the number
  // as given. Negative numbers are refused ahead of that cut. Retry and timeout values of another
  // kind do not fail the build, but a wrong kind for ungoverned does, and its check comes before
  // the one for max_retries.
  const struct {
    ValueMap config;
    const char* error;  // nullptr: built
  } cases[] = {
      {ValueMap{}, nullptr},
      {ValueMap{{"max_retries", Value(0)}}, nullptr},
      {ValueMap{{"max_retries", Value(1000)}}, nullptr},
      {ValueMap{{"max_retries", Value("many")}, {"timeout_ms", Value(1.5)}, {"retry_backoff_ms", Value(true)}},
       nullptr},
      {ValueMap{{"max_retries", Value(two32 + 5)}}, nullptr},
      {ValueMap{{"timeout_ms", Value(0)}}, nullptr},
      {ValueMap{{"max_retries", Value(-1)}}, "invalid input 'max_retries': expected non-negative integer, got -1"},
      {ValueMap{{"max_retries", Value(1001)}}, "invalid input 'max_retries': expected at most 1000, got 1001"},
      {ValueMap{{"max_retries", Value(two32 + 1001)}},
       "invalid input 'max_retries': expected at most 1000, got 4294968297"},
      {ValueMap{{"max_retries", Value(two32 - 1)}},
       "invalid input 'max_retries': expected at most 1000, got 4294967295"},
      {ValueMap{{"timeout_ms", Value(-5)}}, "invalid input 'timeout_ms': expected non-negative integer, got -5"},
      {ValueMap{{"ungoverned", Value("true")}, {"max_retries", Value(-1)}},
       "invalid input 'ungoverned': expected a boolean: `true` opts this node's direct model egress out of the "
       "governance_required posture; `false` (or omitting the key) keeps it gated, got string"},
  };
  for (const auto& c : cases) {
    auto made = make_llm(c.config);
    if (c.error == nullptr) {
      // The streamed text is evaluated when the check fails, so error() is not called on a node
      // that was built.
      EXPECT_TRUE(made.ok()) << made.error().to_string();
    } else {
      ASSERT_FALSE(made.ok()) << c.error;
      EXPECT_EQ(made.error().kind(), NodeError::Kind::InvalidInput);
      EXPECT_EQ(made.error().to_string(), c.error);
    }
  }
}

TEST(LlmNodeConstruction, RecordAndInstanceParameterLists) {
  auto factory = make_llm_node_factory();
  const auto& meta = factory->metadata();
  EXPECT_EQ(meta.type_name, "LLMNode");
  EXPECT_EQ(meta.category, "ai");
  EXPECT_EQ(meta.tags, (std::vector<std::string>{"ai", "llm", "chat", "completion", "openai", "anthropic", "gemini"}));
  std::vector<std::string> names;
  for (const auto& p : meta.inputs) {
    names.emplace_back(p.name.view());
    EXPECT_FALSE(p.required);
    // In the factory's record ungoverned is the one input with a description, while the list of a
    // built node, checked below, describes each input.
    EXPECT_EQ(p.description.has_value(), p.name.view() == "ungoverned") << p.name.view();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"prompt", "messages", "model", "system_prompt", "tools", "temperature",
                                             "max_tokens", "ungoverned"}));
  auto node = factory->create({});
  ASSERT_TRUE(node.ok());
  EXPECT_EQ((*node)->type_name(), meta.type_name);
  EXPECT_EQ((*node)->output_params().size(), 7u);
  for (const auto& p : (*node)->input_params()) EXPECT_TRUE(p.description.has_value()) << p.name.view();
  EXPECT_TRUE((*node)->suspends());
}

// Kept apart from register_all so that the comparison has an independent source. A new library
// type needs its name here and the counts of 119 and 120 in the tests below raised; the order is
// free because the comparison sorts a copy.
const std::vector<std::string> kLibraryTypes = {
    "HTTPRequestNode", "GraphQLNode", "WebSocketNode", "WebhookNode", "HTTPBatchNode", "RateLimitedAPINode",
    "WebScrapingNode", "KafkaProducerNode", "KafkaConsumerNode", "KafkaStreamNode", "FileReaderNode",
    "FileWriterNode", "CSVProcessorNode", "DirectoryReaderNode", "XMLParserNode", "ExcelReaderNode", "PDFReaderNode",
    "LLMNode", "EmbeddingNode", "ClassificationNode", "SentimentNode", "SummarizationNode", "VisionNode", "AudioNode",
    "ImageGenerationNode", "TextToSpeechNode", "DatabaseConnectionNode", "SQLQueryNode", "SQLTransactionNode",
    "UserManagementNode", "SecurityEventNode", "DiscordAlertNode", "SlackAlertNode", "TeamsAlertNode",
    "EmailAlertNode", "PagerDutyAlertNode", "JWTAuthNode", "OAuth2Node", "APIKeyAuthNode", "MFANode", "SSONode",
    "SessionManagerNode", "TokenGenerationNode", "CredentialValidatorNode", "AuthFlowNode",
    "DirectoryIntegrationNode", "HealthCheckNode", "MetricsCollectorNode", "LogProcessorNode",
    "PerformanceBenchmarkNode", "TransactionMonitorNode", "DeadlockDetectorNode", "RaceConditionDetectorNode",
    "PerformanceAnomalyNode", "ConnectionDashboardNode", "AlertNode", "TransactionContextNode", "SagaStepNode",
    "SagaCoordinatorNode", "TwoPhaseCommitCoordinatorNode", "DistributedTransactionManagerNode", "EncryptionNode",
    "HashingNode", "CertificateNode", "InputSanitizationNode", "OutputEncodingNode", "SecretRotationNode",
    "SignatureVerificationNode", "DataMaskingNode", "ComplianceCheckNode", "ThreatDetectionNode",
    "BehaviorAnalysisNode", "KubernetesNode", "DockerNode", "CloudNode", "PlatformNode", "ResourceAnalyzerNode",
    "ResourceOptimizerNode", "ResourceScalerNode", "EdgeStateMachineNode", "EdgeDataNode", "EdgeCoordinationNode",
    "EdgeWarmingNode", "EdgeMonitoringNode", "EdgeMigrationNode", "BatchProcessorNode", "DataLineageNode",
    "EnterpriseAuditLoggerNode", "TenantAssignmentNode", "MCPServiceDiscoveryNode", "EnterpriseMCPExecutorNode",
    "DataRetentionPolicyNode", "GDPRComplianceNode", "EmbeddedPythonNode", "EmbeddedJSNode", "SubprocessNode",
    "CodeValidationNode", "CacheGetNode", "CacheSetNode", "CacheInvalidateNode", "TextSplitterNode",
    "EmbeddingStoreNode", "VectorSearchNode", "DocumentLoaderNode", "ContextAssemblerNode", "RerankNode",
    "RAGPipelineNode", "RedisCommandNode", "RedisPubSubNode", "RedisStreamNode", "StreamProducerNode",
    "StreamConsumerNode", "StreamTransformNode", "FilterNode", "VectorUpsertNode", "VectorQueryNode",
    "VectorDeleteNode", "GraphDatabaseNode", "DocumentStoreNode"};

TEST(RegisterAll, EveryLibraryNameOnceWithTheLibraryConventions) {
  // A name missing from both this list and the registry would pass the comparison below, so the
  // size is fixed as well.
  ASSERT_EQ(kLibraryTypes.size(), 119u);
  NodeRegistry registry;
  register_all(registry);
  std::vector<std::string> types = registry.list_types();
  std::sort(types.begin(), types.end());
  std::vector<std::string> expected = kLibraryTypes;
  std::sort(expected.begin(), expected.end());
  // Comparing sorted vectors instead of sets also shows a name that is listed twice.
  EXPECT_EQ(types, expected);
  for (const std::string& type : kLibraryTypes) {
    const auto* meta = registry.get_metadata(type);
    EXPECT_EQ(meta->version, "0.1.0") << type;
    EXPECT_EQ(meta->author, "Quorvel Authors") << type;
    EXPECT_FALSE(meta->category.empty()) << type;
  }
  const auto* token = registry.get_metadata("TokenGenerationNode");
  EXPECT_EQ(token->category, "auth");
  EXPECT_EQ(token->description, "Secure random token generation with multiple formats");
  EXPECT_EQ(registry.get_metadata("FilterNode")->category, "transform");
  EXPECT_EQ(registry.get_metadata("UserManagementNode")->category, "admin");
  EXPECT_EQ(registry.get_metadata("RAGPipelineNode")->category, "rag");
  // The permission evaluator, registered after the library, is built too.
  quorvel::enterprise::register_abac_node(registry);
  auto made = registry.create("ABACPermissionEvaluatorNode", {});
  ASSERT_TRUE(made.ok()) << made.error().to_string();
  EXPECT_EQ((*made)->type_name(), "ABACPermissionEvaluatorNode");
  EXPECT_TRUE(registry.create("KubernetesNode", {}).ok());
}

TEST(RegisterAll, AnEarlierRegistrationOfALibraryNameStays) {
  NodeRegistry registry;
  register_placeholder(registry, "LLMNode", "mine");
  register_all(registry);
  // The placeholder takes the place of the library's LLMNode, so the size is 119 and not 120; the
  // evaluator is no library name and adds one.
  EXPECT_EQ(registry.size(), 119u);
  EXPECT_EQ(registry.get_metadata("LLMNode")->category, "mine");
  quorvel::enterprise::register_abac_node(registry);
  EXPECT_EQ(registry.size(), 120u);
  EXPECT_EQ(registry.get_metadata("ABACPermissionEvaluatorNode")->category, "admin");
}

// A store shared by the nodes of one factory, never across factories.
struct CounterStore {
  int value = 0;
};

// Its one changing state is the store behind the handle, so what two nodes see depends on which
// store their factory passed. The test reads store_ directly, which needs it to be public.
class CounterNode final : public quorvel::core::SyncNode {
 public:
  explicit CounterNode(StoreHandle<CounterStore> store) : store_(std::move(store)) {}
  std::string_view type_name() const override { return "CounterNode"; }
  const std::vector<quorvel::core::ParamDef>& input_params() const override { return none_; }
  const std::vector<quorvel::core::ParamDef>& output_params() const override { return none_; }
  quorvel::Result<ValueMap, NodeError> execute_now(ValueMap, const quorvel::core::ExecutionContext&) const override {
    // The method is const, yet it may count up: constness covers the handle and not the store it
    // refers to.
    return ValueMap{{"value", Value(++store_->value)}};
  }
  StoreHandle<CounterStore> store_;

 private:
  std::vector<quorvel::core::ParamDef> none_;
};

TEST(StoreFactory, NodesOfOneFactoryShareItsStore) {
  // Each call of make allocates a new CounterStore and gives it to a new factory; the creating
  // lambda then receives a handle to that same store for each node.
  auto make = [] {
    return make_store_factory<CounterStore>(
        library_metadata("CounterNode", "test", "", {}, {}, {}), std::make_shared<CounterStore>(),
        [](ValueMap, StoreHandle<CounterStore> store) -> quorvel::core::NodeResult {
          return std::shared_ptr<const quorvel::core::Node>(std::make_shared<CounterNode>(std::move(store)));
        });
  };
  auto first = make();
  auto second = make();
  auto a = std::dynamic_pointer_cast<const CounterNode>(*first->create({}));
  auto b = std::dynamic_pointer_cast<const CounterNode>(*first->create({}));
  auto c = std::dynamic_pointer_cast<const CounterNode>(*second->create({}));
  // Written through node a and seen through b from the same factory; c comes from the second
  // factory and still has the initial 0.
  a->store_->value = 7;
  EXPECT_EQ(b->store_->value, 7);
  EXPECT_EQ(c->store_->value, 0);
  // None of the arguments above names a version, so library_metadata supplied it.
  EXPECT_EQ(first->metadata().version, "0.1.0");
}

}  // namespace
