// The code node family: EmbeddedPythonNode, EmbeddedJSNode, SubprocessNode
// and CodeValidationNode (category "code").
//
// The three running types start their child through the hardened child run
// of common/process: a fixed base environment (PATH, HOME, LANG, LC_*, TZ,
// TMPDIR) plus the node's own pairs and nothing else of the host's, the
// resource limits of process::ChildLimits, no inherited descriptors, the
// time limit with SIGKILL to the whole process group, and a cap on each
// captured stream. Factories never fail; instances are immutable.
#pragma once

#include <memory>

#include "core/node/node.hpp"
#include "core/node/node_registry.hpp"

namespace quorvel::nodes::code {

// Registers the four types in the family's order.
void register_code_nodes(core::NodeRegistry& registry);

std::unique_ptr<core::NodeFactory> make_embedded_python_factory();
std::unique_ptr<core::NodeFactory> make_embedded_js_factory();
std::unique_ptr<core::NodeFactory> make_subprocess_factory();
std::unique_ptr<core::NodeFactory> make_code_validation_factory();

}  // namespace quorvel::nodes::code
