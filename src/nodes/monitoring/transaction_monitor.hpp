// TransactionMonitorNode: applies transaction lifecycle operations (start,
// update, complete, fail) to a tracker that lives for one execution, and
// reports the status, duration and step count of the record with the
// greatest id, the success rate over settled operations, the settled count
// and the number of active records.
//
// Batch mode (`transactions`, an array of {transaction_id, operation,
// metadata, duration_ms}; declared by the instance only) applies every
// object element in order; otherwise the single operation of
// `transaction_id` and `operation` (both required strings) is applied to an
// empty tracker. An operation other than the four exact names fails with
// InvalidInput("operation", "start, update, complete, or fail", <text>).
// Outputs: `status`, `duration_ms`, `step_count`, `success_rate` (null when
// nothing settled), `settled_transactions`, `active_transactions`.
//
// Nothing is kept between executions. Pure; safe from any thread.
#pragma once

#include <memory>

#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::monitoring {

Result<core::ValueMap, core::NodeError> monitor_transactions(const core::ValueMap& inputs);

std::unique_ptr<core::NodeFactory> make_transaction_monitor_factory();

}  // namespace quorvel::nodes::monitoring
