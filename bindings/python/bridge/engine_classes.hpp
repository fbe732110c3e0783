// NodeRegistry and Workflow as the binding areas take them: every area that
// runs workflows (Runtime, auto-configuration, ...) reaches the engine's
// registry and workflows through these classes, made and added to the module
// by core/ (node_registry.cpp, workflow_builder.cpp).
#pragma once

#include <Python.h>

#include <memory>

#include "core/node/node_registry.hpp"
#include "core/workflow/workflow.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

struct NodeRegistryClass {
  // Mutable only while this is the only handle (no Runtime holds it).
  using Value = std::shared_ptr<core::NodeRegistry>;
  static constexpr const char* kName = "NodeRegistry";
  static frame::ClassSpec spec();
};

struct WorkflowClass {
  using Value = std::shared_ptr<const core::Workflow>;
  static constexpr const char* kName = "Workflow";
  static frame::ClassSpec spec();
};

using PyNodeRegistry = frame::Class<NodeRegistryClass>;
using PyWorkflow = frame::Class<WorkflowClass>;

// The object as a NodeRegistry, not borrowed; a TypeError "'<t>' object is
// not an instance of 'NodeRegistry'" otherwise (the caller adds its note).
PyNodeRegistry::Obj* extract_node_registry(PyObject* o);
// The `workflow` argument as a Workflow under a shared borrow held by
// `holder`; errors carry the note "while processing 'workflow'".
PyWorkflow::Obj* extract_workflow(PyObject* o, frame::SharedBorrow& holder);

}  // namespace quorvel::python
