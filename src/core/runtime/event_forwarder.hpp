// Routing a run's lifecycle events to a DomainEventBus.
//
// Two roads lead to the bus. EventBridge routes one event on request and
// hands the bus's answer back. EventForwarder is the per-run road: the run
// offers events to a bounded channel without ever waiting, and a forwarder
// task publishes them one at a time, in channel order, with the run's
// correlation id. A failed publish is logged and the forwarder goes on.
//
//   auto events = EventForwarder::start(executor, bus, run_id, caller_sender);
//   events.offer(WorkflowStarted{run_id, n});   // never blocks; may drop
//   ...
//   co_await events.finish();                    // drains and awaits the task
//
// Thread safety: EventBridge is safe for concurrent use. offer() may be
// called from any thread, and copies of sender() may be handed to other
// tasks; close(), join() and finish() belong to the owner of the
// EventForwarder.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/async/channel.hpp"
#include "common/result.hpp"
#include "core/runtime/execution_event.hpp"
#include "core/store_api/domain_event_bus.hpp"
#include "core/store_api/event_bus_error.hpp"

namespace quorvel::common {
class DebugWriter;
}

namespace quorvel::core {

using ExecutionEventSender = common::async::Sender<ExecutionEvent>;
using ExecutionEventReceiver = common::async::Receiver<ExecutionEvent>;

// Slots of a run's event channel; events that find it full are dropped.
inline constexpr std::size_t kRunEventCapacity = 256;

// Log target and texts of the forwarder.
inline constexpr std::string_view kBridgedEventsTarget = "quorvel_core::runtime::bridged_events";
inline constexpr std::string_view kPublishFailedMessage = "event_bridge.route_execution_event failed; continuing";
inline constexpr std::string_view kForwarderUncleanMessage =
    "DomainEventBus forwarder task did not complete cleanly; some lifecycle events for this run may not have "
    "been published";

// Queues `event` on `sender` if a slot is free right now; otherwise (no
// sender, channel full or closed) drops it without a word.
void offer_event(std::optional<ExecutionEventSender>& sender, ExecutionEvent event);

// The correlation id of a run's events: `run_id` itself, as lowercase
// hyphenated text, when it reads as a UUID (hyphenated, 32 hex digits,
// braced, or with a "urn:uuid:" prefix; any letter case); else a fresh v4 UUID.
std::string correlation_id_for_run(std::string_view run_id);

// Routes one event at a time; holds nothing but the bus handle.
class EventBridge {
 public:
  explicit EventBridge(std::shared_ptr<DomainEventBus> bus) : bus_(std::move(bus)) {}

  // Converts `event` (correlation_id equal to its own id), publishes it and
  // gives the bus's result unchanged. Logs nothing.
  boost::asio::awaitable<Result<void, EventBusError>> route_execution_event(ExecutionEvent event) const;

  const std::shared_ptr<DomainEventBus>& bus() const noexcept { return bus_; }

  // `EventBridge { bus_subscriptions: N }`, N asked of the bus at the moment
  // of rendering.
  void debug_fmt(common::DebugWriter& w) const;

 private:
  std::shared_ptr<DomainEventBus> bus_;
};

// The forwarder loop: until every sender of `events` is gone and the
// channel is drained, takes the next event, offers a copy to `caller` (if
// any; dropped when that channel is full or closed), then publishes it with
// `correlation_id` and waits for the publish. A failed publish logs WARN
// kPublishFailedMessage with fields run_id and error. Drops `caller` when done.
boost::asio::awaitable<void> forward_events(ExecutionEventReceiver events, std::shared_ptr<DomainEventBus> bus,
                                            std::optional<ExecutionEventSender> caller, std::string run_id,
                                            std::string correlation_id);

// One run's event road: the sender the run offers to and, when a bus is
// attached, the forwarder task draining it. Move-only.
class EventForwarder {
 public:
  // Without a bus: no channel, no task; the run's sender is `caller` itself
  // (or none), so events go straight to the caller. With a bus: a channel of
  // kRunEventCapacity slots and forward_events() spawned on `executor`, with
  // the correlation id of correlation_id_for_run(run_id).
  static EventForwarder start(const boost::asio::any_io_executor& executor, std::shared_ptr<DomainEventBus> bus,
                              std::string run_id, std::optional<ExecutionEventSender> caller);

  EventForwarder(EventForwarder&&) noexcept = default;
  EventForwarder& operator=(EventForwarder&&) noexcept = default;

  // The run's sender; none once closed, or when nobody listens.
  std::optional<ExecutionEventSender>& sender() noexcept { return sender_; }
  // offer_event() on sender().
  void offer(ExecutionEvent event) { offer_event(sender_, std::move(event)); }
  // True when a forwarder task was started and has not been joined.
  bool forwarding() const noexcept { return done_.has_value(); }

  // Drops the run's sender. The forwarder ends once this and every copy of
  // sender() are gone and it has published what was queued.
  void close() noexcept { sender_.reset(); }

  // close(), then waits until the forwarder has ended. Ok when it ended
  // normally or there is none (or it was joined before); otherwise the text
  // of what went wrong (an exception escaped, or the task was destroyed
  // before it finished). A wait cancelled through asio gives an error too
  // and leaves the forwarder joinable.
  boost::asio::awaitable<Result<void, std::string>> join();

  // join(); an abnormal end logs WARN kForwarderUncleanMessage with field
  // error and is otherwise ignored.
  boost::asio::awaitable<void> finish();

 private:
  EventForwarder() = default;

  std::optional<ExecutionEventSender> sender_;
  // Receives how the forwarder ended.
  std::optional<common::async::Receiver<Result<void, std::string>>> done_;
};

}  // namespace quorvel::core
