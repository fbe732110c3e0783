#include "core/runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>

#include "common/duration.hpp"
#include "common/log.hpp"
#include "common/uuid.hpp"
#include "core/log_targets.hpp"
#include "core/node/node_registry.hpp"
#include "core/runtime/best_effort.hpp"
#include "core/runtime/event_forwarder.hpp"
#include "core/runtime/level_executor.hpp"
#include "core/runtime/runtime_metrics.hpp"
#include "core/runtime/terminal_transition.hpp"
#include "core/store_api/execution_store.hpp"
#include "core/store_api/history_store.hpp"
#include "core/workflow/workflow.hpp"

namespace quorvel::core {
namespace {

namespace asio = boost::asio;
namespace log = common::log;
using std::chrono::nanoseconds;
using common::async::SteadyTime;

constexpr std::chrono::seconds kFarFuture{946'080'000};  // 30 years

nanoseconds remaining_until(SteadyTime deadline, SteadyTime now) {
  return deadline > now ? deadline - now : nanoseconds::zero();
}

// Cancels the soft-limit watchdog when the run ends, however it ends.
struct WatchdogStop {
  common::async::CancellationToken token;
  ~WatchdogStop() { token.cancel(); }
};

// `op`, with `owner` held until it has ended.
template <class T>
asio::awaitable<T> holding(std::shared_ptr<const void> owner, asio::awaitable<T> op) {
  T out = co_await std::move(op);
  owner.reset();
  co_return out;
}

template <class T>
asio::awaitable<void> store_into(asio::awaitable<T> op, std::optional<T>* out) {
  out->emplace(co_await std::move(op));
}

// The refusal of a run the configuration rules out, if any.
std::optional<RuntimeExecutionError> refuse_run(const RuntimeServices& services, const Workflow& workflow) {
  const RuntimeConfig& config = services.config;
  const std::size_t node_count = workflow.node_count();
  if (services.draining.load()) {
    return RuntimeExecutionError::internal("runtime is draining \u2014 not accepting new workflow executions");
  }
  if (workflow.has_cycles() && !config.enable_cycles) {
    return RuntimeExecutionError::internal(
        "workflow contains cycles but RuntimeConfig.enable_cycles is false; set enable_cycles=true in RuntimeConfig "
        "to execute cyclic workflows");
  }
  if (config.max_workflow_nodes && node_count > *config.max_workflow_nodes) {
    return RuntimeExecutionError::internal("workflow has " + std::to_string(node_count) +
                                           " nodes, exceeding the maximum of " +
                                           std::to_string(*config.max_workflow_nodes));
  }
  return std::nullopt;
}

// True when admission may have to wait or give up: a workflow permit to
// take, or a deadline to check. Otherwise refuse_run() is all of it.
bool admission_awaits(const RuntimeServices& services, const std::optional<SteadyTime>& deadline) noexcept {
  return services.workflow_semaphore != nullptr || deadline.has_value();
}

// Admission: refuses runs the configuration rules out, then takes a workflow permit before the deadline.
asio::awaitable<Result<common::async::Permit, RuntimeExecutionError>> admit_run(
    RuntimeServices& services, const Workflow& workflow, std::optional<SteadyTime> deadline,
    std::optional<nanoseconds> time_limit) {
  using namespace asio::experimental::awaitable_operators;
  common::async::Clock& clock = services.clock;
  if (auto refused = refuse_run(services, workflow)) co_return Err(std::move(*refused));
  common::async::Permit workflow_permit;
  if (services.workflow_semaphore) {
    Result<common::async::Permit, common::async::AsyncError> acquired = Err(common::async::AsyncError::Closed);
    if (deadline) {
      auto raced = co_await (services.workflow_semaphore->acquire() || clock.sleep_until(*deadline));
      if (raced.index() == 1) co_return Err(RuntimeExecutionError::timeout(*time_limit));
      acquired = std::move(std::get<0>(raced));
    } else {
      acquired = co_await services.workflow_semaphore->acquire();
    }
    if (!acquired) {
      co_return Err(RuntimeExecutionError::internal("workflow concurrency semaphore closed unexpectedly"));
    }
    workflow_permit = std::move(*acquired);
  }
  if (deadline && remaining_until(*deadline, clock.steady_now()) == nanoseconds::zero()) {
    co_return Err(RuntimeExecutionError::timeout(*time_limit));
  }
  co_return std::move(workflow_permit);
}

// The run's start in the log and the events.
void announce_run_start(const RuntimeServices& services, RunShared& run) {
  const std::size_t node_count = run.workflow->node_count();
  if (services.config.debug) {
    run.span.debug(kRuntimeTarget, "starting workflow execution",
                   {{"run_id", run.run_id}, {"node_count", std::to_string(node_count)}});
  }
  if (run.events) run.offer(WorkflowStarted{run.run_id, node_count});
}

// True when the start is recorded in a store, which record_start awaits.
bool start_awaits(const RuntimeServices& services) noexcept {
  return services.stores.execution || services.stores.history;
}

// Start record: the Running markers in the execution and history stores, then WorkflowStarted.
// Gives the search metadata the run inherits from an earlier record of its id.
asio::awaitable<StringMap> record_start(RuntimeServices& services, RunShared& run, const std::string& started_at) {
  const std::size_t node_count = run.workflow->node_count();
  StringMap metadata;
  if (services.stores.execution) {
    auto existing = co_await best_effort(
        run.span,
        "execution_store.get(start) failed; the Running marker below carries no inherited search metadata, "
        "and any sticky kill marker on this run_id is not carried forward \u2014 a later resume of a "
        "pre-kill checkpoint will not be refused",
        [&] { return log::Fields{{"run_id", run.run_id}, {"operation", "get"}}; },
        services.stores.execution->get(run.run_id));
    if (existing && existing->has_value()) {
      metadata = std::move((*existing)->metadata);
      metadata.erase("quorvel_terminal_outcome");
      metadata.erase("quorvel_checkpoint_purged");
    }
    ExecutionRecord record;
    record.run_id = run.run_id;
    record.workflow_hash = run.workflow_hash;
    record.status = ExecutionStatus::Running;
    record.started_at = started_at;
    record.node_count = static_cast<std::int64_t>(node_count);
    record.metadata = metadata;
    co_await best_effort(
        run.span, "execution_store.record(start) failed; continuing",
        [&] { return log::Fields{{"run_id", run.run_id}}; }, services.stores.execution->record(std::move(record)));
  }
  if (services.stores.history) {
    WorkflowHistoryRecord record;
    record.run_id = run.run_id;
    record.workflow_hash = run.workflow_hash;
    record.status = ExecutionStatus::Running;
    record.started_at = started_at;
    record.tenant_id = services.extensions->tenant;
    record.agent_id = services.extensions->agent_id;
    record.node_count = node_count;
    co_await best_effort(
        run.span, "history_store.record(start) failed; continuing",
        [&] { return log::Fields{{"run_id", run.run_id}, {"operation", "record"}}; },
        services.stores.history->record(std::move(record)));
  }
  announce_run_start(services, run);
  co_return metadata;
}

// True when the levels race a time limit (run_levels); otherwise they are
// execute_levels alone.
bool levels_race(const RuntimeServices& services, const std::optional<SteadyTime>& deadline) {
  return deadline.has_value() || services.config.effective_timeout().has_value();
}

// Levels: the run's levels raced against its time limit (configured timeout or what is left of the hard one).
asio::awaitable<Result<void, RuntimeExecutionError>> run_levels(const std::shared_ptr<RuntimeServices>& services,
                                                                const std::shared_ptr<RunShared>& run,
                                                                std::optional<SteadyTime> deadline,
                                                                std::optional<nanoseconds> time_limit) {
  using namespace asio::experimental::awaitable_operators;
  common::async::Clock& clock = services->clock;
  // The smaller of the two; ties report the configured timeout.
  std::optional<nanoseconds> limit = services->config.effective_timeout();
  std::optional<nanoseconds> reported = limit;
  if (deadline) {
    const nanoseconds remaining = remaining_until(*deadline, clock.steady_now());
    if (!limit || remaining < *limit) {
      limit = remaining;
      reported = time_limit;
    }
  }
  if (!limit) co_return co_await execute_levels(services, run);

  const SteadyTime now = clock.steady_now();
  SteadyTime expiry = common::async::saturating_add(now, common::async::saturating_nanoseconds(*limit));
  if (expiry == SteadyTime::max()) expiry = now + kFarFuture;
  auto raced = co_await (execute_levels(services, run) || clock.sleep_until(expiry));
  if (raced.index() == 0) co_return std::move(std::get<0>(raced));
  if (run->cancel.is_cancelled()) {
    co_return Err(RuntimeExecutionError::cancelled(run->cancel_cause->load() == RunHandles::kCauseDrainTimeout
                                                       ? CancelCause::DrainTimeout
                                                       : CancelCause::Requested));
  }
  co_return Err(RuntimeExecutionError::timeout(*reported));
}

// Adds the run's node executions to the runtime's metrics once, when the
// run ends or is dropped.
struct NodeCountFlush {
  RuntimeMetrics& metrics;
  RunShared& run;
  bool flushed = false;

