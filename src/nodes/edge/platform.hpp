// PlatformNode: the build target's platform facts, the processor count
// available to the process and one environment variable. Pure computation:
// every execution finishes without waiting and nothing is kept between
// executions.
#pragma once

#include <memory>

#include "core/node/node.hpp"

namespace quorvel::nodes::edge {

std::unique_ptr<core::NodeFactory> make_platform_factory();

}  // namespace quorvel::nodes::edge
