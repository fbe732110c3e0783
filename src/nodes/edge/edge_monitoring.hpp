// EdgeMonitoringNode: health classification and aggregation of per-node CPU
// and memory records. Pure computation: every execution finishes without
// waiting and nothing is kept between executions.
#pragma once

#include <memory>

#include "core/node/node.hpp"

namespace quorvel::nodes::edge {

std::unique_ptr<core::NodeFactory> make_edge_monitoring_factory();

}  // namespace quorvel::nodes::edge
