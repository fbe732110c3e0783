"""NodeRegistry() holds the core types, the node library and the permission
evaluator; every one of them is built (the evaluator's behaviour is in
test_abac_node.py)."""
import pytest
from quorvel import _quorvel as q

from node_support import build

CORE = [
    "NoOpNode", "LogNode", "SwitchNode", "MergeNode", "LoopNode", "ConditionalNode", "WaitNode", "ParallelNode",
    "ErrorHandlerNode", "RetryNode", "JSONTransformNode", "TextTransformNode", "DataMapperNode",
    "SchemaValidatorNode", "FormatConverterNode", "ArrayOperationsNode", "StringOperationsNode", "MathOperationsNode",
]

# The library's registration order; TokenGenerationNode comes twice (the
# identity family's, then the security family's, which is refused).
LIBRARY_STEPS = [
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
    "TokenGenerationNode", "SignatureVerificationNode", "DataMaskingNode", "ComplianceCheckNode",
    "ThreatDetectionNode", "BehaviorAnalysisNode", "KubernetesNode", "DockerNode", "CloudNode", "PlatformNode",
    "ResourceAnalyzerNode", "ResourceOptimizerNode", "ResourceScalerNode", "EdgeStateMachineNode", "EdgeDataNode",
    "EdgeCoordinationNode", "EdgeWarmingNode", "EdgeMonitoringNode", "EdgeMigrationNode",
    "BatchProcessorNode", "DataLineageNode", "EnterpriseAuditLoggerNode", "TenantAssignmentNode",
    "MCPServiceDiscoveryNode", "EnterpriseMCPExecutorNode", "DataRetentionPolicyNode", "GDPRComplianceNode",
    "EmbeddedPythonNode",
    "EmbeddedJSNode", "SubprocessNode", "CodeValidationNode", "CacheGetNode", "CacheSetNode", "CacheInvalidateNode",
    "TextSplitterNode", "EmbeddingStoreNode", "VectorSearchNode", "DocumentLoaderNode", "ContextAssemblerNode",
    "RerankNode", "RAGPipelineNode", "RedisCommandNode", "RedisPubSubNode", "RedisStreamNode", "StreamProducerNode",
    "StreamConsumerNode", "StreamTransformNode", "FilterNode", "VectorUpsertNode", "VectorQueryNode",
    "VectorDeleteNode", "GraphDatabaseNode", "DocumentStoreNode",
]


def test_registry_holds_core_library_and_evaluator():
    assert len(LIBRARY_STEPS) == 120 and len(set(LIBRARY_STEPS)) == 119
    registry = q.NodeRegistry()
    assert len(registry) == 138
    assert registry.list_types() == sorted(CORE + list(set(LIBRARY_STEPS)) + ["ABACPermissionEvaluatorNode"])
    assert repr(registry) == "NodeRegistry(types=138)"


def test_the_permission_evaluator_is_built():
    registry, workflow = build("ABACPermissionEvaluatorNode")
    assert workflow is not None
    assert registry.has_type("ABACPermissionEvaluatorNode")


def test_no_library_type_is_a_placeholder():
    # A type may refuse an empty configuration for its own reasons, never
    # because it is not built.
    registry = q.NodeRegistry()
    for type_name in sorted(set(LIBRARY_STEPS)):
        try:
            build(type_name, registry=registry)
        except RuntimeError as e:
            assert "not built yet" not in str(e.__cause__), type_name


def test_llm_node_builds_from_a_fresh_registry_each_time():
    # Registries share nothing: each builds its own factories.
    first, second = q.NodeRegistry(), q.NodeRegistry()
    build("LLMNode", registry=first)
    build("LLMNode", registry=second)
