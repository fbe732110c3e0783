"""The module's public surface, held in one golden table.

SURFACE lists every name of `_quorvel.__all__` in `__all__` order with its
kind, its text signature (None where the object has none; exception classes
and classes without a constructor have none) and whether Python code may
subclass it (None for functions). The module is checked against the whole
table at once, so any change to the surface -- a name added, dropped or
moved, a parameter renamed or given a default, a class opened for
subclassing -- must show up as a change to this file.
"""
import types

from quorvel import _quorvel as q

CLASS, EXCEPTION, FUNCTION = "class", "exception", "function"
OPEN, FINAL = True, False

# (name, kind, __text_signature__, subclassable)
SURFACE = [
    ("NodeRegistry", CLASS, "()", FINAL),
    ("WorkflowBuilder", CLASS, "()", FINAL),
    ("Workflow", CLASS, None, FINAL),
    ("Runtime", CLASS, "(registry, config=None)", FINAL),
    ("RuntimeConfig", CLASS,
     '(debug=False, max_concurrent_nodes=0, enable_cycles=False, conditional_execution="skip", '
     "connection_validation=None, enable_monitoring=None, enable_resource_limits=None, enable_security=None, "
     "enable_audit=None, node_timeout=None, workflow_timeout=None)", FINAL),
    ("ExecuteOpts", CLASS, "(soft_time_limit=None, time_limit=None)", FINAL),
    ("ExecutionContext", CLASS, None, FINAL),
    ("SoftTimeLimitExceeded", EXCEPTION, None, OPEN),
    ("AuditEventType", CLASS, "(name)", FINAL),
    ("AuditEntry", CLASS, None, FINAL),
    ("AuditLog", CLASS, "()", FINAL),
    ("ChainVerificationResult", CLASS, None, FINAL),
    ("AuditRetentionAction", CLASS, "(action)", FINAL),
    ("AuditRetentionPolicy", CLASS, "(event_type, max_age_secs, action)", FINAL),
    ("LegalHold", CLASS, "(hold_id, reason, start_seq, end_seq)", FINAL),
    ("AuditComplianceReport", CLASS, None, FINAL),
    ("WorkflowSchedule", CLASS, "(schedule_id, cron_expr, workflow_hash, enabled=True, inputs=None)", FINAL),
    ("CronExpression", CLASS, "(expr)", FINAL),
    ("Scheduler", CLASS, "()", FINAL),
    ("WorkflowTemplate", CLASS, "(definition_json)", FINAL),
    ("CheckpointPolicy", CLASS, "(kind)", FINAL),
    ("WorkflowCheckpoint", CLASS, "(run_id, workflow_hash)", FINAL),
    ("InMemoryCheckpointStore", CLASS, "()", FINAL),
    ("ExecutionStatus", CLASS, "(kind)", FINAL),
    ("ExecutionRecord", CLASS, "(run_id, workflow_hash, status, node_count)", FINAL),
    ("ExecutionQuery", CLASS, "()", FINAL),
    ("InMemoryExecutionStore", CLASS, "()", FINAL),
    ("DeadLetterEntry", CLASS, "(run_id, workflow_hash, error)", FINAL),
    ("InMemoryDlq", CLASS, "(capacity=1000)", FINAL),
    ("VersionKey", CLASS, "(name, version)", FINAL),
    ("VersionInfo", CLASS, None, FINAL),
    ("VersionedWorkflowRegistry", CLASS, "()", FINAL),
    ("RuntimeMetrics", CLASS, "()", FINAL),
    ("ResourceRegistry", CLASS, "(max_entries=None)", FINAL),
    ("DomainEvent", CLASS, "(event_type, topic, actor, payload=None)", FINAL),
    ("InMemoryEventBus", CLASS, "()", FINAL),
    ("EventBridge", CLASS, "(bus)", FINAL),
    ("MeteringEngine", CLASS, '(granularity="hour")', FINAL),
    ("RerozaedRollup", CLASS, None, FINAL),
    ("DurableMeteringEngine", CLASS, '(database_url, granularity="hour", max_connections=1)', FINAL),
    ("NatsEventBus", CLASS,
     "(url, *, stream=None, allow_plaintext=False, publish_buffer=None, backpressure_timeout_secs=None, "
     "max_redeliveries=None, shutdown_drain_secs=None, connect_timeout_secs=None)", FINAL),
    ("ExporterType", CLASS, "(name)", FINAL),
    ("TracingConfig", CLASS,
     '(service_name="quorvel", endpoint="http://localhost:4317", exporter_type="otlp", enable_metrics=False, '
     "sampling_ratio=1.0)", FINAL),
    ("TelemetryMetrics", CLASS, "()", FINAL),
    ("PoolSize", CLASS, None, FINAL),
    ("PoolMetrics", CLASS, None, FINAL),
    ("Zantoria", CLASS, "(database_url, config=None, auto_migrate=False, test_mode=False)", FINAL),
    ("ZantoriaConfig", CLASS,
     "(database_url, max_connections=None, min_connections=1, connect_timeout_secs=30, idle_timeout_secs=None, "
     "max_lifetime_secs=None, auto_migrate=False, test_mode=False, pool_size=None, enable_pool_monitor=True, "
     "leak_detection_threshold_secs=30, enable_query_cache=False, query_cache_ttl_secs=60, "
     "query_cache_max_entries=10000, enable_lightweight_pool=True, pool_timeout=None, pool_recycle=None, "
     "max_overflow=None, credential_provider=None, credential_refresh_interval_secs=None, "
     'pg_type_mode="any_compat")', FINAL),
    ("ModelDefinition", CLASS, "(name, table)", FINAL),
    ("FieldType", CLASS, None, FINAL),
    ("FieldDef", CLASS, None, FINAL),
    ("FilterCondition", CLASS, "(column, operator, value=None)", FINAL),
    ("ZantoriaTransaction", CLASS, None, FINAL),
    ("TenantContext", CLASS, '(tenant_id, column_name="tenant_id", bypass=False)', FINAL),
    ("WriteScope", CLASS, "(tenant_id=None, classification=None)", FINAL),
    ("QueryInterceptor", CLASS, "(tenant_context, column_name_override=None)", FINAL),
    ("ZantoriaInspector", CLASS, None, FINAL),
    ("AggregateOp", CLASS, None, FINAL),
    ("AggregateSpec", CLASS, "(op, field, alias=None)", FINAL),
    ("ZantoriaExpress", CLASS, "(database_url, auto_migrate=True)", FINAL),
    ("ZantoriaExpressSync", CLASS, "(database_url, auto_migrate=True)", FINAL),
    ("ZantoriaTransactionSync", CLASS, None, FINAL),
    ("Migration", CLASS, None, FINAL),
    ("MigrationManager", CLASS, "()", FINAL),
    ("LoggingConfig", CLASS, None, FINAL),
    ("SchemaCache", CLASS, "(ttl_secs=None)", FINAL),
    ("StrictMode", CLASS, None, FINAL),
    ("ValidationLayer", CLASS, "()", FINAL),
    ("ErrorEnhancer", CLASS, None, FINAL),
    ("DebugAgent", CLASS, "(zantoria)", FINAL),
    ("FieldValidationError", CLASS, "(field, message, validator)", FINAL),
    ("EmailValidator", CLASS, "()", FINAL),
    ("UrlValidator", CLASS, "()", FINAL),
    ("UuidValidator", CLASS, "()", FINAL),
    ("PhoneValidator", CLASS, "()", FINAL),
    ("LengthValidator", CLASS, "(min=None, max=None)", FINAL),
    ("RangeValidator", CLASS, "(min=None, max=None)", FINAL),
    ("PatternValidator", CLASS, "(pattern)", FINAL),
    ("DataClassification", CLASS, None, FINAL),
    ("RetentionPolicy", CLASS, None, FINAL),
    ("MaskingStrategy", CLASS, None, FINAL),
    ("ComplianceTag", CLASS, None, FINAL),
    ("RetentionAction", CLASS, None, FINAL),
    ("DataClassificationPolicy", CLASS, "(mask_threshold, audit_access=False)", FINAL),
    ("DataRetentionEnforcer", CLASS, "()", FINAL),
    ("QueryStats", CLASS, None, FINAL),
    ("QueryEngine", CLASS, "(slow_threshold_ms)", FINAL),
    ("LazyZantoria", CLASS, "(database_url)", FINAL),
    ("ZantoriaEngine", CLASS, "(database_url, slow_query_threshold_ms=1000)", FINAL),
    ("ZantoriaEngineBuilder", CLASS, None, FINAL),
    ("DataFabricEngine", CLASS, "(database_url, auto_migrate=True, slow_query_threshold_ms=1000)", FINAL),
    ("CrossFieldRule", CLASS, "(field_a, field_b, comparison, message)", FINAL),
    ("CacheStats", CLASS, "(hits, misses, evictions, entries, hit_rate)", FINAL),
    ("ModelRetentionPolicy", CLASS, "(max_age_days=None, max_rows=None, archive_to=None)", FINAL),
    ("PoolMonitorHandle", CLASS, None, FINAL),
    ("LeakDetector", CLASS, "(threshold_secs)", FINAL),
    ("LeakRecord", CLASS, None, FINAL),
    ("CheckoutGuard", CLASS, "(detector, location)", FINAL),
    ("apply_read_classification", FUNCTION, "(model, record)", None),
    ("mask_value", FUNCTION, "(value, classification, strategy=None)", None),
    ("apply_classification_to_record", FUNCTION, "(record, field_classifications)", None),
    ("format_record_id_for_event", FUNCTION, "(model, record_id=None)", None),
    ("current_caller_clearance", FUNCTION, "()", None),
    ("set_caller_clearance", FUNCTION, "(clearance)", None),
    ("reset_caller_clearance", FUNCTION, "()", None),
    ("with_caller_clearance", FUNCTION, "(clearance)", None),
    ("TenantRequiredError", EXCEPTION, None, OPEN),
    ("RowClassificationRequiredError", EXCEPTION, None, OPEN),
    ("RowStream", CLASS, None, FINAL),
    ("SqliteCheckpointStore", CLASS, "(path)", FINAL),
    ("PostgresCheckpointStore", CLASS, "(database_url)", FINAL),
    ("PostgresExecutionStore", CLASS, "(database_url)", FINAL),
    ("PostgresDlq", CLASS, "(database_url, capacity=1000)", FINAL),
    ("SagaStepDef", CLASS, "(step_name, compensation_action=None)", FINAL),
    ("SagaDefinition", CLASS, "(saga_id, workflow_run_id, steps)", FINAL),
    ("SagaStepStatus", CLASS, None, FINAL),
    ("SagaStepState", CLASS, None, FINAL),
    ("SagaStatus", CLASS, None, FINAL),
    ("SagaState", CLASS, None, FINAL),
    ("InMemorySagaStore", CLASS, "()", FINAL),
    ("IdempotencyKeyStrategy", CLASS, None, FINAL),
    ("WorkflowTask", CLASS, "(task_id, workflow_hash, inputs=None, priority=0, queue=None, metadata=None)", FINAL),
    ("TaskStatus", CLASS, None, FINAL),
    ("TaskInfo", CLASS, None, FINAL),
    ("InProcessTaskQueue", CLASS, "(capacity=100)", FINAL),
    ("InfraLevel", CLASS, None, FINAL),
    ("ShutdownToken", CLASS, "()", FINAL),
    ("EventLoopWatchdog", CLASS,
     "(check_interval_ms=100, warn_threshold_ms=500, error_threshold_ms=2000, startup_grace_ms=30000)", FINAL),
    ("ConfiguredInfra", CLASS, None, FINAL),
    ("configure_from_env", FUNCTION, "(registry)", None),
    ("configure_from_env_full", FUNCTION, "(registry)", None),
    ("Lease", CLASS, None, FINAL),
    ("InMemoryDistributedLock", CLASS, "()", FINAL),
    ("SqlxDistributedLock", CLASS, "(database_url)", FINAL),
    ("DistributedLockError", EXCEPTION, None, OPEN),
    ("LockAcquireTimeout", EXCEPTION, None, OPEN),
    ("LeaseStale", EXCEPTION, None, OPEN),
    ("SqlxTaskQueue", CLASS, "(database_url, worker_id, visibility_timeout_secs=1800)", FINAL),
    ("is_governance_required", FUNCTION, "()", None),
    ("set_governance_required", FUNCTION, "(value)", None),
    ("clear_governance_required_override", FUNCTION, "()", None),
    ("QueryEval", CLASS,
     "(query_id, retrieved, relevant, relevance_scores=None, context_tokens_used=None, context_tokens_retrieved=None)",
     FINAL),
    ("RAGDiagnostics", CLASS, "(k)", FINAL),
    ("RetrieverLeaderboard", CLASS, "()", FINAL),
    ("recall_at_k", FUNCTION, "(retrieved, relevant, k)", None),
    ("precision_at_k", FUNCTION, "(retrieved, relevant, k)", None),
    ("mean_reciprocal_rank", FUNCTION, "(retrieved_batches, relevant_per_query)", None),
    ("ndcg_at_k", FUNCTION, "(retrieved, relevance_scores, k)", None),
    ("context_utilization", FUNCTION, "(context_tokens_used, context_tokens_retrieved)", None),
    ("DerivesFromEdge", CLASS, "(id, artifact, endpoint, emitted_by=None)", FINAL),
    ("register_rag_provenance_models", FUNCTION, "(zt)", None),
    ("register_rag_provenance_models_express", FUNCTION, "(express)", None),
    ("rag_provenance_model_names", FUNCTION, "()", None),
    ("derives_from_edge_fields", FUNCTION, "()", None),
    ("cascade_scope_resolve", FUNCTION, "(stored=None)", None),
    ("observation_tier_parse", FUNCTION, "(tier)", None),
    ("validate_provenance_anchor", FUNCTION, "(anchor)", None),
    ("persist_derives_from_edge", FUNCTION, "(express, edge, tenant_id)", None),
    ("provenance_of", FUNCTION, "(express, artifact, tenant_id)", None),
    ("derived_from_endpoint", FUNCTION, "(express, endpoint, tenant_id)", None),
    ("drain_artifact_activation_events", FUNCTION, "(zt, tenant_id, directory)", None),
    ("sweep_unbacked_anchors", FUNCTION, "(express, tenant_id)", None),
    ("compute_source_coverage", FUNCTION, "(express, tenant_id, source_id, scope_label)", None),
    ("compute_corpus_coverage", FUNCTION, "(express, tenant_id, scope_label, resolver)", None),
    ("render_corpus_coverage", FUNCTION, "(express, tenant_id, scope_label, resolver)", None),
    ("aggregate_index_activation_overlap", FUNCTION, "(express, tenant_id, threshold)", None),
    ("aggregate_artifact_activation_overlap", FUNCTION, "(express, tenant_id, threshold)", None),
    ("render_activation_report", FUNCTION, "(express, tenant_id, scope_label, threshold)", None),
    ("sweep_orphaned_chunks", FUNCTION, "(express, tenant_id, resolver)", None),
    ("WorkflowScheduler", CLASS, None, FINAL),
    ("WorkflowSchedulerBuilder", CLASS, None, FINAL),
    ("SchedulerError", EXCEPTION, None, OPEN),
    ("InvalidCron", EXCEPTION, None, OPEN),
    ("ScheduleNotFound", EXCEPTION, None, OPEN),
    ("ConstraintEnvelope", CLASS, "()", FINAL),
    ("VirnGovernanceEngine", CLASS, "(org_def_json)", FINAL),
    ("VirnGovernanceContext", CLASS, None, FINAL),
    ("VirnGovernanceVerdict", CLASS, None, FINAL),
    ("VirnAccessDecision", CLASS, None, FINAL),
    ("VirnAddress", CLASS, None, FINAL),
    ("VirnCompiledOrg", CLASS, None, FINAL),
    ("VirnOrgNode", CLASS, None, FINAL),
    ("VirnRoleSummary", CLASS, None, FINAL),
    ("VirnClassificationLevel", CLASS, None, FINAL),
    ("VirnRoleClearance", CLASS, None, FINAL),
    ("VirnBridge", CLASS,
     '(id, role_a_address, role_b_address, bridge_type="Standing", bilateral=True, max_classification="Confidential")',
     FINAL),
    ("VirnKnowledgeItem", CLASS,
     '(id, owner_address, classification, compartments=None, org_id="default", name=None, path=None, '
     'knowledge_type=None)', FINAL),
    ("VirnKnowledgeSharePolicy", CLASS, None, FINAL),
    ("VirnVacancyStatus", CLASS, None, FINAL),
    ("VirnDimensionName", CLASS, None, FINAL),
    ("VirnVacancyDesignation", CLASS, "(role_address, acting_occupant, designated_by, expiry_hours=24)", FINAL),
    ("VirnBridgeApprovalStatus", CLASS, None, FINAL),
    ("VirnEnforcementMode", CLASS, "(name)", FINAL),
    ("VirnGradientZone", CLASS, "(name)", FINAL),
    ("VirnApprovalState", CLASS, None, FINAL),
    ("VirnHeldAction", CLASS, None, FINAL),
    ("VirnVettingStatus", CLASS, None, FINAL),
    ("VirnExplainStep", CLASS, None, FINAL),
    ("VirnExplainedAccessDecision", CLASS, None, FINAL),
    ("VirnGovernanceError", CLASS, "(variant, message)", FINAL),
    ("VirnDelegationRecord", CLASS, "(delegation_id, delegator, delegate, dimension_scope=None)", FINAL),
    ("TrustPostureLevel", CLASS, "(level)", FINAL),
    ("VirnChainVerificationResult", CLASS, None, FINAL),
    ("AllocationRequest", CLASS, "(child_id, financial_ratio, temporal_ratio)", FINAL),
    ("split_envelope", FUNCTION, "(parent, requests, reserve_pct)", None),
    ("validate_split", FUNCTION, "(parent, requests, reserve_pct)", None),
    ("DLDiagnostics", CLASS, "(agent_id, run_id=None, dead_neuron_threshold=0.5, window=64)", FINAL),
    ("AlgorithmId", CLASS, "(algorithm=None)", FINAL),
    ("SignedArtifact", CLASS, None, FINAL),
    ("OvexKeyPair", CLASS, None, FINAL),
    ("OvexSignature", CLASS, None, FINAL),
    ("OvexConstraintDimensions", CLASS, None, FINAL),
    ("OvexTulmChain", CLASS, "(keypair)", FINAL),
    ("OvexDelegationScope", CLASS, "(domain, operations=None, max_financial_cents=None)", FINAL),
    ("OvexDelegationChain", CLASS, "(keypair)", FINAL),
    ("OvexInMemoryLedger", CLASS, "()", FINAL),
    ("LedgerIntegrity", CLASS, None, FINAL),
    ("OvexError", EXCEPTION, None, OPEN),
    ("OvexValidationError", EXCEPTION, None, OPEN),
    ("OvexAuthorityError", EXCEPTION, None, OPEN),
    ("OvexEnvelopeError", EXCEPTION, None, OPEN),
    ("OvexConstraintError", EXCEPTION, None, OPEN),
    ("OvexDelegationError", EXCEPTION, None, OPEN),
]


def subclassable(cls):
    try:
        type("Sub", (cls,), {})
    except TypeError as e:
        # Only the refusal of a final type counts; any other TypeError is a fault.
        assert str(e) == f"type '{cls.__module__}.{cls.__name__}' is not an acceptable base type"
        return FINAL
    return OPEN


def describe(name):
    obj = getattr(q, name)
    assert obj.__name__ == name
    if isinstance(obj, type):
        kind = EXCEPTION if issubclass(obj, BaseException) else CLASS
        return (name, kind, obj.__text_signature__, subclassable(obj))
    assert isinstance(obj, types.BuiltinFunctionType), f"{name} is a {type(obj).__name__}"
    return (name, FUNCTION, obj.__text_signature__, None)


def test_table_names_each_export_once():
    names = [row[0] for row in SURFACE]
    assert len(names) == len(set(names))


def test_module_surface_matches_the_table():
    assert list(q.__all__) == [row[0] for row in SURFACE]
    assert [describe(name) for name in q.__all__] == SURFACE
