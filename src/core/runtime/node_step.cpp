#include "core/runtime/node_step.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>
#include <variant>

#include "common/async/detail/waiter.hpp"
#include "common/async/tick_count.hpp"
#include "common/duration.hpp"
#include "common/log.hpp"
#include "core/log_targets.hpp"
#include "core/node/node.hpp"
#include "core/resource/resource_registry.hpp"
#include "core/runtime/best_effort.hpp"
#include "core/runtime/idempotency_key.hpp"
#include "core/runtime/run_checkpoint.hpp"
#include "core/runtime/runtime_metrics.hpp"
#include "core/store_api/checkpoint_store.hpp"
#include "core/store_api/idempotency_store.hpp"
#include "core/store_api/records.hpp"
#include "core/workflow/workflow.hpp"

namespace quorvel::core {
namespace {

namespace log = common::log;
using std::chrono::nanoseconds;

constexpr std::uint64_t kIdempotencyTtlSecs = 86400;

std::uint64_t saturating_inc(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t whole_micros(nanoseconds d) noexcept {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(d.count() / 1000);
}

// The undeclared keys of `inputs`, or nothing when the check does not apply.
std::optional<NodeError> unknown_parameters(const Workflow& workflow, std::size_t index, const Node& node,
                                            const ValueMap& inputs) {
  const auto& declared = node.input_params();
  if (declared.empty() || inputs.empty()) return std::nullopt;
  const auto targets = workflow.incoming(index);
  std::vector<std::string> unknown;
  for (const auto& [key, value] : inputs) {
    const std::string_view k = key.view();
    bool known = false;
    for (const auto& p : declared) {
      if (p.name.view() == k) {
        known = true;
        break;
      }
    }
    if (!known) {
      for (const auto& c : targets) {
        if (c.target_input.view() == k) {
          known = true;
          break;
        }
      }
    }
    if (!known) unknown.emplace_back(k);
  }
  if (unknown.empty()) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(declared.size());
  for (const auto& p : declared) names.emplace_back(p.name.view());
  return NodeError::unknown_parameters(std::string(node.type_name()), std::move(unknown), std::move(names));
}

log::Fields node_fields(const RunShared& run, std::string_view node_id) {
  return {{"run_id", run.run_id}, {"node_id", std::string(node_id)}};
}

}  // namespace

RuntimeExecutionError cancellation_error(std::string node_id, const common::async::CancellationToken& run_token,
                                         const std::atomic<std::uint8_t>* kill_marker) {
  if (run_token.is_cancelled()) {
    const bool drain = kill_marker != nullptr && kill_marker->load() == RunHandles::kCauseDrainTimeout;
    return RuntimeExecutionError::cancelled(drain ? CancelCause::DrainTimeout : CancelCause::Requested);
  }
  return RuntimeExecutionError::node_failed(std::move(node_id), NodeError::cancelled());
}

std::pair<std::uint64_t, std::uint64_t> redact_outputs(ValueMap& outputs, const RedactionPolicy& policy) {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  if (policy.empty()) return {0, 0};
  for (auto& [key, value] : outputs) {
    const std::string_view k = key.view();
    if (policy.first.contains(k)) {
      value = Value("[REDACTED]");
      first = saturating_inc(first, 1);
    }
    if (policy.second.contains(k)) {
      value = Value("[REDACTED]");
      second = saturating_inc(second, 1);
    }
  }
  return {first, second};
}

namespace {

// One node step's state, shared by its phases; lives in execute_node's frame.
struct NodeRun {
  NodeStep& step;
  RuntimeServices& services;
  RunShared& run;
  const RuntimeConfig& config;
  const WorkflowNode& wnode;
  const std::string& node_id;
  const Node& node;
  const std::string_view type_name;
  HistoryStore* const history;
  IdempotencyStore* const cache;
  // Only history entries carry the time texts; formatting them is not free.
  std::string started_at;
  std::string key;  // the idempotency key; empty: none
  log::SpanContext span;  // the node's span once opened
  common::async::SteadyTime start{};

