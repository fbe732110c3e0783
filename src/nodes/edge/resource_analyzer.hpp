// ResourceAnalyzerNode: statistics, least-squares trend and advice lines over
// resource samples. Pure computation: every execution finishes without waiting
// and nothing is kept between executions.
//
// Configuration keys count only in their stated kind: an Integer threshold
// (trend_threshold 1) is ignored and the default stays; Integer
// utilisations count as missing. summarize divides by every element,
// objects or not. The trend slope is relative to the signed mean unless the
// mean is within float epsilon of 0.
#pragma once

#include <memory>

#include "core/node/node.hpp"

namespace quorvel::nodes::edge {

std::unique_ptr<core::NodeFactory> make_resource_analyzer_factory();

}  // namespace quorvel::nodes::edge
