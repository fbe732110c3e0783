// SagaStepNode: one saga step against the process-wide step register.
// "execute" evaluates the forward descriptor (type "fail" fails, every other
// type succeeds at once) and registers the step with its result and its
// compensating descriptor; "compensate" marks a registered step compensated.
//
// The body never waits, so it always finishes on its first run: the
// `timeout_seconds` deadline (negative counting as 0, saturating) is formed
// but can never pass first, and a zero timeout still runs the operation once.
#include <chrono>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/async/clock.hpp"
#include "core/nodes/node_support.hpp"
#include "core/runtime/execution_context.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"
#include "nodes/transaction/binding.hpp"
#include "nodes/transaction/registers.hpp"
#include "nodes/transaction/transaction_nodes.hpp"

namespace quorvel::nodes::transaction {

namespace saga_step_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

// Executes or undoes one saga step purely as a record in the step register. execute_now gathers
// its inputs into a Bound, checks both ids and hands over to execute_step or compensate_step,
// which share nothing but the record stored under saga_step_key. A Completed record answers a
// repeated execute, and compensation turns a Completed or Failed record into a Compensated one. A
// compensate therefore needs an earlier execute with the same two ids. Both paths shape their
// reply with step_output.
constexpr std::string_view kType = "SagaStepNode";
constexpr std::int64_t kDefaultTimeout = 30;

// Feeds both the node instance and the factory's metadata, so a change here reaches both. The
// default of 30 in the text is typed by hand and has to follow kDefaultTimeout.
std::vector<ParamRow> input_rows() {
  return {
      {"step_id", ParamType::Kind::String, "Unique step identifier within the saga", true},
      {"saga_id", ParamType::Kind::String, "Saga identifier this step belongs to", true},
      {"action", ParamType::Kind::Object, "Forward action descriptor"},
      {"compensate_action", ParamType::Kind::Object, "Compensating action descriptor for rollback"},
      {"timeout_seconds", ParamType::Kind::Integer, "Step execution timeout (default 30)"},
      {"operation", ParamType::Kind::String, "execute or compensate (default: execute)"},
  };
}

std::vector<ParamRow> output_rows() {
  return {
      {"step_result", ParamType::Kind::Object, "Result from executing the action"},
      {"step_status", ParamType::Kind::String, "Step status: completed, failed, or compensated"},
      {"compensation_available", ParamType::Kind::Boolean, "Whether compensation is registered"},
      {"execution_time_ms", ParamType::Kind::Integer, "Execution time in milliseconds"},
  };
}

// A missing result becomes an empty object, which covers Failed records, as they hold none. The
// milliseconds are capped at INT64_MAX because a larger unsigned value would not fit the signed
// output.
ValueMap step_output(const std::optional<Value>& result, std::string_view status, bool available,
                     std::uint64_t ms) {
  ValueMap out;
  out.insert("step_result", result ? *result : empty_object());
  out.insert("step_status", Value(status));
  out.insert("compensation_available", Value(available));
  out.insert("execution_time_ms", Value(static_cast<std::int64_t>(std::min<std::uint64_t>(ms, INT64_MAX))));
  return out;
}

// Whole milliseconds since `start`, truncated.
std::uint64_t elapsed_ms(const core::ExecutionContext& ctx, common::async::SteadyTime start) {
  const auto d = ctx.clock().steady_now() - start;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // A negative difference counts as 0, since the unsigned cast would turn -1 into
  // 18446744073709551615.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The ids stay optional so that execute_now can name the missing one; both operations dereference
// them untested and rely on that check.
struct Bound {
  std::optional<std::string> step_id;
  std::optional<std::string> saga_id;
  std::string operation;
  std::optional<Value> action;
  Value compensate_action;
  std::int64_t timeout_seconds;
};

Result<ValueMap, NodeError> execute_step(const Bound& in, const core::ExecutionContext& ctx) {
  const std::string& step_id = *in.step_id;
  const std::string& saga_id = *in.saga_id;
  // Tested before the register lookup, so even a repeat of a Completed step has to bring an
  // action.
  if (!in.action) return Err(NodeError::missing_input("action"));
  const auto start = ctx.clock().steady_now();
  const std::string key = saga_step_key(saga_id, step_id);

  // Only a Completed record ends the call early: the caller gets the first result and time again,
  // and the new descriptors are ignored. A Failed or Compensated record falls through and the step
  // is evaluated afresh. The reply is built inside the callback, so no pointer to the record
  // leaves it.
  auto existing = saga_step_register().read(key, [](const SagaStepRecord* r) -> std::optional<ValueMap> {
    if (r == nullptr || r->status != SagaStepRecordStatus::Completed) return std::nullopt;
    return step_output(r->result, "completed", true, r->execution_time_ms);
  });
  if (existing) return std::move(*existing);

  const std::string type = action_type(*in.action);
  Value result;
  if (type == "noop") {
    ValueMap r;
    r.insert("status", Value("ok"));
    r.insert("action_type", Value("noop"));
    result = Value(std::move(r));
  } else if (type == "fail") {
    // Recorded before the error returns, so a later compensate finds the step, without a result
    // but with its compensating descriptor.
    saga_step_register().insert(key, SagaStepRecord{step_id, saga_id, in.compensate_action, std::nullopt,
                                                    elapsed_ms(ctx, start), SagaStepRecordStatus::Failed});
    return Err(NodeError::execution_failed("saga step '" + step_id + "' action explicitly failed"));
  } else {
    // The type is echoed, not acted on: type "x" with params {"n": 1} gives status "ok",
    // action_type "x" and the same params. An action that is no object, or has no params, gets an
    // empty object there.
    ValueMap r;
    r.insert("status", Value("ok"));
    r.insert("action_type", Value(type));
    const Value* params = in.action->as_object() ? in.action->as_object()->get("params") : nullptr;
    r.insert("params", params ? *params : empty_object());
    result = Value(std::move(r));
  }
  const std::uint64_t ms = elapsed_ms(ctx, start);
  saga_step_register().insert(
      key, SagaStepRecord{step_id, saga_id, in.compensate_action, result, ms, SagaStepRecordStatus::Completed});
  return step_output(result, "completed", true, ms);
}

Result<ValueMap, NodeError> compensate_step(const Bound& in, const core::ExecutionContext& ctx) {
  const std::string& step_id = *in.step_id;
  const std::string& saga_id = *in.saga_id;
  const auto start = ctx.clock().steady_now();
  // Lookup, status test and change share one update call, so two compensations of a step cannot
  // both find it uncompensated.
  return saga_step_register().update(
      saga_step_key(saga_id, step_id), [&](SagaStepRecord* r) -> Result<ValueMap, NodeError> {
        if (r == nullptr) {
          return Err(NodeError::execution_failed("saga step '" + saga_id + ":" + step_id + "' not found in registry"));
        }
        // A repeat succeeds and changes nothing. Its step_result is the stored forward result,
        // whereas the first compensation returned the summary built below, which is not kept in
        // the record.
        if (r->status == SagaStepRecordStatus::Compensated) {
          return step_output(r->result, "compensated", false, r->execution_time_ms);
        }
        ValueMap result;
        result.insert("status", Value("compensated"));
        result.insert("compensation_type", Value(action_type(r->compensate_action)));
        r->status = SagaStepRecordStatus::Compensated;
        r->execution_time_ms = elapsed_ms(ctx, start);
        return step_output(Value(std::move(result)), "compensated", false, r->execution_time_ms);
      });
}

class SagaStepNode final : public core::nodes::SyncParamListNode {
 public:
  explicit SagaStepNode(std::int64_t timeout_seconds)
      : core::nodes::SyncParamListNode(instance_params(input_rows()), instance_params(output_rows())),
        timeout_seconds_(timeout_seconds) {}

  std::string_view type_name() const override { return kType; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext& ctx) const override {
    Bound in{bound_string(inputs, "step_id"),
             bound_string(inputs, "saga_id"),
             bound_string(inputs, "operation").value_or("execute"),
             bound_json(inputs, "action"),
             bound_json(inputs, "compensate_action").value_or(empty_object()),
             bound_integer(inputs, "timeout_seconds").value_or(timeout_seconds_)};
    // Bound holds its own strings, so the map can be released before the operation starts; nothing
    // below may read inputs again.
    inputs = ValueMap();
    if (!in.step_id) return Err(NodeError::missing_input("step_id"));
    if (!in.saga_id) return Err(NodeError::missing_input("saga_id"));
    if (in.operation == "execute") return execute_step(in, ctx);
    if (in.operation == "compensate") return compensate_step(in, ctx);
    return Err(NodeError::invalid_input("operation", "execute or compensate", in.operation));
  }

 private:
  std::int64_t timeout_seconds_;
};

}  // namespace saga_step_detail

std::shared_ptr<const core::Node> make_saga_step_node(const core::ValueMap& config) {
  return std::make_shared<saga_step_detail::SagaStepNode>(
      configured_timeout(config, saga_step_detail::kDefaultTimeout));
}

// Goes through make_saga_step_node, so a node made by the library and one made directly treat
// their configuration alike.
std::unique_ptr<core::NodeFactory> make_saga_step_factory() {
  using namespace saga_step_detail;
  return make_library_factory(
      library_metadata(kType, "transaction", "Individual saga step with forward action and compensating action",
                       metadata_params(input_rows()), metadata_params(output_rows()),
                       {"transaction", "saga", "step", "compensation"}),
      [](core::ValueMap config) -> core::NodeResult { return make_saga_step_node(config); });
}

}  // namespace quorvel::nodes::transaction
