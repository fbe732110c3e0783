// WaitNode: waits on the run's clock, then forwards `data`.
#pragma once

#include <memory>

#include "core/node/node.hpp"

namespace quorvel::core::nodes {

// Configuration: `duration_ms` (integer, default 1000); an integer
// `duration_ms` input overrides it for one execution. Negative delays count
// as zero and overlong ones saturate. A cancelled node stops waiting and
// fails with NodeError::Cancelled.
std::unique_ptr<NodeFactory> make_wait_node_factory();

}  // namespace quorvel::core::nodes
