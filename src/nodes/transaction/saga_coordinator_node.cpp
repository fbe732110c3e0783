// SagaCoordinatorNode: sagas in the process-wide saga register. A workflow
// starts a saga, reports each step it carried out and, on a failed step,
// gets every completed step compensated newest first by a SagaStepNode the
// coordinator builds itself. The node never runs forward actions, and no
// saga advances on its own.
//
// A writer lock is held only while a record is read and changed, never
// across a wait: step_failed marks the saga compensating (so a concurrent
// completion, abort or second failure is refused or sees it unchanged),
// releases the lock, runs the compensations one at a time, and locks again
// to store their results.
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/async/watch.hpp"
#include "common/log.hpp"
#include "common/uuid.hpp"
#include "core/nodes/node_support.hpp"
#include "core/runtime/execution_context.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"
#include "nodes/support/value_conversions.hpp"
#include "nodes/transaction/binding.hpp"
#include "nodes/transaction/registers.hpp"
#include "nodes/transaction/saga_persistence.hpp"
#include "nodes/transaction/transaction_nodes.hpp"

namespace quorvel::nodes::transaction {

namespace saga_coordinator_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using Outcome = Result<ValueMap, NodeError>;

constexpr std::string_view kType = "SagaCoordinatorNode";
constexpr std::string_view kTarget = "quorvel_nodes::transaction::saga_coordinator";
// Shown when an operation is refused; keep it in step with the branches of execute.
constexpr std::string_view kOperations = "one of: start, step_complete, step_failed, abort, get_status";

std::vector<ParamRow> input_rows() {
  return {
      {"operation", ParamType::Kind::String, "Operation: start, step_complete, step_failed, abort, get_status", true},
      {"saga_id", ParamType::Kind::String, "Saga ID (auto-generated on start)"},
      {"steps", ParamType::array(ParamType::Kind::Object), "Ordered step configurations for start"},
      {"step_id", ParamType::Kind::String, "Step ID for step_complete/step_failed"},
      {"step_result", ParamType::Kind::Object, "Result from step execution"},
  };
}

std::vector<ParamRow> output_rows() {
  return {
      {"saga_id", ParamType::Kind::String, "Saga identifier"},
      {"status", ParamType::Kind::String, "Current saga status"},
      {"completed_steps", ParamType::array(ParamType::Kind::String), "List of completed step IDs"},
      {"failed_step", ParamType::Kind::String, "ID of the failed step"},
      {"compensation_results", ParamType::array(ParamType::Kind::Object), "Results from compensation actions"},
  };
}

// Copies everything it returns, so the map stays valid after the record's lock is released.
// Callers run it inside a register callback, or on a record not yet registered. `failed_step` is
// null until a step has failed.
ValueMap saga_output(const SagaRecord& r) {
  ValueMap out;
  out.insert("saga_id", Value(r.saga_id));
  out.insert("status", Value(saga_status_text(r.status)));
  out.insert("completed_steps", string_array(r.completed_steps));
  out.insert("failed_step", r.failed_step ? Value(*r.failed_step) : Value());
  core::Array results;
  for (const Value& v : r.compensation_results) results.push_back(v);
  out.insert("compensation_results", Value(std::move(results)));
  return out;
}

NodeError not_found(std::string_view saga_id) {
  return NodeError::execution_failed("saga '" + std::string(saga_id) + "' not found");
}

// Checks every step before anything is registered, so one bad entry leaves no half-built saga
// behind. The error names the entry by its index from zero, for example "steps[1].step_id".
Outcome saga_start(const std::vector<Value>& steps) {
  if (steps.empty()) {
    return Err(NodeError::invalid_input("steps", "non-empty array of step configurations", "empty array"));
  }
  SagaRecord record;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // An entry that is no object gives a null map and so the same error as a missing or non-string
    // `step_id`.
    const ValueMap* step = steps[i].as_object();
    const Value* id = step ? step->get("step_id") : nullptr;
    if (id == nullptr || id->as_string() == nullptr) {
      return Err(NodeError::invalid_input("steps[" + std::to_string(i) + "].step_id", "string",
                                          "missing or non-string"));
    }
    const Value* action = step->get("action");
    const Value* compensate = step->get("compensate_action");
    // A missing action is stored as an empty object, so later readers need no absent case;
    // action_type reads it as "custom".
    record.steps.push_back(SagaStepConfig{std::string(id->as_string()->view()), action ? *action : empty_object(),
                                          compensate ? *compensate : empty_object()});
  }
  // The id is always generated here; a `saga_id` given to `start` is not used.
  record.saga_id = common::uuid_v4();
  record.status = SagaRunStatus::Executing;
  // Built before the record is moved into the register, and the key is copied out for the same
  // reason.
  ValueMap out = saga_output(record);
  std::string key = record.saga_id;
  saga_register().insert(std::move(key), std::move(record));
  return out;
}

