// RetryNode: waits out an exponential backoff for the attempt number the
// workflow supplies, then forwards `data`. It never re-runs other nodes.
#pragma once

#include <cstdint>
#include <memory>

#include "core/node/node.hpp"

namespace quorvel::core::nodes {

// Configuration: `max_retries` (integer, default 3), `initial_delay_ms`
// (integer, default 100) and `backoff_multiplier` (float only, default 2.0);
// negative integers count as zero.
//
// With an `error` input present at attempt n: n >= max_retries fails with
// "max retries exceeded (<max_retries> attempts)"; otherwise the node waits
// backoff_delay_ms(n) on the run's clock, giving up with NodeError::Cancelled
// when the node is cancelled.
std::unique_ptr<NodeFactory> make_retry_node_factory();

// initial_delay_ms * multiplier^(attempt - 1) in whole milliseconds, 0 for
// attempt 0. Truncates toward zero; negative or NaN gives 0 and anything
// from 2^64 up gives 2^64 - 1.
std::uint64_t backoff_delay_ms(std::uint64_t initial_delay_ms, double multiplier, std::uint32_t attempt) noexcept;

}  // namespace quorvel::core::nodes
