// The node execution step: one node of a run, from its concurrency permit
// to its recorded outcome, on the run state of run_state.hpp. A step whose
// node never waits, with nothing around it that must be awaited, runs as a
// plain call instead (execute_node_now).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/async/cancellation_token.hpp"
#include "common/async/join_all.hpp"
#include "common/result.hpp"
#include "core/node/node_dispatcher.hpp"
#include "core/runtime/execution_context.hpp"
#include "core/runtime/run_state.hpp"
#include "core/runtime/runtime_error.hpp"
#include "core/value/value.hpp"

namespace quorvel::core {

// One prepared node execution. Everything not listed here is read from the
// run's workflow (id, type, instance, configuration, connection targets).
// The services and the run are borrowed: the level that made a step outlasts
// it, and a shared_ptr copy per step would touch a count that every run of
// the runtime, on every thread, shares.
struct NodeStep {
  RuntimeServices* services = nullptr;
  RunShared* run = nullptr;
  std::size_t node_index = 0;
  std::size_t level_index = 0;
  ValueMap inputs;  // gathered by the level executor; moved into execute()
  std::optional<std::chrono::nanoseconds> timeout;
  bool no_incoming = false;
  bool idempotency_exempt = false;
  // A child of the run's token for a step that waits or is handed to a
  // dispatcher (it may be cancelled alone); none for a step that runs as a
  // plain call, which nothing cancels but the run: it borrows the run's
  // token (one token per run, no count touched per step).
  std::optional<common::async::CancellationToken> own_token;

  const common::async::CancellationToken& step_token() const noexcept { return own_token ? *own_token : run->cancel; }
};

// The error of a cancelled step: Cancelled (DrainTimeout when the marker
// holds 2, else Requested) when the run token is cancelled, otherwise
// NodeFailed with NodeError::Cancelled.
RuntimeExecutionError cancellation_error(std::string node_id, const common::async::CancellationToken& run_token,
                                         const std::atomic<std::uint8_t>* kill_marker);

// Runs one node: permit, events, history, idempotency lookup, the
// unknown-parameter check, execute() under the timeout and cancellation, and
// the bookkeeping of its outcome. Success means the outputs are in the run's
// results. May be dropped while suspended; nothing further is recorded then.
boost::asio::awaitable<Result<void, RuntimeExecutionError>> execute_node(NodeStep step);

// True when `step` may run as a plain call: its node never waits, and no
// store call the step makes has to be awaited (no history store, no
// idempotency lookup, no per-node checkpoint).
bool runs_inline(const RuntimeServices& services, const NodeStep& step);

// A rough size of what a node has to go through in `inputs`: the bytes of
// each string and byte string, and a fixed share for each element of an
// array or entry of an object (not counting what they hold in turn).
// Constant time per input.
std::size_t input_weight(const ValueMap& inputs) noexcept;

// True when `step` is worth a thread of its own before it has run: its node
// declares cpu_heavy() and its input_weight is at least kHeavyInputWeight,
// about what a digest goes through within the level executor's grain.
inline constexpr std::size_t kHeavyInputWeight = 16 * 1024;
bool heavy_step(const NodeStep& step) noexcept;

// Runs an inline step (see runs_inline) on the calling thread. The caller
// holds a node permit for it and, on success, publishes `outputs` and
// `duration` to the run's results and durations; everything else the step
// records (events, logs, counters, metrics) is recorded here. When `group`
// has been asked to stop by the time the node returns, the run gave up on
// the step and nothing of its outcome is recorded.
Result<void, RuntimeExecutionError> execute_node_now(NodeStep& step, const common::async::TaskGroup* group,
                                                     ValueMap& outputs, std::chrono::nanoseconds& duration);

// True when `step` may be handed to its node's dispatcher together with the
// level's other steps of that dispatcher: the node has one, and no store
// call the step makes has to be awaited (as for runs_inline).
bool dispatches(const RuntimeServices& services, const NodeStep& step);

// Where execute_dispatched leaves each step's outcome, by step index: as
// the inline steps of a level, its outputs and duration on success.
struct StepSlots {
  std::vector<std::optional<Result<void, RuntimeExecutionError>>>& outcomes;
  std::vector<std::optional<ValueMap>>& outputs;
  std::vector<std::chrono::nanoseconds>& durations;
};

// Runs steps `which` of `steps`, all of whose nodes share `dispatcher`, as
// one hand-off per wake-up: each step takes a node permit, is announced and
// handed over with the others that got one, and ends when its outcome comes
// back, its time limit passes or the run is cancelled (the call then goes on
// unwatched and its outcome is dropped). Events, logs, counters and metrics
// are recorded here; outputs and durations are left in `slots` for the
// level to publish. When the wait is cancelled (the run gave up on the
// level) the steps still out end as cancelled and nothing more is recorded.
boost::asio::awaitable<void> execute_dispatched(std::vector<NodeStep>& steps, std::vector<std::size_t> which,
                                                const NodeDispatcher& dispatcher, StepSlots slots);

// Masks `outputs` with `policy`; gives the hits of each set (saturating).
std::pair<std::uint64_t, std::uint64_t> redact_outputs(ValueMap& outputs, const RedactionPolicy& policy);

}  // namespace quorvel::core
