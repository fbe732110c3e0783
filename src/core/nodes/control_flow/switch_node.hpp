// SwitchNode: names the branch whose case key matches a condition's text.
#pragma once

#include <memory>

#include "core/node/node.hpp"

namespace quorvel::core::nodes {

// Configuration: `cases` (object: case key -> value emitted as `matched`;
// any other type fails creation) and `default_branch` (text, used when no
// case matches; other types are ignored).
std::unique_ptr<NodeFactory> make_switch_node_factory();

}  // namespace quorvel::core::nodes
