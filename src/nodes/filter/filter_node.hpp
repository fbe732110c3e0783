// FilterNode (category "transform"): keeps the items of `data` that satisfy
// a filter expression (filter_expression.hpp), the `expression` input when
// given, else the one configured, which is parsed once at creation (a
// malformed one fails the creation). Instances are immutable.
#pragma once

#include <memory>

#include "core/node/node.hpp"
#include "core/node/node_registry.hpp"

namespace quorvel::nodes::filter {

void register_filter_node(core::NodeRegistry& registry);
std::unique_ptr<core::NodeFactory> make_filter_factory();

}  // namespace quorvel::nodes::filter
