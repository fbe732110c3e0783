#include "core/runtime/event_forwarder.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>
#include <stdexcept>
#include <utility>

#include "common/debug_render.hpp"
#include "common/log.hpp"
#include "common/uuid.hpp"

namespace quorvel::core {
namespace {

using Exit = Result<void, std::string>;

std::string describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& ex) {
    return std::string("forwarder task failed: ") + ex.what();
  } catch (...) {
    return "forwarder task failed with an unknown exception";
  }
}

}  // namespace

void offer_event(std::optional<ExecutionEventSender>& sender, ExecutionEvent event) {
  if (!sender) return;
  // Full or closed: the run never waits for room and never reports a drop.
  (void)sender->try_send(std::move(event));
}

std::string correlation_id_for_run(std::string_view run_id) {
  if (auto id = common::parse_uuid(run_id)) return std::move(*id);
  return common::uuid_v4();
}

boost::asio::awaitable<Result<void, EventBusError>> EventBridge::route_execution_event(ExecutionEvent event) const {
  co_return co_await bus_->publish(to_domain_event(event));
}

boost::asio::awaitable<void> forward_events(ExecutionEventReceiver events, std::shared_ptr<DomainEventBus> bus,
                                            std::optional<ExecutionEventSender> caller, std::string run_id,
                                            std::string correlation_id) {
  while (std::optional<ExecutionEvent> event = co_await events.recv()) {
    if (caller) offer_event(caller, *event);
    // One publish at a time keeps the bus order equal to the channel order.
    auto published = co_await bus->publish(to_domain_event(*event, correlation_id));
    if (!published) {
      common::log::warn(kBridgedEventsTarget, kPublishFailedMessage,
                        {{"run_id", run_id}, {"error", published.error().to_string()}});
    }
  }
  // Closes the caller's channel unless someone else still holds a sender.
  caller.reset();
}

EventForwarder EventForwarder::start(const boost::asio::any_io_executor& executor,
                                     std::shared_ptr<DomainEventBus> bus, std::string run_id,
                                     std::optional<ExecutionEventSender> caller) {
  EventForwarder out;
  if (!bus) {
    out.sender_ = std::move(caller);
    return out;
  }
  // Capacities are non-zero, so neither channel can be refused.
  auto events = common::async::make_channel<ExecutionEvent>(kRunEventCapacity);
  auto exit = common::async::make_channel<Exit>(1);
  auto [event_tx, event_rx] = std::move(*events);
  auto [exit_tx, exit_rx] = std::move(*exit);
  std::string correlation_id = correlation_id_for_run(run_id);

  boost::asio::co_spawn(
      executor,
      forward_events(std::move(event_rx), std::move(bus), std::move(caller), std::move(run_id),
                     std::move(correlation_id)),
      // If the task is destroyed unfinished, this handler goes with it and
      // the dropped sender tells join() so.
      [tx = std::move(exit_tx)](std::exception_ptr e) mutable {
        (void)tx.try_send(e ? Exit(Err(describe(std::move(e)))) : Exit());
      });

  out.sender_ = std::move(event_tx);
  out.done_ = std::move(exit_rx);
  return out;
}

boost::asio::awaitable<Result<void, std::string>> EventForwarder::join() {
  close();
  if (!done_) co_return Exit();
  std::optional<Exit> exit = co_await done_->recv();
  if (!exit) {
    // A cancelled wait leaves the forwarder running and joinable later.
    const auto state = co_await boost::asio::this_coro::cancellation_state;
    if (state.cancelled() != boost::asio::cancellation_type::none) {
      co_return Err(std::string("waiting for the forwarder task was cancelled"));
    }
    done_.reset();
    co_return Err(std::string("forwarder task ended before finishing"));
  }
  done_.reset();
  co_return std::move(*exit);
}

boost::asio::awaitable<void> EventForwarder::finish() {
  auto joined = co_await join();
  if (!joined) common::log::warn(kBridgedEventsTarget, kForwarderUncleanMessage, {{"error", joined.error()}});
}

void EventBridge::debug_fmt(common::DebugWriter& w) const {
  w.record("EventBridge").field("bus_subscriptions", bus_->subscription_count()).finish();
}

}  // namespace quorvel::core
