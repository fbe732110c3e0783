#include "core/runtime/node_step.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>
#include <variant>

#include "common/duration.hpp"
#include "common/log.hpp"
#include "core/node/node.hpp"
#include "core/resource/resource_registry.hpp"
#include "core/runtime/checkpoint.hpp"
#include "core/runtime/idempotency_key.hpp"
#include "core/runtime/log_target.hpp"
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

RuntimeServices::RuntimeServices(RuntimeConfig resolved_config, RuntimeStores runtime_stores,
                                 RuntimeExtensions runtime_extensions, common::async::Clock& runtime_clock)
    : config(std::move(resolved_config)),
      stores(std::move(runtime_stores)),
      extensions(std::make_shared<const RuntimeExtensions>(std::move(runtime_extensions))),
      clock(runtime_clock),
      node_semaphore(config.max_concurrent_nodes),
      workflow_semaphore(config.max_concurrent_workflows
                             ? std::make_unique<common::async::Semaphore>(*config.max_concurrent_workflows)
                             : nullptr),
      in_flight(std::make_shared<InFlightRuns>()),
      resources(std::make_shared<ResourceRegistry>(ResourceRegistry::kDefaultMaxEntries, runtime_clock)),
      metrics(std::make_shared<RuntimeMetrics>()) {}

void RunShared::offer(ExecutionEvent event) {
  if (events) offer_event(events, std::move(event));
}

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

