// The code node family: EmbeddedPythonNode, EmbeddedJSNode, SubprocessNode
// and CodeValidationNode (category "code").
//
// The three running types start their child through the hardened child run
// of common/process: a fixed base environment (PATH, HOME, LANG, LC_*, TZ,
// TMPDIR) plus the node's own pairs and nothing else of the host's, the
// resource limits of process::ChildLimits, no inherited descriptors, the
// time limit with SIGKILL to the whole process group, and a cap on each
// captured stream. They run it confined (common/process: its own PID,
// network, mount and IPC namespaces, a view of the system and a private
// /tmp, nobody under a root parent) unless their configuration says
// "confined": false; "allow_network": true gives it the host's network.
// Where the kernel refuses the namespaces, a confined node fails to start
// its child with the reason rather than run it unconfined. Factories never
// fail; instances are immutable.
//
// The interpreters' scripts hand their outputs back on the launch's result
// channel (descriptor 3); the code's standard output is only its output.
// What stays possible: code that gets past the import restriction can write
// on that descriptor itself, which chooses no more than setting its output
// variables does (a run that does not exit 0 fails whatever was written,
// and a second document after the script's own makes the result no JSON).
//
// The Python import restriction is a courtesy, not a sandbox: a permitted
// module (typing) or an object's __class__ reaches everything, so the
// confinement is the boundary. A timeout_seconds below zero means no limit;
// a confined child that exits ends its whole PID namespace, background
// processes included.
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
