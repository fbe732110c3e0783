// Node errors the families build the same way. Pure; safe from any thread.
#pragma once

#include <string>

#include "core/node/node_error.hpp"

namespace quorvel::nodes {

// ExecutionFailed `message` whose source is `source_text`: the failing
// party's own words (a transport, a parser, a decoder), so a caller can tell
// them from the node's framing and the run error's chain shows them once.
core::NodeError failed_with_source(std::string message, std::string source_text);

}  // namespace quorvel::nodes
