// Runtime: executes built workflows, level by level, inside the caller's
// coroutine.
//
//   core::Runtime runtime(config, registry, {.execution = store});
//   auto result = co_await runtime.execute(workflow, inputs);
//
// A runtime owns its configuration (resolved), the node-concurrency
// semaphore shared by all its runs, the optional workflow semaphore, the
// in-flight registry, the resource registry, metrics, and its optional
// stores and event bus.
//
// Thread safety: execute() and execute_with_opts() may be called
// concurrently from any number of coroutines. A run's coroutines and its
// waiting nodes run on strands of the caller's executor; a wide level's
// slow inline steps spread over RunHandles::level_workers when set (a run
// on one calling thread's loop), else over the caller's executor. A level
// of one plain call touches only its run's state (the node permit is kept
// from level to level, node counts reach the metrics once per run); a wider
// level still takes a permit of the runtime-wide semaphore per step.
//
// Each run runs on a strand of its own so the races it sets up (a node
// against timeout and cancellation, levels against the time limit) cancel
// across no threads. A run's steps with nothing to wait for stay plain calls,
// and timestamps, span fields and events are built only for whoever reads
// them: a run's fixed cost is on every execute(). execute() is no coroutine
// of its own: a run on its caller's loop without an event bus is two frames
// below the caller's (the run, its levels), and a level of one plain call
// is a function call in the levels' frame.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "core/runtime/execute_opts.hpp"
#include "core/runtime/execution_context.hpp"
#include "core/runtime/execution_result.hpp"
#include "core/runtime/run_state.hpp"
#include "core/runtime/runtime_config.hpp"
#include "core/runtime/runtime_error.hpp"

namespace quorvel::core {

class NodeRegistry;
class Workflow;

class Runtime {
 public:
  using RunResult = Result<ExecutionResult, RuntimeExecutionError>;

  // Copies `config` with max_concurrent_nodes resolved. `clock` must outlive
  // the runtime; tests pass a ManualClock.
  Runtime(RuntimeConfig config, std::shared_ptr<const NodeRegistry> registry, RuntimeStores stores = {},
          RuntimeExtensions extensions = {}, common::async::Clock& clock = common::async::system_clock());
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // One run under a fresh v4 run id, without time limits.
  boost::asio::awaitable<RunResult> execute(std::shared_ptr<const Workflow> workflow, ValueMap inputs);
  // One run with the per-invocation limits of `opts`, both measured from
  // this call. A soft limit starts a watchdog that ends with the run.
  boost::asio::awaitable<RunResult> execute_with_opts(std::shared_ptr<const Workflow> workflow, ValueMap inputs,
                                                      ExecuteOpts opts);
  // The same two under fresh handles the caller made (for execute_with_opts,
  // RunHandles::for_opts(opts)) and may keep a copy of: its cancel_with()
  // cancels the run as a cancel request through the in-flight registry does,
  // also before the run is registered.
  boost::asio::awaitable<RunResult> execute(std::shared_ptr<const Workflow> workflow, ValueMap inputs,
                                            RunHandles handles);
  boost::asio::awaitable<RunResult> execute_with_opts(std::shared_ptr<const Workflow> workflow, ValueMap inputs,
                                                      ExecuteOpts opts, RunHandles handles);
  // execute(workflow, inputs, handles) of `self`, for a caller that may let
  // go of the runtime before the run ends (an operation left to finish on
  // its own): the run holds `self` until it has ended. No coroutine of its
  // own either: holding the runtime costs no frame.
  static boost::asio::awaitable<RunResult> execute_holding(std::shared_ptr<Runtime> self,
                                                           std::shared_ptr<const Workflow> workflow, ValueMap inputs,
                                                           RunHandles handles);

  const RuntimeConfig& config() const noexcept { return services_->config; }
  const std::shared_ptr<const NodeRegistry>& registry() const noexcept { return registry_; }
  RuntimeMetrics& metrics() const noexcept { return *services_->metrics; }
  InFlightRuns& in_flight() const noexcept { return *services_->in_flight; }
  const std::shared_ptr<ResourceRegistry>& resources() const noexcept { return services_->resources; }
  const RuntimeStores& stores() const noexcept { return services_->stores; }
  // Closes the door to new runs; running ones go on.
  void begin_draining() noexcept { services_->draining.store(true); }
  bool is_draining() const noexcept { return services_->draining.load(); }

 private:
  struct RunRequest;
  // Each layer owns the request it hands on: the spawned run outlives no
  // frame it borrows from.
  // execute()'s placement of a run: on the caller's loop its own next
  // frame, else through execute_bridged.
  boost::asio::awaitable<RunResult> start_run(RunRequest request);
  // True when the run goes on its caller's loop (level workers set) with no
  // bus: no strand to hop to, no forwarder around it.
  bool runs_in_callers_frame(const RunRequest& request) const noexcept;
  boost::asio::awaitable<RunResult> execute_bridged(RunRequest request);
  boost::asio::awaitable<RunResult> execute_on_strand(RunRequest request);
  boost::asio::awaitable<RunResult> execute_run(RunRequest request, std::optional<ExecutionEventSender> events);

  std::shared_ptr<RuntimeServices> services_;
  std::shared_ptr<const NodeRegistry> registry_;
};

}  // namespace quorvel::core
