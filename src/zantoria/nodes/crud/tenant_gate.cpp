/*
 * Works out which tenant a run belongs to from its workflow inputs and decides whether a node may
 * go ahead without one. A node's entry first builds the scope on the model's own column, then lets
 * a granted bypass drop it, and last asks the gate, which reads the same inputs again instead of
 * looking at the scope. The run's call context supplies only the authority for the bypass.
 */
#include "zantoria/nodes/crud/tenant_gate.hpp"

#include "common/log.hpp"
#include "zantoria/error/identifier_fingerprint.hpp"
#include "zantoria/model/field_type.hpp"

namespace quorvel::zantoria {

namespace {

void warn_refused_column(std::string_view value, std::string_view fallback) {
  common::log::warn(crud::kTenancyTarget, crud::kRefusedColumnMessage,
                    {{"rejected_column", identifier_fingerprint(value)}, {"fallback_column", std::string(fallback)}});
}

// The limit counts bytes, not characters, and a name of exactly kMaxIdentifierBytes still passes.
bool usable_column(std::string_view name) { return is_valid_identifier(name) && name.size() <= kMaxIdentifierBytes; }

}  // namespace

// Unlike node_tenant_context, this has no model to consult, so it takes over any usable column the
// inputs request. An absent, non-string or refused column leaves the default that TenantContext
// starts with.
std::optional<TenantContext> TenantContext::from_workflow_inputs(const core::ValueMap& inputs) {
  const core::Value* id = inputs.get(crud::kTenantIdInput);
  if (id == nullptr || id->as_string() == nullptr) return std::nullopt;
  TenantContext out;
  out.tenant_id = id->as_string()->str();
  if (const core::Value* col = inputs.get(crud::kTenantColumnInput); col && col->as_string()) {
    const std::string_view requested = col->as_string()->view();
    if (usable_column(requested)) {
      out.column_name = std::string(requested);
    } else {
      warn_refused_column(requested, out.column_name);
    }
  }
  const core::Value* bypass = inputs.get(crud::kTenantBypassInput);
  // Bypass needs a value that reads as the boolean true; an absent input, or one for which
  // as_bool() gives null, counts as no request.
  out.bypass = bypass != nullptr && bypass->as_bool() != nullptr && *bypass->as_bool();
  return out;
}

namespace crud {

RunCallContext RunCallContext::capture() {
  return RunCallContext{tenancy::bypass::capture_bypass_context(), classification::capture_read_context()};
}

Result<void, ZantoriaError> require_node_tenant_scope(const ModelDefinition& model, std::string_view node,
                                                      const core::ValueMap& workflow_inputs) {
  // The gate reads the inputs as the entry does, refused column warning
  // included; only whether a context results matters here.
  if (node_tenant_context(workflow_inputs, model)) return {};
  if (!model.multi_tenant_enabled || model.allow_unscoped_nodes_enabled) return {};
  return Err(ZantoriaError(ZantoriaError::UnscopedNodeRefused{model.name, node, kTenantIdInput}));
}

std::optional<TenantContext> node_tenant_context(const core::ValueMap& workflow_inputs, const ModelDefinition& model) {
  const core::Value* id = workflow_inputs.get(kTenantIdInput);
  if (id == nullptr || id->as_string() == nullptr) return std::nullopt;
  TenantContext out;
  out.tenant_id = id->as_string()->str();
  out.column_name = std::string(model.tenant_column_name());
  if (const core::Value* col = workflow_inputs.get(kTenantColumnInput); col && col->as_string()) {
    const std::string_view requested = col->as_string()->view();
    // The match is exact, so a request that differs only in letter case also warns. Either way
    // column_name keeps the model's column.
    if (requested != out.column_name) warn_refused_column(requested, out.column_name);
  }
  const core::Value* bypass = workflow_inputs.get(kTenantBypassInput);
  out.bypass = bypass != nullptr && bypass->as_bool() != nullptr && *bypass->as_bool();
  return out;
}

Result<std::optional<TenantContext>, ZantoriaError> enter_node(const ModelDefinition& model, std::string_view node,
                                                               const core::ValueMap& workflow_inputs,
                                                               const RunCallContext& call) {
  std::optional<TenantContext> scope = node_tenant_context(workflow_inputs, model);
  // Resetting the scope doesn't trip the gate below, because that looks for the tenant id in
  // workflow_inputs, where it still stands. A denied bypass keeps the scope, and the node runs
  // bound to its tenant. A bypass sent without a tenant id gives no scope to authorize, so the
  // gate alone decides.
  if (scope && scope->bypass && tenancy::bypass::authorize(*scope, call.bypass)) scope.reset();
  QV_TRY(require_node_tenant_scope(model, node, workflow_inputs));
  return scope;
}

}  // namespace crud
}  // namespace quorvel::zantoria