  void flush() noexcept {
    if (flushed) return;
    flushed = true;
    metrics.record_nodes_executed(run.nodes_executed.load(std::memory_order_relaxed));
  }
  ~NodeCountFlush() { flush(); }
};

// Counts the run's end in the metrics and gives what its terminal transition records.
TerminalInputs count_run_end(RuntimeServices& services, const Result<void, RuntimeExecutionError>& outcome,
                             nanoseconds total, std::string started_at, StringMap metadata,
                             std::shared_ptr<std::atomic<bool>> terminal) {
  const std::uint64_t duration_us = static_cast<std::uint64_t>(total.count() / 1000);
  if (outcome) {
    services.metrics->record_workflow_complete(duration_us);
  } else {
    services.metrics->record_workflow_failed(duration_us);
  }
  TerminalInputs in;
  in.started_at = std::move(started_at);
  in.run_metadata = std::move(metadata);
  in.terminal_flag = std::move(terminal);
  in.elapsed_us = duration_us;
  in.error = outcome ? nullptr : &outcome.error();
  in.outcome = classify_outcome(in.error);
  return in;
}

// The run's results lock at its end: a plain count when it was free at once
// (no guard to make and give back), else the guard its wait gave; let go on
// unlock() or when it goes.
struct ResultsLock {
  common::async::AsyncMutex& mutex;
  bool plain = false;
  common::async::AsyncMutex::Guard guard = {};
  explicit ResultsLock(common::async::AsyncMutex& m) : mutex(m), plain(m.try_lock_plain()) {}
  ResultsLock(const ResultsLock&) = delete;
  ResultsLock& operator=(const ResultsLock&) = delete;
  ~ResultsLock() { unlock(); }
  void unlock() noexcept {
    if (plain) mutex.unlock_plain();
    plain = false;
    guard.unlock();
  }
};

// Result: the completed run's outputs, durations and counts, then
// WorkflowCompleted. The caller holds the results lock (or gave up waiting
// for it: the run is over either way), which is let go once they are moved.
ExecutionResult completed_result(const RuntimeConfig& config, RunShared& run, nanoseconds total,
                                 ResultsLock& lock) {
  ExecutionResult result;
  result.run_id = run.run_id;
  {
    // The terminal transition has taken what it keeps of them and the run
    // is over: nothing reads them after this, so they are moved out, in id
    // order (the workflow's ids are distinct: each one goes at the end).
    const Workflow& workflow = *run.workflow;
    result.results.reserve(run.results->completed);
    result.node_durations.reserve(run.results->completed);
    for (const std::size_t index : workflow.ids_in_order()) {
      auto& slot = run.results->nodes[index];
      if (!slot.outputs) continue;
      const std::string& id = workflow.node(index).id;
      result.results.append_in_order(id, std::move(*slot.outputs));
      result.node_durations.append_in_order(id, slot.duration);
    }
    lock.unlock();
  }
  result.nodes_executed = run.nodes_executed.load();
  result.levels_executed = run.workflow->level_count();
  result.total_duration = total;
  if (config.debug) {
    run.span.debug(kRuntimeTarget, "workflow execution completed",
                   {{"run_id", run.run_id},
                    {"total_duration", common::format_duration(total)},
                    {"nodes_executed", std::to_string(result.nodes_executed)}});
  }
  if (run.events) run.offer(WorkflowCompleted{run.run_id, total, result.nodes_executed});
  return result;
}

}  // namespace

struct Runtime::RunRequest {
  std::shared_ptr<const Workflow> workflow;
  std::string run_id;
  ValueMap inputs;
  RunHandles handles;
  std::optional<nanoseconds> time_limit;
  std::optional<SteadyTime> deadline;
  // The caller's span, the parent of the run's "workflow_execution".
  log::SpanContext parent_span;
  // The executor the run was started from.
  asio::any_io_executor pool = {};
  // Opens the "execute" span around the run, the parent of its own.
  bool open_span = false;
  // The runtime, when the run must keep it (execute_holding); let go with
  // the request, after everything else of the run.
  std::shared_ptr<const Runtime> owner = nullptr;
};

Runtime::Runtime(RuntimeConfig config, std::shared_ptr<const NodeRegistry> registry, RuntimeStores stores,
                 RuntimeExtensions extensions, common::async::Clock& clock)
    : services_(std::make_shared<RuntimeServices>(config.resolved(), std::move(stores), std::move(extensions), clock)),
      registry_(std::move(registry)) {}

asio::awaitable<Runtime::RunResult> Runtime::execute(std::shared_ptr<const Workflow> workflow, ValueMap inputs) {
  return execute(std::move(workflow), std::move(inputs), RunHandles());
}

asio::awaitable<Runtime::RunResult> Runtime::execute_with_opts(std::shared_ptr<const Workflow> workflow,
                                                               ValueMap inputs, ExecuteOpts opts) {
  RunHandles handles = RunHandles::for_opts(opts);
  return execute_with_opts(std::move(workflow), std::move(inputs), std::move(opts), std::move(handles));
}

asio::awaitable<Runtime::RunResult> Runtime::execute(std::shared_ptr<const Workflow> workflow, ValueMap inputs,
                                                     RunHandles handles) {
  return start_run(RunRequest{std::move(workflow), common::uuid_v4(), std::move(inputs), std::move(handles),
                              std::nullopt, std::nullopt, {}, {}, true});
}

asio::awaitable<Runtime::RunResult> Runtime::execute_holding(std::shared_ptr<Runtime> self,
                                                             std::shared_ptr<const Workflow> workflow, ValueMap inputs,
                                                             RunHandles handles) {
  Runtime& runtime = *self;
  RunRequest request{std::move(workflow), common::uuid_v4(), std::move(inputs), std::move(handles), std::nullopt,
                     std::nullopt, {}, {}, true};
  if (runtime.runs_in_callers_frame(request)) {
    // The run's own frame is the only one: it holds the runtime.
    request.owner = std::move(self);
    return runtime.execute_run(std::move(request), std::nullopt);
  }
  // The layers around the run use the runtime too: held around all of them.
  return holding(std::move(self), runtime.execute_bridged(std::move(request)));
}

bool Runtime::runs_in_callers_frame(const RunRequest& request) const noexcept {
  return request.handles.level_workers && !services_->stores.event_bus;
}

asio::awaitable<Runtime::RunResult> Runtime::start_run(RunRequest request) {
  // Not a coroutine: the run's own frame opens the span (open_span), one
  // frame fewer on every run.
  // On the caller's own loop (level workers set) and without a bus there is
  // neither a strand to hop to nor a forwarder to start: the run is the
  // caller's next frame.
  if (runs_in_callers_frame(request)) return execute_run(std::move(request), std::nullopt);
  return execute_bridged(std::move(request));
}

asio::awaitable<Runtime::RunResult> Runtime::execute_with_opts(std::shared_ptr<const Workflow> workflow,
                                                               ValueMap inputs, ExecuteOpts opts,
                                                               RunHandles handles) {
  using namespace asio::experimental::awaitable_operators;
  common::async::Clock& clock = services_->clock;
  const SteadyTime called = clock.steady_now();
  RunRequest request{std::move(workflow), common::uuid_v4(), std::move(inputs), std::move(handles), std::nullopt,
                     std::nullopt, {}, {}, false};
  WatchdogStop stop;
  if (auto soft = opts.effective_soft_time_limit(); soft && request.handles.soft_limit) {
    const SteadyTime at = common::async::saturating_add(called, common::async::saturating_nanoseconds(*soft));
    auto watchdog = [](common::async::Clock& c, SteadyTime when, common::async::CancellationToken soft_token,
                       common::async::CancellationToken run_over) -> asio::awaitable<void> {
      auto fired = co_await (c.sleep_until(when) || run_over.cancelled());
      if (fired.index() == 0 && !run_over.is_cancelled()) soft_token.cancel();
    };
    // Its race is cancelled across threads too: a strand of its own.
    asio::co_spawn(asio::make_strand(co_await asio::this_coro::executor), watchdog(clock, at, *request.handles.soft_limit, stop.token),
                   asio::detached);
  }
  if (opts.time_limit) {
    request.time_limit = common::async::saturating_nanoseconds(*opts.time_limit);
    request.deadline = common::async::saturating_add(called, *request.time_limit);
  }
  co_return co_await execute_bridged(std::move(request));
}

asio::awaitable<Runtime::RunResult> Runtime::execute_bridged(RunRequest request) {
  // A run's coroutines, and both sides of every race it sets up (a node
  // against its timeout and its cancellation, the levels against the run's
  // time limit), run on one strand of the run's own: the side that finishes
  // first cancels the other through its asio cancellation slot, which must
  // not happen while that side starts its next operation on another thread.
  request.pool = co_await asio::this_coro::executor;
  const bool on_callers_loop = static_cast<bool>(request.handles.level_workers);
  // Without a bus there is no forwarder to start and finish around the run.
  asio::awaitable<RunResult> body = services_->stores.event_bus ? execute_on_strand(std::move(request))
                                                                : execute_run(std::move(request), std::nullopt);
  // A caller that set level workers drives its executor on one thread (its
  // own loop): that is a strand already, and a second one would only cost a
  // coroutine and a hand-off per run.
  if (on_callers_loop) co_return co_await std::move(body);
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  std::optional<RunResult> result;  // co_spawn of a value wants a default-constructible one
  co_await asio::co_spawn(strand, store_into(std::move(body), &result), asio::use_awaitable);
  co_return std::move(*result);
}

asio::awaitable<Runtime::RunResult> Runtime::execute_on_strand(RunRequest request) {
  const auto& bus = services_->stores.event_bus;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto forwarder = EventForwarder::start(executor, bus, request.run_id, std::nullopt);
  std::optional<ExecutionEventSender> events = forwarder.sender();
  forwarder.close();
  auto result = co_await execute_run(std::move(request), std::move(events));
  co_await forwarder.finish();
  co_return result;
}

asio::awaitable<Runtime::RunResult> Runtime::execute_run(RunRequest request,
                                                         std::optional<ExecutionEventSender> events) {
  RuntimeServices& services = *services_;
  common::async::Clock& clock = services.clock;
  // The span's fields cost allocations: built only when the span opens.
  std::optional<log::ScopedSpan> execute_span;
  if (request.open_span) {
    execute_span.emplace(
        log::Level::Info, kRuntimeTarget, "execute",
        log::enabled(log::Level::Info)
            ? log::Fields{{"node_count", std::to_string(request.workflow ? request.workflow->node_count() : 0)}}
            : log::Fields{});
    request.parent_span = execute_span->context();
  }
  // The executor the run was started from, unless a hop to a strand
  // (execute_bridged) took it before.
  if (!request.pool) request.pool = co_await asio::this_coro::executor;

  // Each step below that has nothing to wait for is a plain call: a
  // coroutine frame per step is a good share of a small run's cost.
  common::async::Permit workflow_permit;
  if (admission_awaits(services, request.deadline)) {
    auto admitted = co_await admit_run(services, *request.workflow, request.deadline, request.time_limit);
    if (!admitted) co_return Err(std::move(admitted.error()));
    workflow_permit = std::move(*admitted);
  } else if (auto refused = refuse_run(services, *request.workflow)) {
    co_return Err(std::move(*refused));
  }

  auto run = std::make_shared<RunShared>(std::move(request.run_id), request.workflow, std::string(),
                                         std::move(request.inputs), request.handles);
  // The store-only locks are made only where their store is: each lock's
  // state is an allocation.
  if (services.stores.checkpoint) run->checkpoint_order.emplace();
  if (services.stores.history) run->history.mutex.emplace();
  run->events = std::move(events);
  run->pool = std::move(request.pool);
  run->level_workers = request.handles.level_workers ? request.handles.level_workers : run->pool;
  run->context_view = ExecutionContext::RunView{&run->run_id,     &services.extensions, &run->inputs,
                                                &run->soft_limit, &services.resources,  &run->state_rx,
                                                services.config.debug, &clock};
  const std::uint64_t generation = next_run_generation();
  auto entry = InFlightEntry::take_from(request.handles, run->results, generation);
  const InFlightRuns::RunKey key = InFlightRuns::key_of(run->run_id);
  if (auto registered = services.in_flight->register_run(key, std::move(entry)); !registered) {
    co_return Err(std::move(registered.error()));
  }
  // Read by the guard and set by the terminal transition, both within this
  // frame and gone before it (declared after it): a pointer to a flag of the
  // frame's own, without an allocation of its own.
  std::atomic<bool> terminal_flag{false};
  const std::shared_ptr<std::atomic<bool>> terminal(std::shared_ptr<void>(), &terminal_flag);
  const SteadyTime started = clock.steady_now();
  RunGuard guard(run->run_id, key.hash, services.in_flight, terminal, services.metrics, generation, started);
  services.metrics->record_workflow_start();
  NodeCountFlush node_count{*services.metrics, *run};

  run->workflow_hash = request.workflow->workflow_hash();
  // Only the execution and history records carry the start time as text.
  const std::string started_at =
      services.stores.execution || services.stores.history ? now_utc_timestamp(clock) : std::string();
  const log::ScopedSpan span(
      log::Level::Info, kRuntimeTarget, "workflow_execution",
      log::enabled(log::Level::Info) ? log::Fields{{"workflow_id", run->workflow_hash}, {"run_id", run->run_id}}
                                     : log::Fields{},
      request.parent_span);
  run->span = span.context();

  StringMap metadata;
  if (start_awaits(services)) {
    metadata = co_await record_start(services, *run, started_at);
  } else {
    announce_run_start(services, *run);
  }
  // Not a conditional expression of two co_awaits: g++ 12 mishandles the
  // temporaries of such a one.
  Result<void, RuntimeExecutionError> outcome;
  if (levels_race(services, request.deadline)) {
    outcome = co_await run_levels(services_, run, request.deadline, request.time_limit);
  } else {
    outcome = co_await execute_levels(services_, run);
  }
  const nanoseconds total = std::max(clock.steady_now() - started, nanoseconds::zero());
  node_count.flush();
  TerminalInputs terminal_inputs = count_run_end(services, outcome, total, started_at, std::move(metadata), terminal);
  if (terminal_transition_awaits(services, terminal_inputs)) {
    co_await record_terminal_transition(services_, run, std::move(terminal_inputs));
  } else {
    record_terminal_transition_now(*run, terminal_inputs);
  }
  if (!outcome) co_return Err(std::move(outcome.error()));
  ResultsLock results_lock(run->results->mutex);
  if (!results_lock.plain) results_lock.guard = co_await run->results->mutex.lock();
  co_return completed_result(services.config, *run, total, results_lock);
}

}  // namespace quorvel::core
