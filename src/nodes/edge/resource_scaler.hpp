// ResourceScalerNode: instance counts and sizes: clamped horizontal targets,
// vertical sizes, CPU-driven auto-scaling and scaling plans. Pure computation:
// every execution finishes without waiting and nothing is kept between
// executions.
#pragma once

#include <memory>

#include "core/node/node.hpp"

namespace quorvel::nodes::edge {

std::unique_ptr<core::NodeFactory> make_resource_scaler_factory();

}  // namespace quorvel::nodes::edge
