// The built-in core node types, registered as one library.
//
// register_builtin_nodes registers the system nodes (NoOpNode, LogNode), then
// the control-flow nodes, then the transform nodes, each group in its fixed
// order. Each group stops at the first type name the registry refuses and
// reports that name; this function then stops too, so a refused name is
// never followed by a partly registered later group.
//
// Every type here but Retry and Wait never waits and derives from SyncNode.
// ArrayOperationsNode's sort and unique take a typed path for arrays of
// numbers only; it must give exactly the generic path's result, which a
// table test holds it to.
#pragma once

#include <string>

#include "common/result.hpp"
#include "core/node/node_registry.hpp"

namespace quorvel::core::nodes {

Result<void, std::string> register_builtin_nodes(NodeRegistry& registry);

}  // namespace quorvel::core::nodes
