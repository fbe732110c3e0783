// MetricsCollectorNode: aggregates one batch of metric samples into
// counters (summed), gauges (last sample) and histograms (every sample, in
// arrival order) keyed by name, and gives the number of samples taken, a
// Prometheus text exposition and the same aggregates as an object.
//
// Input: `metrics` (required array of {name, type, value}; a non-object
// element is skipped; name defaults to "unknown", type to "gauge" and a
// non-numeric value counts as 1.0; an unknown type is a gauge). Outputs:
// `recorded`, `prometheus_text`, `metrics_snapshot` {counters, gauges,
// histograms}.
//
// Every execution starts from empty aggregates. Pure; safe from any thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::monitoring {

// The aggregates of one batch, each ordered by name bytes.
struct MetricAggregates {
  std::map<std::string, double> counters;
  std::map<std::string, double> gauges;
  std::map<std::string, std::vector<double>> histograms;
};

// The exposition: per counter, then gauge, then histogram, a "# TYPE" line
// and its value lines ("<name>_sum", "<name>_count" for histograms), joined
// by line feeds with none after the last; empty for no metrics. Numbers use
// the shortest round-trip decimal without exponent. A CR or LF in a name is
// written as "_", so a name cannot start a line of its own; every other
// byte is written as received.
std::string prometheus_text(const MetricAggregates& aggregates);

Result<core::ValueMap, core::NodeError> collect_metrics(const core::ValueMap& inputs);

std::unique_ptr<core::NodeFactory> make_metrics_collector_factory();

}  // namespace quorvel::nodes::monitoring