// The status test, the addition and the move to completed happen under one lock, so concurrent
// reports cannot lose a step or finish the saga twice.
Outcome saga_step_complete(const std::string& saga_id, const std::string& step_id) {
  return saga_register().update(saga_id, [&](SagaRecord* r) -> Outcome {
    if (r == nullptr) return Err(not_found(saga_id));
    if (r->status != SagaRunStatus::Executing) {
      return Err(NodeError::execution_failed("cannot complete step on saga '" + saga_id + "': status is '" +
                                             std::string(saga_status_text(r->status)) + "'"));
    }
    // A step reported twice while the saga is executing counts once, and the repeat still
    // succeeds.
    if (std::find(r->completed_steps.begin(), r->completed_steps.end(), step_id) == r->completed_steps.end()) {
      r->completed_steps.push_back(step_id);
    }
    // With three steps, the third distinct id turns the saga completed. Later reports then fail
    // the status test above, even for a step already listed.
    if (r->completed_steps.size() == r->steps.size()) r->status = SagaRunStatus::Completed;
    return saga_output(*r);
  });
}

Outcome saga_abort(const std::string& saga_id) {
  return saga_register().update(saga_id, [&](SagaRecord* r) -> Outcome {
    if (r == nullptr) return Err(not_found(saga_id));
    // A compensating saga is refused too, so an abort cannot slip in while step_failed has
    // released the lock to run compensations. A second abort also fails.
    if (r->status != SagaRunStatus::Pending && r->status != SagaRunStatus::Executing) {
      return Err(NodeError::execution_failed("cannot abort saga '" + saga_id + "': status is '" +
                                             std::string(saga_status_text(r->status)) + "'"));
    }
    r->status = SagaRunStatus::Aborted;
    return saga_output(*r);
  });
}

Outcome saga_get_status(const std::string& saga_id) {
  return saga_register().read(saga_id, [&](const SagaRecord* r) -> Outcome {
    if (r == nullptr) return Err(not_found(saga_id));
    return saga_output(*r);
  });
}

// "YYYY-MM-DDTHH:MM:SSZ"; a clock before the epoch reads as the epoch.
std::string utc_stamp(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  // Whole seconds only; the fraction is dropped.
  auto secs = duration_cast<seconds>(now.time_since_epoch()).count();
  if (secs < 0) secs = 0;
  // With secs = 90061 the day is 1 and the remainder 3661, which prints as "1970-01-02T01:01:01Z".
  const sys_days day{days{secs / 86400}};
  const year_month_day ymd{day};
  const long rem = static_cast<long>(secs % 86400);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), rem / 3600, rem / 60 % 60,
                rem % 60);
  return buf;
}