boost::asio::awaitable<Result<void, RuntimeExecutionError>> execute_node(NodeStep step) {
  using namespace boost::asio::experimental::awaitable_operators;
  RuntimeServices& services = *step.services;
  RunShared& run = *step.run;
  const RuntimeConfig& config = services.config;
  const WorkflowNode& wnode = run.workflow->node(step.node_index);
  const std::string& node_id = wnode.id;
  const Node& node = *wnode.instance;
  const std::string_view type_name = node.type_name();

  auto permit = co_await services.node_semaphore.acquire();
  if (!permit) co_return Err(RuntimeExecutionError::internal("semaphore closed unexpectedly"));
  if (step.step_token.is_cancelled()) {
    co_return Err(cancellation_error(node_id, run.cancel, run.cancel_cause.get()));
  }
  if (config.debug) run.span.debug(kRuntimeTarget, "executing node", node_fields(run, node_id));
  if (run.events) run.offer(NodeStarted{node_id, std::string(type_name)});

  HistoryStore* history = services.stores.history.get();
  // Only history entries carry the time texts; formatting them is not free.
  const std::string started_at = history != nullptr ? now_utc_timestamp(services.clock) : std::string();
  if (history != nullptr) {
    NodeHistoryEntry entry{node_id, std::string(type_name), NodeStatus::Running, started_at, {}, {}, {}, {}};
    auto r = co_await history->append_node(run.run_id, std::move(entry));
    if (!r) {
      auto f = node_fields(run, node_id);
      f.push_back({"operation", "append_node"});
      f.push_back({"error", r.error().to_string()});
      run.span.warn(kRuntimeTarget, "history_store.append_node(start) failed; continuing", std::move(f));
    }
  }

  // Opened only when something would see it: its fields cost allocations.
  std::optional<log::ScopedSpan> node_span;
  if (log::enabled(log::Level::Info)) {
    node_span.emplace(log::Level::Info, kRuntimeTarget, "node_execution",
                      log::Fields{{"node_id", node_id}, {"node_type", std::string(type_name)}}, run.span);
  }
  const log::SpanContext span = node_span ? node_span->context() : log::SpanContext();
  const ExecutionContext ctx(run.run_id, node_id, step.step_token, services.extensions, run.inputs, run.soft_limit,
                             services.resources, run.state_rx, config.debug, services.clock, span);
  const auto start = services.clock.steady_now();
  auto elapsed = [&] { return std::max(services.clock.steady_now() - start, nanoseconds::zero()); };

  std::string key;
  if (!step.idempotency_exempt && config.idempotency_strategy.enabled()) {
    const auto& tenant = services.extensions->tenant;
    auto outcome = idempotency::generate_key(
        config.idempotency_strategy, tenant ? std::optional<std::string_view>(*tenant) : std::nullopt,
        run.workflow_hash, run.run_id, node_id, step.inputs, wnode.config);
    if (outcome.is_refused()) {
      const auto entered = span.enter();
      idempotency::log_refused(run.run_id, node_id, config.idempotency_strategy);
    } else if (outcome.has_key()) {
      key = outcome.key_text();
    }
  }

  IdempotencyStore* cache = services.stores.idempotency.get();
  if (!key.empty() && cache != nullptr) {
    auto cached = co_await cache->get(key);
    if (!cached) {
      // A failing cache must not look like an empty one.
      auto f = node_fields(run, node_id);
      f.push_back({"idempotency_key", key});
      f.push_back({"error", cached.error().to_string()});
      span.warn(kRuntimeTarget, "idempotency_store.get failed; executing the node as on a cache miss", std::move(f));
    } else if (cached->has_value()) {
      if (config.debug) {
        auto f = node_fields(run, node_id);
        f.push_back({"idempotency_key", key});
        span.debug(kRuntimeTarget, "idempotency hit: using cached result", std::move(f));
      }
      if (run.events) run.offer(NodeCompleted{node_id, std::string(type_name), elapsed()});
      {
        auto guard = co_await run.results->mutex.lock();
        run.results->outputs.insert_or_assign(node_id, std::move(**cached));
      }
      {
        auto guard = co_await run.durations.mutex.lock();
        run.durations.values.insert_or_assign(node_id, elapsed());
      }
      run.nodes_executed.fetch_add(1, std::memory_order_relaxed);
      services.metrics->record_node_executed();
      co_return Result<void, RuntimeExecutionError>();
    }
  }

  // The failure bookkeeping shared by refused and failed executions.
  auto record_failure = [&](const RuntimeExecutionError& error, nanoseconds duration) -> boost::asio::awaitable<void> {
    if (history == nullptr) co_return;
    const bool cancelled = error.kind() == RuntimeExecutionError::Kind::Cancelled;
    NodeHistoryEntry entry{node_id,
                           std::string(type_name),
                           cancelled ? NodeStatus::Cancelled : NodeStatus::Failed,
                           started_at,
                           now_utc_timestamp(services.clock),
                           whole_micros(duration),
                           error.to_string(),
                           {}};
    auto r = co_await history->append_node(run.run_id, entry);
    if (!r) {
      auto f = node_fields(run, node_id);
      f.push_back({"operation", "append_node"});
      f.push_back({"error", r.error().to_string()});
      span.warn(kRuntimeTarget, "history_store.append_node(failed) failed; continuing", std::move(f));
    }
    auto guard = co_await run.history.mutex.lock();
    run.history.entries.push_back(std::move(entry));
  };

  if (config.validate_node_params && !step.no_incoming) {
    if (auto unknown = unknown_parameters(*run.workflow, step.node_index, node, step.inputs)) {
      auto error = RuntimeExecutionError::node_failed(node_id, std::move(*unknown));
      // Without this entry the node's last history entry would say running.
      co_await record_failure(error, elapsed());
      co_return Err(std::move(error));
    }
  }

  Result<ValueMap, RuntimeExecutionError> outcome = ValueMap{};
  {
    auto exec = node.execute(std::move(step.inputs), ctx);
    if (step.timeout) {
      const auto deadline = common::async::saturating_add(start, common::async::saturating_nanoseconds(*step.timeout));
      auto raced = co_await (std::move(exec) || services.clock.sleep_until(deadline) || step.step_token.cancelled());
      if (raced.index() == 0) {
        auto& r = std::get<0>(raced);
        if (r) outcome = std::move(*r);
        else outcome = Err(RuntimeExecutionError::node_failed(node_id, std::move(r.error())));
      } else if (raced.index() == 1) {
        outcome = Err(RuntimeExecutionError::node_failed(node_id, NodeError::timeout(*step.timeout)));
      } else {
        outcome = Err(cancellation_error(node_id, run.cancel, run.cancel_cause.get()));
      }
    } else {
      auto raced = co_await (std::move(exec) || step.step_token.cancelled());
      if (raced.index() == 0) {
        auto& r = std::get<0>(raced);
        if (r) outcome = std::move(*r);
        else outcome = Err(RuntimeExecutionError::node_failed(node_id, std::move(r.error())));
      } else {
        outcome = Err(cancellation_error(node_id, run.cancel, run.cancel_cause.get()));
      }
    }
  }
  const nanoseconds duration = elapsed();
  // The run gave up on this step (its timer fired). A node body may still
  // return after being cancelled; nothing of it may be recorded.
  if ((co_await boost::asio::this_coro::cancellation_state).cancelled() != boost::asio::cancellation_type::none) {
    co_return Err(cancellation_error(node_id, run.cancel, run.cancel_cause.get()));
  }

  if (!outcome) {
    services.metrics->record_node_failed();
    if (run.events) run.offer(NodeFailed{node_id, std::string(type_name), outcome.error().to_string()});
    co_await record_failure(outcome.error(), duration);
    co_return Err(std::move(outcome.error()));
  }

  ValueMap& outputs = *outcome;
  if (config.debug) {
    auto f = node_fields(run, node_id);
    f.push_back({"duration", common::format_duration(duration)});
    span.debug(kRuntimeTarget, "node completed", std::move(f));
  }
  if (run.events) run.offer(NodeCompleted{node_id, std::string(type_name), duration});

  if (history != nullptr) {
    ValueMap copy = outputs;
    std::pair<std::uint64_t, std::uint64_t> hits{0, 0};
    if (services.extensions->redaction) hits = redact_outputs(copy, *services.extensions->redaction);
    NodeHistoryEntry entry{node_id,           std::string(type_name), NodeStatus::Completed, started_at,
                           now_utc_timestamp(services.clock), whole_micros(duration), std::nullopt, std::move(copy)};
    auto r = co_await history->append_node(run.run_id, entry);
    if (!r) {
      auto f = node_fields(run, node_id);
      f.push_back({"operation", "append_node"});
      f.push_back({"error", r.error().to_string()});
      span.warn(kRuntimeTarget, "history_store.append_node(complete) failed; continuing", std::move(f));
    }
    auto guard = co_await run.history.mutex.lock();
    run.history.entries.push_back(std::move(entry));
    run.history.first_set_hits = saturating_inc(run.history.first_set_hits, hits.first);
    run.history.second_set_hits = saturating_inc(run.history.second_set_hits, hits.second);
  }

  if (!key.empty() && cache != nullptr) {
    auto r = co_await cache->put(key, node_id, run.workflow_hash, outputs, kIdempotencyTtlSecs);
    if (!r) {
      auto f = node_fields(run, node_id);
      f.push_back({"idempotency_key", key});
      f.push_back({"error", r.error().to_string()});
      span.warn(kRuntimeTarget, "failed to store idempotency result (best-effort, continuing)", std::move(f));
    }
  }

  auto results_guard = co_await run.results->mutex.lock();
  run.results->outputs.insert_or_assign(node_id, std::move(outputs));
  auto durations_guard = co_await run.durations.mutex.lock();
  run.durations.values.insert_or_assign(node_id, duration);
  run.nodes_executed.fetch_add(1, std::memory_order_relaxed);
  services.metrics->record_node_executed();
  if (config.checkpoint_policy == CheckpointPolicy::PerNode) {
    NodeOutputs snapshot = run.results->outputs;
    results_guard.unlock();
    auto checkpoint = WorkflowCheckpoint::from_run_state(run.run_id, *run.workflow, run.workflow_hash,
                                                         std::move(snapshot), *run.inputs, step.level_index,
                                                         services.clock);
    co_await save_checkpoint_best_effort(services.stores.checkpoint, std::move(checkpoint));
  }
  durations_guard.unlock();
  results_guard.unlock();
  co_return Result<void, RuntimeExecutionError>();
}

}  // namespace quorvel::core
