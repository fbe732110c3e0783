/*
 * Builds the errors a run can end with and renders them as a message or as a debug record. The
 * factories wrap their arguments in one alternative of the Detail variant; to_string() and
 * debug_fmt() visit it with one lambda per alternative, so a new kind does not compile until both
 * handle it. The message leaves source errors to cause(), which a caller follows to print the
 * whole chain.
 */
#include "core/runtime/runtime_error.hpp"

#include <utility>

#include "common/debug_render.hpp"
#include "common/duration.hpp"
#include "common/overloaded.hpp"

namespace quorvel::core {

RuntimeExecutionError RuntimeExecutionError::build_failed(WorkflowError source) {
  return RuntimeExecutionError(BuildFailed{std::move(source)});
}

// Both arguments are moved into the error, so it depends on no state of the run that failed.
RuntimeExecutionError RuntimeExecutionError::node_failed(std::string node_id, NodeError source) {
  return RuntimeExecutionError(NodeFailed{std::move(node_id), std::move(source)});
}

RuntimeExecutionError RuntimeExecutionError::timeout(std::chrono::nanoseconds duration) {
  return RuntimeExecutionError(Timeout{duration});
}

RuntimeExecutionError RuntimeExecutionError::cancelled(CancelCause cause) {
  return RuntimeExecutionError(Cancelled{cause});
}

RuntimeExecutionError RuntimeExecutionError::run_already_active(std::string run_id) {
  return RuntimeExecutionError(RunAlreadyActive{std::move(run_id)});
}

RuntimeExecutionError RuntimeExecutionError::tenant_required(std::string entry_point) {
  return RuntimeExecutionError(TenantRequired{std::move(entry_point)});
}

RuntimeExecutionError RuntimeExecutionError::internal(std::string message) {
  return RuntimeExecutionError(Internal{std::move(message)});
}

std::string RuntimeExecutionError::to_string() const {
  return std::visit(
      common::Overloaded{
          [](const BuildFailed&) { return std::string("workflow build failed"); },
          [](const NodeFailed& e) { return "node '" + e.node_id + "' failed"; },
          [](const Timeout& e) {
            // Prints the duration given to timeout(); nothing is measured here.
            return "workflow execution timed out after " + common::format_duration(e.duration);
          },
          [](const Cancelled& e) {
            std::string out = "workflow execution was cancelled";
            // Only a drain timeout adds a suffix, so cancelled() without an argument reads
            // "workflow execution was cancelled".
            if (e.cause == CancelCause::DrainTimeout) out += ": runtime drain timeout expired";
            return out;
          },
          [](const RunAlreadyActive& e) {
            return "run '" + e.run_id +
                   "' is already active in this runtime: a run id addresses exactly one in-flight execution";
          },
          [](const TenantRequired& e) {
            // The entry point's name is the subject of the sentence, so the text appended next
            // starts with a space and a verb: "submit" gives "submit requires a declared tenant:
            // ...".
            std::string out = e.entry_point;
            out +=
                " requires a declared tenant: it derives run_id from the caller's key, and an underived tenant "
                "component would give two tenants under one key the same checkpoint, execution record and "
                "active-run slot. Declare it with ";
            out += kTenantDeclarationHint;
            return out;
          },
          [](const Internal& e) { return "internal runtime error: " + e.message; },
      },
      detail());
}

void debug_fmt(common::DebugWriter& w, CancelCause cause) {
  // Every value but DrainTimeout is named Requested, so a new cause needs its own branch here.
  w.write(cause == CancelCause::DrainTimeout ? "DrainTimeout" : "Requested");
}

void RuntimeExecutionError::debug_fmt(common::DebugWriter& w) const {
  // Each lambda names its record with this, so none spells out its own kind and the name cannot
  // differ between the two.
  const std::string_view name = kind_name();
  std::visit(common::Overloaded{
                 [&](const BuildFailed& e) { w.record(name).field("source", e.source).finish(); },
                 [&](const NodeFailed& e) {
                   w.record(name).field("node_id", e.node_id).field("source", e.source).finish();
                 },
                 [&](const Timeout& e) { w.record(name).field("duration", e.duration).finish(); },
                 [&](const Cancelled& e) { w.record(name).field("cause", e.cause).finish(); },
                 [&](const RunAlreadyActive& e) { w.record(name).field("run_id", e.run_id).finish(); },
                 [&](const TenantRequired& e) { w.record(name).field("entry_point", e.entry_point).finish(); },
                 [&](const Internal& e) { w.record(name).field("message", e.message).finish(); },
             },
             detail());
}

// The pointers lead into this object: they must not be used after the error is destroyed or
// assigned over, so calling this on a temporary and keeping the result leaves a dangling pointer.
// Kinds without a source error give monostate.
RuntimeExecutionError::Cause RuntimeExecutionError::cause() const noexcept {
  if (const auto* b = get<BuildFailed>()) return &b->source;
  if (const auto* f = get<NodeFailed>()) return &f->source;
  return std::monostate{};
}

}  // namespace quorvel::core
