// PlatformNode: the build target's platform facts, the processor count
// available to the process and one environment variable. Pure computation:
// every execution finishes without waiting and nothing is kept between
// executions.
//
// env returns any variable of the process, secrets included, to whoever
// builds the workflow (the value never reaches a log line or an error); a
// name that is empty or holds "=" or NUL reads as unset ("").
#pragma once

#include <memory>

#include "core/node/node.hpp"

namespace quorvel::nodes::edge {

std::unique_ptr<core::NodeFactory> make_platform_factory();

}  // namespace quorvel::nodes::edge
