/*
 * Turns the way a run ended into an outcome and passes it on to the configured stores.
 * terminal_transition_awaits() tells which of two paths fits: the plain function when no store has
 * to be awaited, or the coroutine, which goes through dead letter, execution record, history and
 * checkpoint purge one after another. A store that reports an error is logged and the next step
 * still runs. Both paths end by setting the shared terminal flag, so on the coroutine path a
 * reader that sees it set knows the store writes have been attempted.
 */
#include "core/runtime/terminal_transition.hpp"

#include <utility>

#include "common/log.hpp"
#include "common/metrics/recorder.hpp"
#include "core/log_targets.hpp"
#include "core/runtime/best_effort.hpp"
#include "core/runtime/node_step.hpp"
#include "core/runtime/runtime_metrics.hpp"
#include "core/store_api/checkpoint_store.hpp"
#include "core/store_api/dead_letter_queue.hpp"
#include "core/store_api/execution_store.hpp"
#include "core/store_api/history_store.hpp"
#include "core/workflow/workflow.hpp"

namespace quorvel::core {
namespace {
namespace log = common::log;
}  // namespace

std::string_view to_string(TerminalOutcome outcome) noexcept {
  switch (outcome) {
    case TerminalOutcome::Completed: return "completed";
    case TerminalOutcome::Failed: return "failed";
    case TerminalOutcome::TimedOut: return "timed_out";
    case TerminalOutcome::CancelledByRequest: return "cancelled_by_request";
    case TerminalOutcome::CancelledByDrain: return "cancelled_by_drain";
  }
  // Reached just for a value outside the enumerators. With no default label above, compilers can
  // warn when a new outcome lacks its case.
  return "failed";
}

// Whatever is neither a timeout nor a cancellation falls through to Failed. A cancellation with
// any cause but DrainTimeout counts as requested, and that choice has effects later:
// CancelledByRequest can lead to a checkpoint purge, while CancelledByDrain keeps the checkpoints
// and goes to the dead-letter queue.
TerminalOutcome classify_outcome(const RuntimeExecutionError* error) noexcept {
  if (error == nullptr) return TerminalOutcome::Completed;
  if (error->kind() == RuntimeExecutionError::Kind::Timeout) return TerminalOutcome::TimedOut;
  if (const auto* c = error->get<RuntimeExecutionError::Cancelled>()) {
    return c->cause == CancelCause::DrainTimeout ? TerminalOutcome::CancelledByDrain
                                                 : TerminalOutcome::CancelledByRequest;
  }
  return TerminalOutcome::Failed;
}

namespace {

void log_transition(const RunShared& run, std::string_view outcome) {
  // The level is tested first so that the field strings are not built while debug logging is off.
  if (log::enabled(log::Level::Debug)) {
    run.span.debug(kRuntimeTarget, "recording terminal transition",
                   {{"run_id", run.run_id}, {"outcome", std::string(outcome)}, {"reattach", "false"}});
  }
}

}  // namespace

// The kill test must stay the same as in record_terminal_transition(), or a due purge could be
// skipped. A checkpoint store alone gives true just for such a killed run; a Completed run with no
// other store takes the short path. A dead-letter store gives true for every outcome, even
// Completed, for which nothing is pushed.
bool terminal_transition_awaits(const RuntimeServices& services, const TerminalInputs& in) noexcept {
  const RuntimeStores& stores = services.stores;
  const bool kill = in.outcome == TerminalOutcome::CancelledByRequest && services.config.purge_checkpoint_on_cancel;
  return stores.dead_letter || stores.execution || stores.history || (kill && stores.checkpoint);
}

void record_terminal_transition_now(const RunShared& run, const TerminalInputs& in) {
  log_transition(run, to_string(in.outcome));
  if (in.terminal_flag) in.terminal_flag->store(true);
}

boost::asio::awaitable<void> record_terminal_transition(std::shared_ptr<RuntimeServices> services,
                                                        std::shared_ptr<RunShared> run, TerminalInputs in) {
  // These references stay valid across the suspensions below because the coroutine frame owns the
  // shared_ptr.
  const RuntimeConfig& config = services->config;
  const RuntimeStores& stores = services->stores;
  // Only the records below carry the end time as text; formatting it is not free.
  const bool records = stores.dead_letter || stores.execution || stores.history;
  const std::string completed_at = records ? now_utc_timestamp(services->clock) : std::string();
  std::optional<std::string> error_text;
  // in.error is a raw pointer, so its text is taken here, before the first co_await. Later steps
  // use the copy, and the error object need not live past that point.
  if (in.error != nullptr) error_text = in.error->to_string();
  const std::string outcome(to_string(in.outcome));
  const bool kill = in.outcome == TerminalOutcome::CancelledByRequest && config.purge_checkpoint_on_cancel;
  log_transition(*run, outcome);

  // A drain cancellation is pushed like a failure, although the records below give it the status
  // Cancelled.
  const bool dead_letter = in.outcome == TerminalOutcome::Failed || in.outcome == TerminalOutcome::TimedOut ||
                           in.outcome == TerminalOutcome::CancelledByDrain;
  if (dead_letter && stores.dead_letter) {
    NodeOutputs copy;
    {
      // The results are copied under the lock and the lock is released at the end of this block,
      // so it is not held while the store is being written. Nodes without outputs are left out of
      // the copy.
      auto guard = co_await run->results->mutex.lock();
      const Workflow& workflow = *run->workflow;
      for (const std::size_t index : workflow.ids_in_order()) {
        const auto& slot = run->results->nodes[index];
        if (slot.outputs) copy.emplace_hint(copy.end(), workflow.node(index).id, *slot.outputs);
      }
    }
    DeadLetterEntry entry;
    entry.run_id = run->run_id;
    entry.workflow_hash = run->workflow_hash;
    entry.error = error_text.value_or("");
    entry.retry_count = 0;
    entry.failed_at = completed_at;
    const auto& policy = services->extensions->redaction;
    // With redaction off, the entry carries the raw inputs and outputs. With a policy that has
    // rules, it carries redacted outputs and no inputs. With redaction on but no policy or an
    // empty one, both are left out, and the entry keeps the ids, the error text and the time.
    if (!config.terminal_redaction) {
      entry.inputs = *run->inputs;
      for (auto& [id, outputs] : copy) entry.partial_results.insert(std::string_view(id), Value(std::move(outputs)));
    } else if (policy && !policy->empty()) {
      for (auto& [id, outputs] : copy) {
        redact_outputs(outputs, *policy);
        entry.partial_results.insert(std::string_view(id), Value(std::move(outputs)));
      }
    }
    auto r = co_await stores.dead_letter->push(std::move(entry));
    if (!r) {
      services->metrics->record_dlq_push_failed();
      run->span.error(kRuntimeTarget, "failed to push terminal execution to the dead letter queue: this run is NOT on the retry surface",
                 {{"run_id", run->run_id}, {"outcome", outcome}, {"error", r.error().to_string()}});
    }
  }

  if (stores.execution) {
    StringMap metadata;
    // The prior row is read first because the new record replaces its metadata. The result has two
    // layers: an error means the read failed, while an empty optional means there is no row yet.
    auto existing = co_await stores.execution->get(run->run_id);
    if (!existing) {
      run->span.error(kRuntimeTarget,
                 "execution_store.get(terminal) failed: the record below REPLACES the prior row's metadata instead of "
                 "merging over it. Any kill marker on this run_id is lost, and a later resume of a pre-kill checkpoint "
                 "will not be refused",
                 {{"run_id", run->run_id}, {"operation", "get"}, {"error", existing.error().to_string()}});
      metadata = in.run_metadata;
    } else if (!existing->has_value()) {
      metadata = in.run_metadata;
    } else {
      metadata = std::move((*existing)->metadata);
      // This run's value wins on a shared key, and keys found just in the prior row survive, such
      // as an earlier quorvel_run_killed_at.
      for (const auto& [k, v] : in.run_metadata) metadata.insert_or_assign(k, v);
    }
    metadata.insert_or_assign("quorvel_terminal_outcome", outcome);
    metadata.insert_or_assign("quorvel_checkpoint_purged", kill ? "true" : "false");
    if (kill) metadata.insert_or_assign("quorvel_run_killed_at", completed_at);
    ExecutionRecord record;
    record.run_id = run->run_id;
    record.workflow_hash = run->workflow_hash;
    // The status is coarser than the outcome: TimedOut is stored as Failed, and the exact
    // "timed_out" is kept in the metadata key set above.
    record.status = in.outcome == TerminalOutcome::Completed ? ExecutionStatus::Completed
                    : (in.outcome == TerminalOutcome::Failed || in.outcome == TerminalOutcome::TimedOut)
                        ? ExecutionStatus::Failed
                        : ExecutionStatus::Cancelled;
    record.started_at = in.started_at;
    record.completed_at = completed_at;
    // The record's duration is signed, so a value above INT64_MAX is clamped instead of turning
    // negative.
    record.duration_us = static_cast<std::int64_t>(std::min<std::uint64_t>(in.elapsed_us, INT64_MAX));
    record.node_count = static_cast<std::int64_t>(run->workflow->node_count());
    record.error = error_text;
    record.metadata = std::move(metadata);
    co_await best_effort(
        run->span, "execution_store.record(terminal) failed; continuing",
        [&] { return log::Fields{{"run_id", run->run_id}, {"outcome", outcome}}; },
        stores.execution->record(std::move(record)));
  }

  if (stores.history) {
    WorkflowHistoryRecord record;
    {
      // Entries and both hit counts are copied under one lock, so they belong to the same moment.
      auto guard = co_await run->history.mutex->lock();
      record.nodes = run->history.entries;
      record.classification = {run->history.first_set_hits, run->history.second_set_hits};
    }
    record.run_id = run->run_id;
    record.workflow_hash = run->workflow_hash;
    record.status = in.outcome == TerminalOutcome::Completed ? ExecutionStatus::Completed
                    : (in.outcome == TerminalOutcome::Failed || in.outcome == TerminalOutcome::TimedOut)
                        ? ExecutionStatus::Failed
                        : ExecutionStatus::Cancelled;
    record.started_at = in.started_at;
    record.completed_at = completed_at;
    record.duration_us = in.elapsed_us;
    record.tenant_id = services->extensions->tenant;
    record.agent_id = services->extensions->agent_id;
    record.error = error_text;
    record.node_count = run->workflow->node_count();
    record.metadata = in.run_metadata;
    co_await best_effort(
        run->span, "history_store.record(terminal) failed; continuing",
        [&] { return log::Fields{{"run_id", run->run_id}, {"operation", "record"}, {"outcome", outcome}}; },
        stores.history->record(std::move(record)));
  }

  // The purge comes after the execution record, so the kill marker has been offered to that store
  // before the payload is deleted. On success *r is the number of checkpoints deleted.
  if (kill && stores.checkpoint) {
    auto r = co_await stores.checkpoint->delete_run(run->run_id);
    if (r) {
      run->span.debug(kRuntimeTarget, "purged the cancelled run's checkpoint payload",
                 {{"run_id", run->run_id}, {"checkpoints_deleted", std::to_string(*r)}});
    } else {
      services->metrics->record_checkpoint_purge_failed();
      run->span.error(kRuntimeTarget,
                 "checkpoint purge FAILED: this run was cancelled and its checkpoint payload \u2014 every completed "
                 "node's full output plus the raw workflow inputs \u2014 is still in the checkpoint store, and still "
                 "resumable. Re-run the purge or delete the run's checkpoints out of band.",
                 {{"run_id", run->run_id}, {"error", r.error().to_string()}});
    }
  }
  if (in.terminal_flag) in.terminal_flag->store(true);
}

}  // namespace quorvel::core