  explicit NodeRun(NodeStep& s)
      : step(s),
        services(*s.services),
        run(*s.run),
        config(services.config),
        wnode(run.workflow->node(s.node_index)),
        node_id(wnode.id),
        node(*wnode.instance),
        type_name(node.type_name()),
        history(services.stores.history.get()),
        cache(services.stores.idempotency.get()) {}

  nanoseconds elapsed() const { return std::max(services.clock.steady_now() - start, nanoseconds::zero()); }

  // The run and node ids, then `key`: `value`.
  log::Fields fields(std::string key_name, std::string value) const {
    auto f = node_fields(run, node_id);
    f.push_back({std::move(key_name), std::move(value)});
    return f;
  }
};

// Marks the node started in the log and the events.
void announce_start(NodeRun& n) {
  if (n.config.debug) n.run.span.debug(kRuntimeTarget, "executing node", node_fields(n.run, n.node_id));
  if (n.run.events) n.run.offer(NodeStarted{n.node_id, std::string(n.type_name)});
}

// Permit: takes a node permit (waiting only when none is free), then marks the node started (log, event, history).
boost::asio::awaitable<Result<common::async::Permit, RuntimeExecutionError>> take_permit(NodeRun& n) {
  auto permit = n.services.node_semaphore.try_acquire();
  if (!permit && permit.error() == common::async::AsyncError::NoPermits) {
    permit = co_await n.services.node_semaphore.acquire();
  }
  if (!permit) co_return Err(RuntimeExecutionError::internal("semaphore closed unexpectedly"));
  if (n.step.step_token().is_cancelled()) {
    co_return Err(cancellation_error(n.node_id, n.run.cancel, n.run.cancel_cause.get()));
  }
  announce_start(n);
  if (n.history != nullptr) {
    n.started_at = now_utc_timestamp(n.services.clock);
    NodeHistoryEntry entry{n.node_id, std::string(n.type_name), NodeStatus::Running, n.started_at, {}, {}, {}, {}};
    co_await best_effort(
        n.run.span, "history_store.append_node(start) failed; continuing",
        [&] { return n.fields("operation", "append_node"); }, n.history->append_node(n.run.run_id, std::move(entry)));
  }
  co_return std::move(*permit);
}

// The node's "node_execution" span, opened only when something would see
// it: its fields cost allocations.
void open_node_span(NodeRun& n, std::optional<log::ScopedSpan>& node_span) {
  if (log::enabled(log::Level::Info)) {
    node_span.emplace(log::Level::Info, kRuntimeTarget, "node_execution",
                      log::Fields{{"node_id", n.node_id}, {"node_type", std::string(n.type_name)}}, n.run.span);
  }
  n.span = node_span ? node_span->context() : log::SpanContext();
}

ExecutionContext make_context(NodeRun& n) {
  return ExecutionContext(n.run.context_view, n.node_id, n.step.step_token(), n.span);
}

// The refusal of inputs the node does not declare, when the check applies.
std::optional<RuntimeExecutionError> refuse_unknown_parameters(NodeRun& n) {
  if (!n.config.validate_node_params || n.step.no_incoming) return std::nullopt;
  // A node with incoming connections gets its configuration and the inputs
  // its connections name (gather_inputs in level_executor.cpp), and a
  // connection's name counts as known: only configuration keys can be
  // unknown, so without configuration there is nothing to look for.
  if (n.wnode.config.empty()) return std::nullopt;
  auto unknown = unknown_parameters(*n.run.workflow, n.step.node_index, n.node, n.step.inputs);
  if (!unknown) return std::nullopt;
  return RuntimeExecutionError::node_failed(n.node_id, std::move(*unknown));
}

// The counters, metrics and event of a failed execution.
void count_failure(NodeRun& n, const RuntimeExecutionError& error) {
  n.services.metrics->record_node_failed();
  if (n.run.events) n.run.offer(NodeFailed{n.node_id, std::string(n.type_name), error.to_string()});
}

// The log line and event of a successful execution.
void announce_success(NodeRun& n, nanoseconds duration) {
  if (n.config.debug) {
    n.span.debug(kRuntimeTarget, "node completed", n.fields("duration", common::format_duration(duration)));
  }
  if (n.run.events) n.run.offer(NodeCompleted{n.node_id, std::string(n.type_name), duration});
}

// The runtime's metrics take the run's count once, when it ends
// (execute_run): a shared counter per node would be touched by every thread.
void count_success(NodeRun& n) { n.run.nodes_executed.fetch_add(1, std::memory_order_relaxed); }

// The node's idempotency key, when the strategy gives one for this node.
void derive_idempotency_key(NodeRun& n) {
  if (n.step.idempotency_exempt || !n.config.idempotency_strategy.enabled()) return;
  const auto& tenant = n.services.extensions->tenant;
  auto outcome = idempotency::generate_key(
      n.config.idempotency_strategy, tenant ? std::optional<std::string_view>(*tenant) : std::nullopt,
      n.run.workflow_hash, n.run.run_id, n.node_id, n.step.inputs, n.wnode.config);
  if (outcome.is_refused()) {
    const auto entered = n.span.enter();
    idempotency::log_refused(n.run.run_id, n.node_id, n.config.idempotency_strategy);
  } else if (outcome.has_key()) {
    n.key = outcome.key_text();
  }
}

// Cache: a hit in the idempotency store becomes the node's outputs and ends the step (true).
boost::asio::awaitable<bool> use_cached_result(NodeRun& n) {
  // A failing cache must not look like an empty one.
  auto cached = co_await best_effort(
      n.span, "idempotency_store.get failed; executing the node as on a cache miss",
      [&] { return n.fields("idempotency_key", n.key); }, n.cache->get(n.key));
  if (!cached || !cached->has_value()) co_return false;
  if (n.config.debug) {
    n.span.debug(kRuntimeTarget, "idempotency hit: using cached result", n.fields("idempotency_key", n.key));
  }
  if (n.run.events) n.run.offer(NodeCompleted{n.node_id, std::string(n.type_name), n.elapsed()});
  // An empty guard: the lock wait was cancelled, the run gave up on this
  // step, and the map must not be touched without the lock.
  {
    auto guard = co_await n.run.results->mutex.lock();
    if (!guard) co_return true;
    n.run.results->store(n.step.node_index, std::move(**cached), n.elapsed());
  }
  count_success(n);
  co_return true;
}

// The history entry of a refused or failed execution.
boost::asio::awaitable<void> record_failure(NodeRun& n, const RuntimeExecutionError& error, nanoseconds duration) {
  if (n.history == nullptr) co_return;
  const bool cancelled = error.kind() == RuntimeExecutionError::Kind::Cancelled;
  NodeHistoryEntry entry{n.node_id,
                         std::string(n.type_name),
                         cancelled ? NodeStatus::Cancelled : NodeStatus::Failed,
                         n.started_at,
                         now_utc_timestamp(n.services.clock),
                         whole_micros(duration),
                         error.to_string(),
                         {}};
  co_await best_effort(
      n.span, "history_store.append_node(failed) failed; continuing",
      [&] { return n.fields("operation", "append_node"); }, n.history->append_node(n.run.run_id, entry));
  auto guard = co_await n.run.history.mutex->lock();
  if (!guard) co_return;  // cancelled: the run gave up on this step
  n.run.history.entries.push_back(std::move(entry));
}

// Run: the parameter check, then execute() raced against timeout and cancellation; records failures.
boost::asio::awaitable<Result<ValueMap, RuntimeExecutionError>> run_node(NodeRun& n, const ExecutionContext& ctx,
                                                                         nanoseconds& duration) {
  using namespace boost::asio::experimental::awaitable_operators;
  NodeStep& step = n.step;
  if (auto error = refuse_unknown_parameters(n)) {
    // Without this entry the node's last history entry would say running.
    co_await record_failure(n, *error, n.elapsed());
    co_return Err(std::move(*error));
  }

  Result<ValueMap, RuntimeExecutionError> outcome = ValueMap{};
  if (!n.node.suspends()) {
    // Nothing to race: a node that never waits returns before a timer or
    // the cancellation could be looked at, so its outcome always stands.
    auto r = n.node.execute_now(std::move(step.inputs), ctx);
    if (r) outcome = std::move(*r);
    else outcome = Err(RuntimeExecutionError::node_failed(n.node_id, std::move(r.error())));
  } else {
    auto exec = n.node.execute(std::move(step.inputs), ctx);
    if (step.timeout) {
      const auto deadline =
          common::async::saturating_add(n.start, common::async::saturating_nanoseconds(*step.timeout));
      auto raced = co_await (std::move(exec) || n.services.clock.sleep_until(deadline) || step.step_token().cancelled());
      if (raced.index() == 0) {
        auto& r = std::get<0>(raced);
        if (r) outcome = std::move(*r);
        else outcome = Err(RuntimeExecutionError::node_failed(n.node_id, std::move(r.error())));
      } else if (raced.index() == 1) {
        outcome = Err(RuntimeExecutionError::node_failed(n.node_id, NodeError::timeout(*step.timeout)));
      } else {
        outcome = Err(cancellation_error(n.node_id, n.run.cancel, n.run.cancel_cause.get()));
      }
    } else {
      auto raced = co_await (std::move(exec) || step.step_token().cancelled());
      if (raced.index() == 0) {
        auto& r = std::get<0>(raced);
        if (r) outcome = std::move(*r);
        else outcome = Err(RuntimeExecutionError::node_failed(n.node_id, std::move(r.error())));
      } else {
        outcome = Err(cancellation_error(n.node_id, n.run.cancel, n.run.cancel_cause.get()));
      }
    }
  }
  duration = n.elapsed();
  // The run gave up on this step (its timer fired). A node body may still
  // return after being cancelled; nothing of it may be recorded.
  if ((co_await boost::asio::this_coro::cancellation_state).cancelled() != boost::asio::cancellation_type::none) {
    co_return Err(cancellation_error(n.node_id, n.run.cancel, n.run.cancel_cause.get()));
  }

  if (!outcome) {
    count_failure(n, outcome.error());
    co_await record_failure(n, outcome.error(), duration);
  }
  co_return std::move(outcome);
}

// Record: history, idempotency write, outputs and duration, counters, per-node checkpoint.
boost::asio::awaitable<void> record_success(NodeRun& n, ValueMap& outputs, nanoseconds duration) {
  RunShared& run = n.run;
  RuntimeServices& services = n.services;
  announce_success(n, duration);

  if (n.history != nullptr) {
    ValueMap copy = outputs;
    std::pair<std::uint64_t, std::uint64_t> hits{0, 0};
    if (services.extensions->redaction) hits = redact_outputs(copy, *services.extensions->redaction);
    NodeHistoryEntry entry{n.node_id,           std::string(n.type_name), NodeStatus::Completed, n.started_at,
                           now_utc_timestamp(services.clock), whole_micros(duration), std::nullopt, std::move(copy)};
    co_await best_effort(
        n.span, "history_store.append_node(complete) failed; continuing",
        [&] { return n.fields("operation", "append_node"); }, n.history->append_node(run.run_id, entry));
    auto guard = co_await run.history.mutex->lock();
    if (!guard) co_return;  // cancelled: the run gave up on this step
    run.history.entries.push_back(std::move(entry));
    run.history.first_set_hits = saturating_inc(run.history.first_set_hits, hits.first);
    run.history.second_set_hits = saturating_inc(run.history.second_set_hits, hits.second);
  }

  if (!n.key.empty() && n.cache != nullptr) {
    co_await best_effort(
        n.span, "failed to store idempotency result (best-effort, continuing)",
        [&] { return n.fields("idempotency_key", n.key); },
        n.cache->put(n.key, n.node_id, run.workflow_hash, outputs, kIdempotencyTtlSecs));
  }

  // An empty guard: the lock wait was cancelled, the run gave up on this
  // step, and the results must not be touched without their lock.
  auto results_guard = run.results->mutex.try_lock();
  if (!results_guard) results_guard = co_await run.results->mutex.lock();
  if (!results_guard) co_return;
  const bool checkpoints = n.config.checkpoint_policy == CheckpointPolicy::PerNode && services.stores.checkpoint;
  common::async::AsyncMutex::Guard order_guard;
  if (checkpoints) {
    order_guard = run.checkpoint_order->try_lock();
    if (!order_guard) order_guard = co_await run.checkpoint_order->lock();
    if (!order_guard) co_return;
  }
  run.results->store(n.step.node_index, std::move(outputs), duration);
  count_success(n);
  if (checkpoints) {
    // The level's other steps may have completed meanwhile: they are taken in too.
    auto checkpoint =
        take_run_checkpoint(run, run.workflow->levels()[n.step.level_index], n.step.level_index, services.clock);
    results_guard.unlock();
    co_await save_checkpoint_best_effort(services.stores.checkpoint, std::move(checkpoint));
  }
  order_guard.unlock();
  results_guard.unlock();
}

}  // namespace

boost::asio::awaitable<Result<void, RuntimeExecutionError>> execute_node(NodeStep step) {
  NodeRun n(step);

  auto permit = co_await take_permit(n);
  if (!permit) co_return Err(std::move(permit.error()));

  std::optional<log::ScopedSpan> node_span;
  open_node_span(n, node_span);
  const ExecutionContext ctx = make_context(n);
  n.start = n.services.clock.steady_now();

  derive_idempotency_key(n);
  if (!n.key.empty() && n.cache != nullptr && co_await use_cached_result(n)) {
    co_return Result<void, RuntimeExecutionError>();
  }

  nanoseconds duration{};
  auto outputs = co_await run_node(n, ctx, duration);
  if (!outputs) co_return Err(std::move(outputs.error()));

  co_await record_success(n, *outputs, duration);
  co_return Result<void, RuntimeExecutionError>();
}

bool runs_inline(const RuntimeServices& services, const NodeStep& step) {
  const RuntimeConfig& config = services.config;
  if (services.stores.history) return false;
  if (config.checkpoint_policy == CheckpointPolicy::PerNode && services.stores.checkpoint) return false;
  if (services.stores.idempotency && config.idempotency_strategy.enabled() && !step.idempotency_exempt) return false;
  return !step.run->workflow->node(step.node_index).instance->suspends();
}

std::size_t input_weight(const ValueMap& inputs) noexcept {
  // An element stands for about what a sort or a conversion spends on it
  // compared with a digest's byte.
  constexpr std::size_t kElementWeight = 64;
  std::size_t weight = 0;
  for (const auto& [key, value] : inputs) {
    if (const SharedText* text = value.as_string()) {
      weight += text->size();
    } else if (const SharedBytes* bytes = value.as_bytes()) {
      weight += bytes->size();
    } else if (const Array* array = value.as_array()) {
      weight += array->size() * kElementWeight;
    } else if (const ValueMap* object = value.as_object()) {
      weight += object->size() * kElementWeight;
    }
  }
  return weight;
}

bool heavy_step(const NodeStep& step) noexcept {
  return step.run->workflow->node(step.node_index).instance->cpu_heavy() &&
         input_weight(step.inputs) >= kHeavyInputWeight;
}

Result<void, RuntimeExecutionError> execute_node_now(NodeStep& step, const common::async::TaskGroup* group,
                                                     ValueMap& outputs, nanoseconds& duration) {
  NodeRun n(step);
  if (step.step_token().is_cancelled()) return Err(cancellation_error(n.node_id, n.run.cancel, n.run.cancel_cause.get()));
  announce_start(n);
  std::optional<log::ScopedSpan> node_span;
  open_node_span(n, node_span);
  const ExecutionContext ctx = make_context(n);
  // On the real clock the duration comes from the tick counter, the
  // cheaper read (nothing here needs the start as a time of the clock: a
  // plain call has no deadline to set); a clock of the runtime's own, a
  // test's, times it itself.
  const bool real_clock = &n.services.clock == &common::async::system_clock();
  std::uint64_t started = 0;
  if (real_clock) {
    started = common::async::ticks_now();
  } else {
    n.start = n.services.clock.steady_now();
  }
  // No lookup follows (no cache, or none for this step), but a refused key is still logged.
  derive_idempotency_key(n);
  if (auto error = refuse_unknown_parameters(n)) return Err(std::move(*error));

  auto r = n.node.execute_now(std::move(step.inputs), ctx);
  duration = real_clock ? common::async::ticks_between(started, common::async::ticks_now()) : n.elapsed();
  // The run gave up on this step; a node body may still return afterwards.
  if (group != nullptr && group->stop_requested()) {
    return Err(cancellation_error(n.node_id, n.run.cancel, n.run.cancel_cause.get()));
  }
  if (!r) {
    auto error = RuntimeExecutionError::node_failed(n.node_id, std::move(r.error()));
    count_failure(n, error);
    return Err(std::move(error));
  }
  announce_success(n, duration);
  count_success(n);
  outputs = std::move(*r);
  // Default-initialised, not value-initialised: `Result<...>()` would zero
  // the whole error storage first, on every node.
  Result<void, RuntimeExecutionError> done;
  return done;
}

bool dispatches(const RuntimeServices& services, const NodeStep& step) {
  const RuntimeConfig& config = services.config;
  if (services.stores.history) return false;
  if (config.checkpoint_policy == CheckpointPolicy::PerNode && services.stores.checkpoint) return false;
  if (services.stores.idempotency && config.idempotency_strategy.enabled() && !step.idempotency_exempt) return false;
  return step.run->workflow->node(step.node_index).instance->dispatcher() != nullptr;
}

namespace {

namespace asio = boost::asio;
using DispatchOutcome = Result<ValueMap, NodeError>;

// The waiting side of a dispatch. Outcomes land here from any thread; the
// first one after the level's coroutine parked wakes it, and everything that
// arrives before it runs is taken in the same turn.
class DispatchInbox final : public DispatchReceiver, public std::enable_shared_from_this<DispatchInbox> {
 public:
  using Delivered = std::vector<std::pair<std::size_t, DispatchOutcome>>;

