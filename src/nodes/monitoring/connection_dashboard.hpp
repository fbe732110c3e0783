// ConnectionDashboardNode: summarises one snapshot of a connection pool:
// the number of connections, how many are active ("active", "connected") and
// in error ("error", "failed"), the average and 95th-percentile latency, and
// a count per value of one dimension.
//
// Inputs: `connections` (required array of {status, source, target,
// protocol, metrics: {latency_ms}}; every element counts in the total, only
// objects in the rest; a missing or non-string field reads "unknown") and
// `aggregate_by` ("protocol", "source", "target"; anything else, or no
// string, groups by status). Outputs: `dashboard` (the three counts, plus
// `avg_latency_ms` from one sample and `p95_latency_ms` from two),
// `total_connections`, `active_count`, `error_count`, `aggregation`.
//
// Pure; safe from any thread.
#pragma once

#include <memory>

#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::monitoring {

Result<core::ValueMap, core::NodeError> summarise_connections(const core::ValueMap& inputs);

std::unique_ptr<core::NodeFactory> make_connection_dashboard_factory();

}  // namespace quorvel::nodes::monitoring
