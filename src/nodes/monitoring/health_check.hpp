// HealthCheckNode: probes HTTP and TCP targets once per execution, each
// under its own time limit, and gives per-target results, an overall status
// and two counts.
//
// Checks run as one task per target on the executing runtime (or one after
// another when `parallel` is false) and are awaited in target order. Every
// HTTP check builds a client of its own, so no connection outlives a check;
// it follows no redirect, verifies TLS and never keeps a response body.
#pragma once

#include <memory>

#include "core/node/node.hpp"

namespace quorvel::nodes::monitoring {

std::unique_ptr<core::NodeFactory> make_health_check_factory();

}  // namespace quorvel::nodes::monitoring