  explicit DispatchInbox(std::size_t slots) : abandoned_(slots) { finished_.reserve(slots); }

  void deliver(std::size_t slot, DispatchOutcome outcome) noexcept override {
    std::optional<Parked> woken;
    {
      std::lock_guard lock(mu_);
      finished_.emplace_back(slot, std::move(outcome));  // never grows past the reserved slots
      woken = std::exchange(parked_, std::nullopt);
    }
    if (woken) woken->complete(true);
  }

  bool abandoned(std::size_t slot) const noexcept override {
    return abandoned_[slot].load(std::memory_order_acquire);
  }
  void abandon(std::size_t slot) noexcept { abandoned_[slot].store(true, std::memory_order_release); }

  // Swaps what arrived so far into `into`, which must be empty.
  void take(Delivered& into) {
    std::lock_guard lock(mu_);
    into.swap(finished_);
  }

  // Completes with true once something arrived (at once if it has), false
  // when the wait is cancelled through its slot.
  asio::awaitable<bool> arrival() {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
        [self = shared_from_this()](auto handler) { self->park(std::move(handler)); }, asio::use_awaitable);
  }

 private:
  // Resumed with true when an outcome arrived, false when cancelled.
  using Parked = common::async::detail::Waiter<bool>;

  struct CancelWait {
    std::weak_ptr<DispatchInbox> inbox;
    std::uint64_t id;
    void operator()(asio::cancellation_type type) const {
      if (type == asio::cancellation_type::none) return;
      if (auto s = inbox.lock()) s->cancel_wait(id);
    }
  };