// Copies the saga under a single read lock, so the overall status and the step statuses describe
// the same moment. Gives nothing when the id is not registered.
std::optional<PersistedSagaState> persisted_state(const std::string& saga_id, const core::ExecutionContext& ctx) {
  // Read before the lock is taken, to keep the callback short.
  const std::string stamp = utc_stamp(ctx.clock().system_now());
  return saga_register().read(saga_id, [&](const SagaRecord* r) -> std::optional<PersistedSagaState> {
    if (r == nullptr) return std::nullopt;
    PersistedSagaState s;
    s.saga_id = r->saga_id;
    s.status = std::string(saga_status_text(r->status));
    for (const SagaStepConfig& step : r->steps) {
      const bool done =
          std::find(r->completed_steps.begin(), r->completed_steps.end(), step.step_id) != r->completed_steps.end();
      // Completion wins: a step first reported complete and then named as failed is saved as
      // "completed". With no failed step the comparison is false, and the step is "pending".
      std::string status = done ? "completed" : (r->failed_step == step.step_id ? "failed" : "pending");
      s.steps.push_back(PersistedSagaStep{step.step_id, std::move(status), step.compensate_action});
    }
    s.completed_steps = r->completed_steps;
    s.compensation_results = r->compensation_results;
    s.created_at = stamp;
    s.updated_at = stamp;
    s.failed_step = r->failed_step;
    return s;
  });
}

// Keeps no saga state of its own, so any instance can continue a saga that another started. The
// persistence pointer may be null, in which case nothing is saved.
class SagaCoordinatorNode final : public core::nodes::ParamListNode {
 public:
  explicit SagaCoordinatorNode(std::shared_ptr<SagaPersistence> persistence)
      : core::nodes::ParamListNode(instance_params(input_rows()), instance_params(output_rows())),
        persistence_(std::move(persistence)) {}

  std::string_view type_name() const override { return kType; }

  // Checks the inputs each operation needs, changes the register through one of the saga_
  // functions or step_failed, then saves the new state if a store is set.
  boost::asio::awaitable<Outcome> execute(ValueMap inputs, const core::ExecutionContext& ctx) const override {
    const auto operation = bound_string(inputs, "operation");
    const auto saga_id = bound_string(inputs, "saga_id");
    const auto step_id = bound_string(inputs, "step_id");
    const auto steps = bound_list(inputs, "steps");
    // Releases the inputs not bound above, so that they are not kept in the coroutine frame across
    // the waits below.
    inputs = ValueMap();
    // A local copy held by the coroutine frame, so the store stays alive across the waits even if
    // the node is released meanwhile.
    const std::shared_ptr<SagaPersistence> persistence = persistence_;

    if (!operation) co_return Err(NodeError::missing_input("operation"));
    const std::string& op = *operation;
    // Only an initial value; each branch replaces it or returns first.
    Outcome out = Err(NodeError::internal("unreachable"));
    if (op == "start") {
      if (!steps) co_return Err(NodeError::missing_input("steps"));
      out = saga_start(*steps);
    } else if (op == "step_complete") {
      if (!saga_id) co_return Err(NodeError::missing_input("saga_id"));
      if (!step_id) co_return Err(NodeError::missing_input("step_id"));
      out = saga_step_complete(*saga_id, *step_id);
    } else if (op == "step_failed") {
      if (!saga_id) co_return Err(NodeError::missing_input("saga_id"));
      if (!step_id) co_return Err(NodeError::missing_input("step_id"));
      out = co_await step_failed(*saga_id, *step_id, ctx);
    } else if (op == "abort") {
      if (!saga_id) co_return Err(NodeError::missing_input("saga_id"));
      out = saga_abort(*saga_id);
    } else if (op == "get_status") {
      if (!saga_id) co_return Err(NodeError::missing_input("saga_id"));
      // Returns directly, past the saving below, because a read changes nothing.
      co_return saga_get_status(*saga_id);
    } else {
      co_return Err(core::nodes::unknown_operation(kOperations, op));
    }
    // A refused operation is not saved. A step_failed on a saga that was not executing counts as a
    // success, so the unchanged state is saved again.
    if (out && persistence) {
      std::string id;
      if (op == "start") {
        // For `start` the new id exists only in the output. The other operations that get here
        // have already required `saga_id`.
        const Value* v = out->get("saga_id");
        if (v != nullptr && v->as_string() != nullptr) id = std::string(v->as_string()->view());
      } else {
        id = *saga_id;
      }
      co_await persist(*persistence, id, ctx);
    }
    co_return out;
  }

