/*
 * Replays transaction operations into a Tracker and summarises where they end. A `transactions`
 * array is applied element by element in order, and without one the top-level inputs form a single
 * operation. The Tracker is local to the call, so an update, complete or fail takes effect only if
 * its start came earlier in the same batch. Afterwards one record supplies status, duration and
 * steps, while the rate and the active count cover the whole Tracker.
 */
#include "nodes/monitoring/transaction_monitor.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "nodes/monitoring/monitoring_frame.hpp"

namespace quorvel::nodes::monitoring {

namespace {

using core::Array;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

MonitorTypeSpec spec() {
  return {
      "TransactionMonitorNode",
      kMonitoringCategory,
      "Track transaction lifecycle and success/failure rates",
      {"monitoring", "transaction", "tracking"},
      {
          {"transaction_id", ParamType::Kind::String, "Unique transaction identifier", true},
          {"operation", ParamType::Kind::String, "Operation: start, update, complete, fail", true},
          {"metadata", ParamType::Kind::Object, "Additional transaction metadata"},
          {"duration_ms", ParamType::Kind::Integer, "Transaction duration in milliseconds (for complete/fail)"},
          {"transactions", ParamType::array(ParamType::Kind::Object), "Batch of transactions to process", false,
           false},
      },
      {
          {"status", ParamType::Kind::String, "Transaction status after operation"},
          {"duration_ms", ParamType::Kind::Integer, "Transaction duration", false, false},
          {"step_count", ParamType::Kind::Integer, "Number of update steps", false, false},
          {"success_rate", ParamType::Kind::Float,
           "Success rate over settled transactions; NULL when none have settled"},
          {"settled_transactions", ParamType::Kind::Integer,
           "Denominator of success_rate: transactions in a terminal state"},
          {"active_transactions", ParamType::Kind::Integer, "Number of active transactions"},
      },
  };
}

struct Record {
  std::string status = "active";
  std::int64_t duration_ms = 0;
  std::int64_t step_count = 0;
  ValueMap metadata;  // start's metadata merged with every update's; no output reads it
};

struct Tracker {
  // std::less<> allows lookup by string_view without building a string. The key order also decides
  // which record monitor_transactions reports.
  std::map<std::string, Record, std::less<>> transactions;
  std::uint64_t completed = 0;
  std::uint64_t failed = 0;

  // Applies one operation; false for a name that is not one of the four.
  bool apply(std::string_view id, std::string_view operation, const ValueMap* metadata, std::int64_t duration) {
    if (operation == "start") {
      Record fresh;
      if (metadata != nullptr) fresh.metadata = *metadata;
      // Starting a known id replaces its record, so status, duration, steps and metadata all begin
      // afresh.
      transactions.insert_or_assign(std::string(id), std::move(fresh));
      return true;
    }
    const bool update = operation == "update";
    const bool complete = operation == "complete";
    const bool fail = operation == "fail";
    // Checked before the lookup, so an unrecognised name is refused even when the id is unknown.
    if (!update && !complete && !fail) return false;
    auto it = transactions.find(id);
    // An operation on an id that was never started is accepted but changes nothing, the counters
    // included.
    if (it == transactions.end()) return true;
    Record& r = it->second;
    if (update) {
      // The status isn't consulted, so an update after completion still adds a step and leaves the
      // record settled.
      ++r.step_count;
      if (metadata != nullptr) {
        for (const auto& [key, value] : *metadata) r.metadata.insert(key, value);
      }
    } else {
      r.status = complete ? "completed" : "failed";
      r.duration_ms = duration;
      // The conditional yields the counter itself, not a copy, so the increment reaches the chosen
      // member.
      ++(complete ? completed : failed);
    }
    return true;
  }
};

NodeError invalid_operation(std::string_view operation) {
  return NodeError::invalid_input("operation", "start, update, complete, or fail", std::string(operation));
}

// A missing duration becomes 0, which the output can't tell from a measured 0. apply uses the
// value only for complete and fail.
std::int64_t duration_of(const ValueMap& m) {
  const std::int64_t* d = integer_input(m, "duration_ms");
  return d != nullptr ? *d : 0;
}

}  // namespace

Result<ValueMap, NodeError> monitor_transactions(const ValueMap& inputs) {
  Tracker tracker;
  // An empty array still selects this branch. The result is then the status "unknown", zero counts
  // and a null success rate.
  if (const Array* batch = array_input(inputs, "transactions")) {
    for (const Value& element : *batch) {
      const ValueMap* t = element.as_object();
      if (t == nullptr) continue;
      const std::string_view operation = string_or(*t, "operation", "start");
      // Elements without an id share the record "unknown", and those without an operation count as
      // a start, so two empty objects leave one active transaction.
      if (!tracker.apply(string_or(*t, "transaction_id", "unknown"), operation, object_input(*t, "metadata"),
                         duration_of(*t))) {
        // The first unrecognised operation ends the whole call with an error, and the results of
        // earlier elements are discarded.
        return Err(invalid_operation(operation));
      }
    }
  } else {
    const core::SharedText* id = string_input(inputs, "transaction_id");
    if (id == nullptr) return Err(NodeError::missing_input("transaction_id"));
    const core::SharedText* operation = string_input(inputs, "operation");
    if (operation == nullptr) return Err(NodeError::missing_input("operation"));
    if (!tracker.apply(id->view(), operation->view(), object_input(inputs, "metadata"), duration_of(inputs))) {
      return Err(invalid_operation(operation->view()));
    }
  }

  std::string status = "unknown";
  std::int64_t duration = 0;
  std::int64_t steps = 0;
  if (!tracker.transactions.empty()) {
    // This is the record with the greatest id in string order, not the one touched last. After
    // start a, start b and complete a, the status is b's "active", while one transaction is active
    // and the success rate is 1.0.
    const Record& last = tracker.transactions.rbegin()->second;
    status = last.status;
    duration = last.duration_ms;
    steps = last.step_count;
  }
  std::int64_t active = 0;
  for (const auto& [id, r] : tracker.transactions) active += r.status == "active" ? 1 : 0;
  const std::uint64_t settled = tracker.completed + tracker.failed;

  ValueMap out;
  out.insert("status", Value(status));
  out.insert("duration_ms", Value(duration));
  out.insert("step_count", Value(steps));
  // Active transactions stay out of the rate: 3 completed, 1 failed and 5 active give 0.75. With
  // none settled the value is null, which avoids dividing 0 by 0 and keeps "no data" apart from a
  // rate of 0.
  out.insert("success_rate", settled == 0 ? Value()
                                          : Value(static_cast<double>(tracker.completed) /
                                                  static_cast<double>(settled)));
  out.insert("settled_transactions", Value(static_cast<std::int64_t>(settled)));
  out.insert("active_transactions", Value(active));
  return out;
}

std::unique_ptr<core::NodeFactory> make_transaction_monitor_factory() {
  return make_pure_monitor_factory(spec(), monitor_transactions);
}

}  // namespace quorvel::nodes::monitoring
