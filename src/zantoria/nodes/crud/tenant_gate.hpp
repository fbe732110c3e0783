// Which tenant a generated node works for, and the fail-closed gate that
// refuses a node run without one on a multi-tenant model.
//
// The tenant travels in the run's WORKFLOW inputs ("__tenant_id__",
// "__tenant_column__", "__tenant_bypass__"), never in a node's own inputs,
// which other nodes may feed. Who may grant a bypass comes from the run's
// call context (RunCallContext), captured on the caller's thread and handed
// to the nodes through a CallContextSource, never read from the thread the
// node happens to run on.
//
// Nothing from the workflow inputs becomes an identifier: a node's scope is
// always on its model's own tenant column. A "__tenant_column__" naming any
// other column (or not an identifier at all) is ignored with a WARN on
// "quorvel_zantoria::tenancy" that shows only the value's fingerprint, each
// time the inputs are read: the node's entry and the gate both read them,
// so one node run warns twice.
//
// Thread-safe; the gate functions keep no state.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "core/runtime/execution_context.hpp"
#include "core/value/value.hpp"
#include "zantoria/classification/masking.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/model/model.hpp"
#include "zantoria/tenancy/bypass.hpp"
#include "zantoria/tenancy/tenant_context.hpp"

namespace quorvel::zantoria::crud {

inline constexpr std::string_view kTenantIdInput = "__tenant_id__";
inline constexpr std::string_view kTenantColumnInput = "__tenant_column__";
inline constexpr std::string_view kTenantBypassInput = "__tenant_bypass__";
inline constexpr std::string_view kTenancyTarget = "quorvel_zantoria::tenancy";
inline constexpr std::string_view kRefusedColumnMessage =
    "__tenant_column__ from workflow_inputs is not a valid SQL identifier and was REFUSED; tenant scoping falls back "
    "to the default column. Scoping is still ENFORCED, but if this deployment configures a non-default tenant column "
    "the predicate is now guarding a DIFFERENT column than intended -- investigate the caller that supplied this "
    "value.";

// What a run's caller brings with it: who may grant a tenant bypass, and
// the caller's clearance. Empty: every bypass denied, clearance Public.
struct RunCallContext {
  tenancy::bypass::BypassContext bypass;
  classification::ReadContext read;

  // The bypass authority and clearance installed on the calling thread.
  static RunCallContext capture();
};

// Where generated nodes find the call context of the run they serve.
class CallContextSource {
 public:
  virtual ~CallContextSource() = default;
  virtual RunCallContext for_run(const core::ExecutionContext& ctx) const = 0;
};

// One call context, captured once, for every run of the nodes that hold it:
// for a registry and runtime set up on behalf of one caller.
class FixedCallContext final : public CallContextSource {
 public:
  explicit FixedCallContext(RunCallContext context) : context_(std::move(context)) {}
  RunCallContext for_run(const core::ExecutionContext&) const override { return context_; }

 private:
  RunCallContext context_;
};

// The gate: fails with UnscopedNodeRefused (model, `node`, "__tenant_id__")
// when the workflow inputs hold no string "__tenant_id__" and the model is
// multi-tenant without allow_unscoped_nodes(). `node` must be a static text.
// Reads the inputs through node_tenant_context, with its WARN.
Result<void, ZantoriaError> require_node_tenant_scope(const ModelDefinition& model, std::string_view node,
                                                      const core::ValueMap& workflow_inputs);

// The context a node of `model` runs under: from_workflow_inputs, its column
// always the model's tenant column (another requested column is ignored
// with the WARN).
std::optional<TenantContext> node_tenant_context(const core::ValueMap& workflow_inputs, const ModelDefinition& model);

// The node execute entry, before any asynchronous work: the context, the
// bypass decision (a grant drops the scope), then the gate. Gives the scope
// the node runs under (none: unscoped) or the gate's refusal.
Result<std::optional<TenantContext>, ZantoriaError> enter_node(const ModelDefinition& model, std::string_view node,
                                                               const core::ValueMap& workflow_inputs,
                                                               const RunCallContext& call);

}  // namespace quorvel::zantoria::crud
