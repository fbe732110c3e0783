// The core classes: NodeRegistry, WorkflowBuilder, Workflow and the
// ExecutionContext handed to Python callback nodes. NodeRegistry and
// Workflow, which other areas take as arguments, are declared in
// bridge/engine_classes.hpp; their ClassSpecs are defined here in core/.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bridge/engine_classes.hpp"
#include "common/async/cancellation_token.hpp"
#include "core/node/node_registry.hpp"
#include "core/workflow/workflow_builder.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

struct WorkflowBuilderClass {
  // Empty once consumed by build().
  using Value = std::optional<core::WorkflowBuilder>;
  static constexpr const char* kName = "WorkflowBuilder";
  static frame::ClassSpec spec();
};

// What a callback body sees of its run; valid after the node finished.
struct ExecutionContextData {
  std::string run_id;
  std::string node_id;
  common::async::CancellationToken cancel_token;
  std::optional<common::async::CancellationToken> soft_limit_token;
};

struct ExecutionContextClass {
  using Value = ExecutionContextData;
  static constexpr const char* kName = "ExecutionContext";
  static frame::ClassSpec spec();
};

using PyWorkflowBuilder = frame::Class<WorkflowBuilderClass>;
using PyExecutionContext = frame::Class<ExecutionContextClass>;

// The callback node type for `callable`: a factory registered under `name`.
std::unique_ptr<core::NodeFactory> make_callback_factory(std::string name, PyObject* callable,
                                                         std::vector<std::string> inputs,
                                                         std::vector<std::string> outputs, bool accepts_context);

}  // namespace quorvel::python
