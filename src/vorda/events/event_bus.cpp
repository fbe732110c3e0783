/*
 * Puts filtering and delivery loops on top of a lossy broadcast channel. Filtering happens on the
 * subscriber's side: each receiver takes events from the channel and drops the refused ones
 * itself. Platform handlers get events one at a time and stop at the first receive error, whereas
 * the two callback tasks share one loop that converts events to dictionaries, sends them in
 * batches and carries on after a lag.
 */
#include "vorda/events/event_bus.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/log.hpp"

namespace quorvel::vorda {

namespace {

using RecvKind = EventRecvError::Kind;

constexpr std::string_view kCallbackTarget = "_quorvel::vorda";

}  // namespace

boost::asio::awaitable<Result<VordaEvent, EventRecvError>> FilteredSubscription::recv() {
  for (;;) {
    auto next = co_await receiver_.recv();
    // The order of the tests matters: an error holds no event to test, and a null predicate must
    // not be called.
    if (!next || !predicate_ || (*predicate_)(*next)) co_return next;
  }
}

Result<VordaEvent, EventRecvError> FilteredSubscription::try_recv() {
  for (;;) {
    auto next = receiver_.try_recv();
    // Refused events are consumed on the way, so the loop ends with an accepted event or with the
    // receiver's own error.
    if (!next || !predicate_ || (*predicate_)(*next)) return next;
  }
}

Result<EventBus, VordaError> EventBus::make(std::size_t capacity) {
  auto channel = common::async::LossyBroadcast<VordaEvent>::make(capacity);
  if (!channel) return Err(VordaError::config("EventBus capacity must be at least 1"));
  return EventBus(std::move(channel).value(), capacity);
}

void EventBus::publish(VordaEvent event) const { (void)channel_.publish(std::move(event)); }

EventReceiver EventBus::subscribe() const { return channel_.subscribe(); }

FilteredSubscription EventBus::subscribe_filtered(EventFilter predicate) const {
  return FilteredSubscription(channel_.subscribe(), std::move(predicate));
}

EventFilter event_type_filter(std::string event_type) {
  // The filter owns its copy of the name, so it can outlive the call that made it.
  return std::make_shared<const std::function<bool(const VordaEvent&)>>(
      [wanted = std::move(event_type)](const VordaEvent& event) { return event.event_type() == wanted; });
}

boost::asio::awaitable<void> run_event_subscription(EventReceiver receiver, EventFilter filter, EventHandler handler) {
  for (;;) {
    auto next = co_await receiver.recv();
    // A subscriber that fell behind has lost events it cannot get back;
    // it ends rather than carrying on with a gap it cannot see.
    if (!next) co_return;
    // The filter reads the event before it is moved into the handler.
    if (!filter || (*filter)(*next)) (*handler)(std::move(next).value());
  }
}

namespace {

// The two warnings a delivery loop logs, by kind of subscription.
struct DeliveryTexts {
  const char* lagged;
  const char* raised;
};

// The parameters are taken by value so that the coroutine's frame owns them: the two callers below
// are plain functions that return before the loop has finished. The texts are pointers to string
// literals, which live as long as the program.
boost::asio::awaitable<void> deliver_to_callback(FilteredSubscription subscription,
                                                 std::shared_ptr<EventCallback> callback, DeliveryTexts texts) {
  auto lagged = [&](std::uint64_t skipped) {
    common::log::warn(kCallbackTarget, texts.lagged, {{"skipped", std::to_string(skipped)}});
  };
  for (;;) {
    auto next = co_await subscription.recv();
    if (!next) {
      // Only a lag lets the loop go on; any other receive error ends the task.
      if (next.error().kind != RecvKind::Lagged) co_return;
      lagged(next.error().skipped);
      continue;
    }
    std::vector<core::ValueMap> batch;
    batch.push_back(event_to_dict(*next));
    // A lag met while gathering is reported after the events before it.
    std::optional<std::uint64_t> lag;
    // The first event came from the waiting recv, so at most 255 more are gathered here, none of
    // them waited for.
    while (batch.size() < kMaxEventBatch) {
      auto more = subscription.try_recv();
      if (!more) {
        // Any other error just ends the gathering; the batch is still delivered, and the next recv
        // decides whether the task continues.
        if (more.error().kind == RecvKind::Lagged) lag = more.error().skipped;
        break;
      }
      batch.push_back(event_to_dict(*more));
    }
    // Waiting for the outcome keeps batches in order. Events published meanwhile collect in the
    // ring, so a slow callback shows up as a lag on a later receive.
    for (auto& failure : co_await callback->deliver(std::move(batch))) {
      common::log::warn(kCallbackTarget, texts.raised, {{"error", std::move(failure)}});
    }
    if (lag) lagged(*lag);
  }
}

}  // namespace

boost::asio::awaitable<void> run_filtered_callback(FilteredSubscription subscription,
                                                   std::shared_ptr<EventCallback> callback) {
  return deliver_to_callback(
      std::move(subscription), std::move(callback),
      {"EventBus filtered subscriber lagged behind", "EventBus filtered subscriber callback raised an error"});
}

boost::asio::awaitable<void> run_subscriber_callback(EventReceiver receiver, std::shared_ptr<EventCallback> callback) {
  // The null predicate accepts every event, which lets a plain receiver use the same loop.
  return deliver_to_callback(
      FilteredSubscription(std::move(receiver), nullptr), std::move(callback),
      {"EventBus subscriber lagged behind, skipped events", "EventBus subscriber callback raised an error"});
}

}  // namespace quorvel::vorda
