// RuntimeExecutionError: why a run did not produce an ExecutionResult.
//
// Returned by the run entry, the level executor and the node execution step.
// Each kind has fixed fields and a fixed message, given by to_string(). A
// plain value type. The debug rendering nests the source errors' own and
// names a CancelCause bare:
//
//   BuildFailed { source: EmptyWorkflow }
//   Cancelled { cause: DrainTimeout }
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/error_skeleton.hpp"
#include "core/node/node_error.hpp"
#include "core/workflow/workflow_error.hpp"

namespace quorvel::core {

// Why a run was cancelled.
enum class CancelCause : std::uint8_t { Requested, DrainTimeout };

// The bare variant name: "Requested" or "DrainTimeout".
void debug_fmt(common::DebugWriter& w, CancelCause cause);

// How a caller declares the tenant a keyed entry point needs, shown in the
// TenantRequired message.
inline constexpr std::string_view kTenantDeclarationHint =
    "runtime.with_extension(TenantScope(\"tenant-a\")) or RuntimeBuilder().extension(TenantScope(\"tenant-a\"))";

struct RuntimeExecutionErrorKinds {
  enum class Kind : std::uint8_t { BuildFailed, NodeFailed, Timeout, Cancelled, RunAlreadyActive, TenantRequired, Internal };

  struct BuildFailed {
    WorkflowError source;
  };
  struct NodeFailed {
    std::string node_id;
    NodeError source;
  };
  struct Timeout {
    std::chrono::nanoseconds duration;
  };
  struct Cancelled {
    CancelCause cause;
  };
  struct RunAlreadyActive {
    std::string run_id;
  };
  struct TenantRequired {
    std::string entry_point;
  };
  struct Internal {
    std::string message;
  };

  // Alternatives in Kind order.
  using Detail = std::variant<BuildFailed, NodeFailed, Timeout, Cancelled, RunAlreadyActive, TenantRequired, Internal>;
  // The variant's name, e.g. "NodeFailed".
  static constexpr std::string_view kKindNames[] = {
      "BuildFailed", "NodeFailed", "Timeout", "Cancelled", "RunAlreadyActive", "TenantRequired", "Internal",
  };
};

class RuntimeExecutionError : public common::ErrorBase<RuntimeExecutionErrorKinds> {
 public:
  static RuntimeExecutionError build_failed(WorkflowError source);
  static RuntimeExecutionError node_failed(std::string node_id, NodeError source);
  static RuntimeExecutionError timeout(std::chrono::nanoseconds duration);
  static RuntimeExecutionError cancelled(CancelCause cause = CancelCause::Requested);
  static RuntimeExecutionError run_already_active(std::string run_id);
  static RuntimeExecutionError tenant_required(std::string entry_point);
  static RuntimeExecutionError internal(std::string message);

  // The message, e.g. "node 'fetch' failed". The source errors of
  // BuildFailed and NodeFailed are not part of it.
  std::string to_string() const;
  void debug_fmt(common::DebugWriter& w) const;

  // The underlying error that chain walkers follow: BuildFailed's
  // WorkflowError or NodeFailed's NodeError (owned by this error), or none.
  using Cause = std::variant<std::monostate, const WorkflowError*, const NodeError*>;
  Cause cause() const noexcept;

 private:
  using ErrorBase::ErrorBase;
};

}  // namespace quorvel::core
