// ResourceAnalyzerNode: statistics, least-squares trend and advice lines over
// resource samples. Pure computation: every execution finishes without waiting
// and nothing is kept between executions.
#pragma once

#include <memory>

#include "core/node/node.hpp"

namespace quorvel::nodes::edge {

std::unique_ptr<core::NodeFactory> make_resource_analyzer_factory();

}  // namespace quorvel::nodes::edge
