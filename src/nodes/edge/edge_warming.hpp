// EdgeWarmingNode: pre-warms HTTP endpoints with bursts of GET requests.
// `warm` sends `requests` (default 3) to one URL, `check` one, `batch` a
// burst to each URL of a list, one URL after the other. Network problems
// never fail the node; they are counted in the endpoint's summary.
//
// A burst runs on a thread of its own with its own client and its own
// permit pool of `concurrency` permits, so its requests never hop between
// the runtime's workers. A request task starts only once a permit is free,
// so at most `concurrency` requests are in flight and a waiting task holds
// no connection. Outcomes are folded in spawn order, whatever order they
// finish in. Out-of-range settings are clamped: `concurrency` below 1 is 1,
// a negative `requests` or `timeout_seconds` is 0 (a zero time limit has
// already expired, it never means "no limit").
#pragma once

#include <memory>

#include "core/node/node.hpp"

namespace quorvel::nodes::edge {

std::unique_ptr<core::NodeFactory> make_edge_warming_factory();

}  // namespace quorvel::nodes::edge