 private:
  static boost::asio::awaitable<void> persist(SagaPersistence& persistence, const std::string& saga_id,
                                              const core::ExecutionContext& ctx) {
    // Reads the record afresh instead of using the operation's output, so the saved state may
    // already include a later change by a concurrent caller.
    auto state = persisted_state(saga_id, ctx);
    if (!state) co_return;
    auto saved = co_await persistence.save_state(std::move(*state));
    // A failed save is only logged. The register has already changed and the operation keeps its
    // result, so the store can lag behind until a later save succeeds.
    if (!saved) {
      common::log::warn(kTarget, "failed to persist saga state",
                        {{"saga_id", saga_id}, {"error", saved.error().to_string()}});
    }
  }

  // The completed steps to compensate, newest first, each with the first
  // configuration of its id (none: the id was never configured).
  struct PassStart {
    // When set, it is the finished output, and the two lists below are empty.
    std::optional<ValueMap> unchanged;  // the saga was not executing
    std::vector<std::pair<std::string, std::ptrdiff_t>> todo;  // index into configs, or -1
    // Copies, because the record must not be touched once the lock is released for the
    // compensations.
    std::vector<SagaStepConfig> configs;
  };

  // Works in three phases: mark the saga and copy what is needed under the lock, compensate with
  // no lock held, then store the results under the lock again. The two strings are references, so
  // the caller must keep them alive until this coroutine ends, as execute does by awaiting it.
  static boost::asio::awaitable<Outcome> step_failed(const std::string& saga_id, const std::string& step_id,
                                                     const core::ExecutionContext& ctx) {
    auto begun = saga_register().update(saga_id, [&](SagaRecord* r) -> Result<PassStart, NodeError> {
      if (r == nullptr) return Err(not_found(saga_id));
      // A success with the current state, not an error: a repeated failure report changes nothing
      // and starts no second pass.
      if (r->status != SagaRunStatus::Executing) return PassStart{saga_output(*r), {}, {}};
      r->status = SagaRunStatus::Compensating;
      r->failed_step = step_id;
      PassStart pass;
      pass.configs.reserve(r->completed_steps.size());
      for (auto it = r->completed_steps.rbegin(); it != r->completed_steps.rend(); ++it) {
        const auto cfg = std::find_if(r->steps.begin(), r->steps.end(),
                                      [&](const SagaStepConfig& c) { return c.step_id == *it; });
        if (cfg == r->steps.end()) {
          pass.todo.emplace_back(*it, -1);
        } else {
          pass.todo.emplace_back(*it, static_cast<std::ptrdiff_t>(pass.configs.size()));
          pass.configs.push_back(*cfg);
        }
      }
      return pass;
    });
    if (!begun) co_return Err(std::move(begun).error());
    if (begun->unchanged) co_return std::move(*begun->unchanged);

    // Built from an empty configuration, so every pass's node is alike: one
    // serves them all.
    static const std::shared_ptr<const core::Node> compensator = make_saga_step_node(ValueMap());
    // A new token, not one taken from `ctx`, so a cancellation of the calling run does not reach
    // the compensations through it.
    const common::async::CancellationToken step_token;
    // Only the second half of the pair is kept, so nothing here can change the Running state it
    // was made with.
    const auto step_signal = common::async::make_watch(core::RunState::Running).second;
    std::vector<Value> results;
    for (const auto& [done, at] : begun->todo) {
      // A step without a configuration has no action to run and gets no entry, so the results can
      // be fewer than the completed steps.
      if (at < 0) continue;
      // The pointer stays valid across the wait because `configs` is not changed any more.
      const SagaStepConfig* config = &begun->configs[static_cast<std::size_t>(at)];
      const std::string type = action_type(config->compensate_action);
      const std::string key = saga_step_key(saga_id, done);
      // A step may have been reported complete without a record in the step register. It then gets
      // one here, with its compensate action but no result and zero time; a record already there
      // is kept as it is.
      if (!saga_step_register().contains(key)) {
        saga_step_register().insert(key, SagaStepRecord{done, saga_id, config->compensate_action, std::nullopt, 0,
                                                        SagaStepRecordStatus::Completed});
      }
      ValueMap step_inputs;
      step_inputs.insert("step_id", Value(done));
      step_inputs.insert("saga_id", Value(saga_id));
      step_inputs.insert("operation", Value("compensate"));
      // Passes on the caller's run id and clock. The second argument tells the compensations
      // apart: saga "s1" and step "pay" give "s1:compensate:pay".
      const core::ExecutionContext step_ctx(ctx.run_id(), saga_id + ":compensate:" + done,
                                            step_token, nullptr, nullptr, std::nullopt, nullptr, step_signal,
                                            false, ctx.clock());
      // Awaited inside the loop, so an older step is compensated only after the newer one has
      // ended.
      auto ran = co_await compensator->execute(std::move(step_inputs), step_ctx);
      ValueMap result;
      result.insert("step_id", Value(done));
      result.insert("compensation_type", Value(type));
      if (ran) {
        const Value* status = ran->get("step_status");
        // Takes the status the step node reports, or "compensated" when a successful run gives no
        // string there.
        result.insert("status", status != nullptr && status->as_string() != nullptr ? *status : Value("compensated"));
      } else {
        const std::string error = ran.error().to_string();
        common::log::warn(kTarget, "compensation failed for saga step",
                          {{"saga_id", saga_id}, {"step_id", done}, {"error", error}});
        // The failure is recorded in this step's entry and the loop goes on, so one failed
        // compensation does not keep the older steps from theirs.
        result.insert("status", Value("compensation_failed"));
        result.insert("error", Value(error));
      }
      results.push_back(Value(std::move(result)));
    }

    // Looks the record up again, since the pointer from the first callback is not valid outside
    // it.
    co_return saga_register().update(saga_id, [&](SagaRecord* r) -> Outcome {
      if (r == nullptr) return Err(NodeError::execution_failed("saga '" + saga_id + "' disappeared during compensation"));
      r->compensation_results = std::move(results);
      // The saga ends as failed even when every compensation succeeded; how each one went is told
      // only by its entry in the results.
      r->status = SagaRunStatus::Failed;
      return saga_output(*r);
    });
  }

  std::shared_ptr<SagaPersistence> persistence_;
};

}  // namespace saga_coordinator_detail

// The store may be null, as execute tests it before saving.
std::shared_ptr<const core::Node> make_saga_coordinator_node(std::shared_ptr<SagaPersistence> persistence) {
  return std::make_shared<saga_coordinator_detail::SagaCoordinatorNode>(std::move(persistence));
}

// The configuration is ignored, so all nodes from this factory are alike and work on the same
// register.
std::unique_ptr<core::NodeFactory> make_saga_coordinator_factory() {
  using namespace saga_coordinator_detail;
  return make_library_factory(
      library_metadata(kType, "transaction",
                       "Coordinates multi-step saga execution with automatic compensation on failure",
                       metadata_params(input_rows()), metadata_params(output_rows()),
                       {"transaction", "saga", "coordinator", "compensation"}),
      [](core::ValueMap) -> core::NodeResult { return make_saga_coordinator_node(); });
}

}  // namespace quorvel::nodes::transaction