  template <class Handler>
  void park(Handler&& handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    Parked parked(std::forward<Handler>(handler));
    {
      std::lock_guard lock(mu_);
      if (finished_.empty()) {
        const std::uint64_t id = ++wait_id_;
        parked_.emplace(std::move(parked));
        if (slot.is_connected()) slot.template emplace<CancelWait>(CancelWait{weak_from_this(), id});
        return;
      }
    }
    parked.complete(true);
  }

  void cancel_wait(std::uint64_t id) {
    std::optional<Parked> woken;
    {
      std::lock_guard lock(mu_);
      if (id != wait_id_) return;
      woken = std::exchange(parked_, std::nullopt);
    }
    if (woken) woken->complete(false);
  }

  std::mutex mu_;
  Delivered finished_;              // under mu_
  std::optional<Parked> parked_;    // under mu_
  std::uint64_t wait_id_ = 0;       // under mu_
  std::vector<std::atomic<bool>> abandoned_;
};

// One dispatched step while it is being admitted or is out.
struct DispatchedStep {
  explicit DispatchedStep(NodeStep& s) : run(s) {}
  NodeRun run;
  common::async::Permit permit;
  std::optional<log::ScopedSpan> span;
  std::optional<common::async::SteadyTime> deadline;
  bool out = false;    // handed over, its outcome not in yet
  bool ended = false;
};

}  // namespace

asio::awaitable<void> execute_dispatched(std::vector<NodeStep>& steps, std::vector<std::size_t> which,
                                         const NodeDispatcher& dispatcher, StepSlots slots) {
  using namespace asio::experimental::awaitable_operators;
  const std::size_t count = which.size();
  if (count == 0) co_return;
  // Every wait below reports a cancellation instead of throwing: the steps
  // out must be ended, never left behind.
  co_await asio::this_coro::throw_if_cancelled(false);
  RuntimeServices& services = *steps[which[0]].services;
  RunShared& run = *steps[which[0]].run;
  common::async::Clock& clock = services.clock;
  auto inbox = std::make_shared<DispatchInbox>(count);
  std::vector<std::unique_ptr<DispatchedStep>> items;
  items.reserve(count);
  for (const std::size_t i : which) items.push_back(std::make_unique<DispatchedStep>(steps[i]));

  std::size_t next = 0;   // the next item to admit
  std::size_t out = 0;    // items handed over and not ended
  std::size_t ended = 0;
  bool given_up = false;  // the wait was cancelled: the run gave up on the level

  const auto end_item = [&](std::size_t k, Result<void, RuntimeExecutionError> outcome) {
    DispatchedStep& item = *items[k];
    if (item.out) {
      item.out = false;
      --out;
      inbox->abandon(k);
    }
    item.ended = true;
    item.permit.release();
    item.span.reset();
    slots.outcomes[which[k]] = std::move(outcome);
    ++ended;
  };
  const auto fail_item = [&](std::size_t k, RuntimeExecutionError error) {
    count_failure(items[k]->run, error);
    end_item(k, Err(std::move(error)));
  };
  const auto cancelled_error = [&](std::size_t k) {
    return cancellation_error(items[k]->run.node_id, run.cancel, run.cancel_cause.get());
  };

  DispatchInbox::Delivered delivered;
  delivered.reserve(count);
  std::vector<DispatchCall> calls;
  std::vector<std::unique_ptr<ExecutionContext>> contexts;
  while (ended < count && !given_up) {
    // Admission: each item takes a permit; the coroutine waits for one only
    // when nothing it handed over is still out.
    calls.clear();
    contexts.clear();
    while (next < count) {
      auto permit = services.node_semaphore.try_acquire();
      if (!permit && permit.error() == common::async::AsyncError::NoPermits && out == 0 && calls.empty()) {
        permit = co_await services.node_semaphore.acquire();
        if (!permit && permit.error() == common::async::AsyncError::Cancelled) {
          given_up = true;
          break;
        }
      }
      if (!permit && permit.error() == common::async::AsyncError::NoPermits) break;
      const std::size_t k = next++;
      if (!permit) {
        end_item(k, Err(RuntimeExecutionError::internal("semaphore closed unexpectedly")));
        continue;
      }
      DispatchedStep& item = *items[k];
      NodeRun& n = item.run;
      item.permit = std::move(*permit);
      if (n.step.step_token().is_cancelled()) {
        end_item(k, Err(cancelled_error(k)));
        continue;
      }
      announce_start(n);
      open_node_span(n, item.span);
      contexts.push_back(std::make_unique<ExecutionContext>(make_context(n)));
      n.start = clock.steady_now();
      // No lookup follows (no cache, or none for this step), but a refused key is still logged.
      derive_idempotency_key(n);
      if (auto error = refuse_unknown_parameters(n)) {
        end_item(k, Err(std::move(*error)));
        continue;
      }
      if (n.step.timeout) {
        item.deadline = common::async::saturating_add(n.start, common::async::saturating_nanoseconds(*n.step.timeout));
      }
      item.out = true;
      ++out;
      calls.push_back(DispatchCall{&n.node, std::move(n.step.inputs), contexts.back().get(), k});
    }
    if (!calls.empty()) dispatcher.dispatch(std::move(calls), inbox);
    calls = {};
    contexts.clear();
    if (given_up || out == 0) continue;

    // Outcomes, the earliest time limit of the items out, or the run's cancellation.
    std::optional<common::async::SteadyTime> earliest;
    for (const auto& item : items) {
      if (item->out && item->deadline && (!earliest || *item->deadline < *earliest)) earliest = item->deadline;
    }
    if (!run.cancel.is_cancelled()) {
      if (earliest) {
        (void)co_await (inbox->arrival() || clock.sleep_until(*earliest) || run.cancel.cancelled());
      } else {
        (void)co_await (inbox->arrival() || run.cancel.cancelled());
      }
    }
    given_up = (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
    if (given_up) break;

    inbox->take(delivered);
    for (auto& [k, outcome] : delivered) {
      DispatchedStep& item = *items[k];
      if (!item.out) continue;  // ended already: its time limit passed
      NodeRun& n = item.run;
      const nanoseconds duration = n.elapsed();
      if (!outcome) {
        fail_item(k, RuntimeExecutionError::node_failed(n.node_id, std::move(outcome.error())));
        continue;
      }
      announce_success(n, duration);
      count_success(n);
      slots.outputs[which[k]] = std::move(*outcome);
      slots.durations[which[k]] = duration;
      end_item(k, Result<void, RuntimeExecutionError>());
    }
    delivered.clear();

    const common::async::SteadyTime now = clock.steady_now();
    const bool cancelled = run.cancel.is_cancelled();
    for (std::size_t k = 0; k < count; ++k) {
      DispatchedStep& item = *items[k];
      if (!item.out) continue;
      if (cancelled) {
        fail_item(k, cancelled_error(k));
      } else if (item.deadline && *item.deadline <= now) {
        fail_item(k, RuntimeExecutionError::node_failed(item.run.node_id, NodeError::timeout(*item.run.step.timeout)));
      }
    }
  }
  // The run gave up on the level: what is still out or never admitted ends
  // as cancelled, with nothing recorded.
  if (given_up) {
    for (std::size_t k = 0; k < count; ++k) {
      if (!items[k]->ended) end_item(k, Err(cancelled_error(k)));
    }
  }
}

}  // namespace quorvel::core
