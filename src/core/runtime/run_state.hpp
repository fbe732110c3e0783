// The state a runtime's runs share.
//
// RuntimeServices is what every run of a runtime shares (configuration,
// semaphores, registries, metrics, stores, extensions, clock); RunShared is
// what one run shares between its level executor, its node steps and its
// terminal transition. Both are held by shared_ptr.
//
// Thread safety: RuntimeServices is read-only after construction except for
// its atomics and internally synchronised members. The steps of one level
// run on several threads at once: RunShared's results (a slot per node)
// and history are guarded by their async mutexes (lock order is results
// before checkpoint_order, and the history buffer is always locked alone),
// its counters are atomics, the event sender and the cancellation handles
// are safe from any thread, and the rest is written before the first level
// starts.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/async/mutex.hpp"
#include "common/async/notifier.hpp"
#include "common/async/semaphore.hpp"
#include "common/async/watch.hpp"
#include "common/log.hpp"
#include "core/runtime/event_forwarder.hpp"
#include "core/runtime/execution_context.hpp"
#include "core/runtime/in_flight.hpp"
#include "core/runtime/run_handles.hpp"
#include "core/runtime/runtime_config.hpp"
#include "core/store_api/history_store.hpp"
#include "core/value/value.hpp"

namespace quorvel::core {

class CheckpointStore;
class DeadLetterQueue;
class DomainEventBus;
class ExecutionStore;
class IdempotencyStore;
class ResourceRegistry;
class RuntimeMetrics;
class SagaStore;
class Workflow;

// The optional durable back ends of a runtime; an absent one is not called.
struct RuntimeStores {
  std::shared_ptr<CheckpointStore> checkpoint;
  std::shared_ptr<ExecutionStore> execution;
  std::shared_ptr<HistoryStore> history;
  std::shared_ptr<DeadLetterQueue> dead_letter;
  std::shared_ptr<IdempotencyStore> idempotency;
  std::shared_ptr<DomainEventBus> event_bus;
  // Held for the runtime's owner (the infrastructure auto-configuration
  // fills it); the runtime itself never calls it.
  std::shared_ptr<SagaStore> saga = nullptr;
};

// What all runs of one runtime share.
struct RuntimeServices {
  RuntimeServices(RuntimeConfig resolved_config, RuntimeStores runtime_stores, RuntimeExtensions runtime_extensions,
                  common::async::Clock& runtime_clock);

  const RuntimeConfig config;  // resolved: max_concurrent_nodes > 0
  const RuntimeStores stores;
  const std::shared_ptr<const RuntimeExtensions> extensions;  // never null
  common::async::Clock& clock;
  common::async::Semaphore node_semaphore;
  // Present only with max_concurrent_workflows.
  std::unique_ptr<common::async::Semaphore> workflow_semaphore;
  const std::shared_ptr<InFlightRuns> in_flight;
  const std::shared_ptr<ResourceRegistry> resources;
  const std::shared_ptr<RuntimeMetrics> metrics;
  std::atomic<bool> draining{false};
};

// The node history entries of a run and the redaction hit tallies, filled by
// the node steps when a history store exists, read by the terminal transition.
struct RunHistoryBuffer {
  // Made by the run only when the runtime has a history store.
  std::optional<common::async::AsyncMutex> mutex;
  std::vector<NodeHistoryEntry> entries;  // under mutex
  std::uint64_t first_set_hits = 0;       // under mutex
  std::uint64_t second_set_hits = 0;      // under mutex
};

// One run's shared state.
struct RunShared {
  std::string run_id;
  std::shared_ptr<const Workflow> workflow;
  std::string workflow_hash;  // computed once per run
  std::shared_ptr<const ValueMap> inputs;  // never null; shared with every node's context
  std::shared_ptr<RunResults> results;  // a slot per node of `workflow`
  // Taken after the results lock and held over a per-node checkpoint's
  // save, so that the saves of a level's steps reach the store in the order
  // their checkpoints were taken.
  // Made by the run only when the runtime has a checkpoint store.
  std::optional<common::async::AsyncMutex> checkpoint_order;
  std::atomic<std::uint64_t> nodes_executed{0};
  RunHistoryBuffer history;
  // From the run's RunHandles.
  common::async::CancellationToken cancel;
  std::shared_ptr<std::atomic<std::uint8_t>> cancel_cause;
  common::async::WatchReceiver<core::RunState> state_rx;
  std::optional<common::async::CancellationToken> soft_limit;
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<common::async::Notifier> resume_notifier;
  std::shared_ptr<std::atomic<std::size_t>> paused_at_level;
  // Lifecycle events; none when nobody listens.
  std::optional<ExecutionEventSender> events;
  // The run's "workflow_execution" span: the parent of every node step's
  // span and the span of the run's own log events.
  common::log::SpanContext span;
  // The executor the run was started from. The run's own coroutines stay on
  // a strand of it, and each step that waits on a strand of its own.
  boost::asio::any_io_executor pool;
  // Where the inline steps of a level worth spreading go (RunHandles::
  // level_workers, else `pool`).
  boost::asio::any_io_executor level_workers;
  // What every node step's context borrows; set before the first level.
  ExecutionContext::RunView context_view;

  RunShared(std::string id, std::shared_ptr<const Workflow> wf, std::string hash, ValueMap run_inputs,
            const RunHandles& handles);

  // Offers `event` without waiting; dropped when full, closed or absent.
  void offer(ExecutionEvent event);
};

}  // namespace quorvel::core
