// ResourceOptimizerNode: scale-out, scale-in, efficiency and right-sizing
// advice from CPU and memory utilisation. Pure computation: every execution
// finishes without waiting and nothing is kept between executions.
#pragma once

#include <memory>

#include "core/node/node.hpp"

namespace quorvel::nodes::edge {

std::unique_ptr<core::NodeFactory> make_resource_optimizer_factory();

}  // namespace quorvel::nodes::edge
