// The enterprise node family: `register_enterprise_nodes` registers its
// eight types one by one, in their fixed order (BatchProcessorNode,
// DataLineageNode, EnterpriseAuditLoggerNode, TenantAssignmentNode,
// MCPServiceDiscoveryNode, EnterpriseMCPExecutorNode, DataRetentionPolicyNode,
// GDPRComplianceNode), category "enterprise".
//
// State lives in process-wide stores (common::async::ShardedMap),
// created on first use, shared by every instance and every registry, never
// persisted, bounded or cleared. Nodes are immutable; executions may run at
// once. The audit signing key reaches no log line and no error.
//
// A record whose created_at is absent, not a number, or a NaN float has an
// unknown age and is never expired; the retention period saturates rather
// than wraps. Deliberate behaviour: a second revoke of one assignment reports
// assigned true; GDPR erasure, export and trail reads walk the whole store;
// the resource ownership table has no writer in a workflow, so
// check_isolation is false there; list_tenants fills user_tenants with objects.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/node/node_registry.hpp"
#include "core/value/value.hpp"
#include "nodes/enterprise/audit_signing.hpp"

namespace quorvel::nodes::enterprise {

void register_enterprise_nodes(core::NodeRegistry& registry);

// EnterpriseAuditLoggerNode: configuration `signing_key` (required, trimmed
// of Unicode white space, non-empty).
std::unique_ptr<core::NodeFactory> make_audit_logger_node_factory();
std::unique_ptr<core::NodeFactory> make_data_lineage_node_factory();
std::unique_ptr<core::NodeFactory> make_data_retention_node_factory();
std::unique_ptr<core::NodeFactory> make_gdpr_compliance_node_factory();
std::unique_ptr<core::NodeFactory> make_tenant_assignment_node_factory();
// MCPServiceDiscoveryNode and EnterpriseMCPExecutorNode share the registry
// of mcp_registry.hpp; the executor calls tools through mcp_tool_call.hpp.
std::unique_ptr<core::NodeFactory> make_mcp_service_discovery_node_factory();
std::unique_ptr<core::NodeFactory> make_mcp_executor_node_factory();
// BatchProcessorNode: a configured `batch_size` or `concurrency` below 1 is
// refused (InvalidInput, expected "positive integer").
std::unique_ptr<core::NodeFactory> make_batch_processor_node_factory();

// The work done on one batch item: a null fails with "cannot process null
// item"; anything else gives {"item": its JSON document form, "status":
// "processed"}.
Result<core::Value, std::string> process_batch_item(const core::Value& item);

// A stored audit entry, by id (a copy).
std::optional<EnterpriseAuditEntry> find_audit_entry(std::string_view audit_id);

// The retention rules. `policy` is null for "no policy".
// The period in days: the record's category's integer period in the
// policy's `categories`, else the policy's integer `retention_days`, else 365.
std::int64_t resolve_retention_days(const core::ValueMap& record, const core::ValueMap* policy);
// True when the record's string `id` equals a string in the policy's
// `exemptions` array.
bool is_retention_exempt(const core::ValueMap& record, const core::ValueMap* policy);
// Whether a non-exempt record created at `created_at` (Unix seconds) has
// outlived `days` at `now`: strictly older than days x 86,400, the product
// saturating rather than wrapping.
bool retention_expired(std::int64_t now, std::int64_t created_at, std::int64_t days) noexcept;

// Records `tenant_id` as the owner of `resource_id` for the tenant node's
// isolation check. No node writes this table; the embedding program does.
void register_resource_tenant(std::string_view resource_id, std::string_view tenant_id);

}  // namespace quorvel::nodes::enterprise
