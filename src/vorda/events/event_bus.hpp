// EventBus: the platform's in-process broadcast of VordaEvent values, and
// the tasks that deliver them to one subscriber.
//
//   QV_TRY_ASSIGN(EventBus bus, EventBus::make(256));
//   EventReceiver rx = bus.subscribe();
//   bus.publish(VordaEvent::Custom{"order.created", payload});
//
// The bus is lossy: publishing never waits, each subscriber reads at its
// own pace, and one that falls more than the ring's length behind (the
// capacity rounded up to a power of two: 100 gives 128) loses the oldest
// events and is told how many (common/async/lossy_broadcast.hpp).
//
// Copies of an EventBus are further senders of the same channel; it stays
// open while any copy lives. Receivers do not keep it open: once every
// copy is gone they read what is left, then Closed.
//
// Thread safety: an EventBus may be copied, published on and subscribed to
// from any thread. A receiver or subscription is used by one task at a
// time; filters, handlers and callbacks are called on the runtime thread
// that runs their task, one event at a time.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/async/lossy_broadcast.hpp"
#include "common/result.hpp"
#include "core/value/value.hpp"
#include "vorda/error/vorda_error.hpp"
#include "vorda/events/vorda_event.hpp"

namespace quorvel::vorda {

using EventReceiver = common::async::BroadcastReceiver<VordaEvent>;
// Lagged (with `skipped`), Closed, or Cancelled through asio.
using EventRecvError = common::async::BroadcastRecvError;

// A predicate over events, shared by whatever subscriptions use it; a null
// one accepts every event.
using EventFilter = std::shared_ptr<const std::function<bool(const VordaEvent&)>>;
// A subscription's handler; takes its own copy of each event.
using EventHandler = std::shared_ptr<const std::function<void(VordaEvent)>>;

// A receiver that skips the events its predicate refuses.
class FilteredSubscription {
 public:
  FilteredSubscription(EventReceiver receiver, EventFilter predicate)
      : receiver_(std::move(receiver)), predicate_(std::move(predicate)) {}

  // The next event the predicate accepts, in publication order; the lag
  // report, Closed and Cancelled come through unchanged. The subscription
  // must outlive the wait.
  boost::asio::awaitable<Result<VordaEvent, EventRecvError>> recv();
  // The next accepted event already published, without waiting: Empty
  // when there is none yet.
  Result<VordaEvent, EventRecvError> try_recv();

 private:
  EventReceiver receiver_;
  EventFilter predicate_;
};

class EventBus {
 public:
  // A bus whose ring holds `capacity` events rounded up to a power of two.
  // Config "EventBus capacity must be at least 1" for 0, which callers
  // check first (the platform's configuration refuses 0).
  static Result<EventBus, VordaError> make(std::size_t capacity);

  // The capacity the bus was made with.
  std::size_t capacity() const noexcept { return capacity_; }
  // The receivers attached now (subscriptions not yet ended).
  std::size_t receiver_count() const noexcept { return channel_.receiver_count(); }

  // Offers `event` to every receiver that exists now and returns at once;
  // with none the event is dropped, unreported.
  void publish(VordaEvent event) const;

  // A receiver of every event published after this call, in order.
  EventReceiver subscribe() const;
  // The same, through `predicate`.
  FilteredSubscription subscribe_filtered(EventFilter predicate) const;

 private:
  EventBus(common::async::LossyBroadcast<VordaEvent> channel, std::size_t capacity)
      : channel_(std::move(channel)), capacity_(capacity) {}

  common::async::LossyBroadcast<VordaEvent> channel_;
  std::size_t capacity_;
};

// The predicate that accepts exactly the events whose type name is
// `event_type`, byte for byte (no case folding, no trimming).
EventFilter event_type_filter(std::string event_type);

// A platform subscription: delivers each event `filter` accepts to
// `handler`, in order, until the bus closes or the receiver falls behind,
// whichever comes first; a lag ends it at once, without a message. Then
// the receiver, filter and handler are released. `handler` must not be
// null.
boost::asio::awaitable<void> run_event_subscription(EventReceiver receiver, EventFilter filter, EventHandler handler);

// Where run_filtered_callback delivers: the seam of a callback in another
// runtime (a Python callable). Implementations may hop to a thread of their
// own for the calls; delivery waits for the outcome before the next batch.
class EventCallback {
 public:
  virtual ~EventCallback() = default;
  // Calls the callback with each event of `events` (dictionary forms, in
  // order, at most kMaxEventBatch), one after the other. Gives the text of
  // each failed call, in order; the caller logs them and goes on. A call
  // that could not be made at all (the event could not be converted) is
  // skipped and is no failure.
  virtual boost::asio::awaitable<std::vector<std::string>> deliver(std::vector<core::ValueMap> events) = 0;
};

// What a delivery task hands over at most at once: the events already
// waiting when it wakes, so that a callback behind a thread hop pays the
// hop once per batch, not once per event.
inline constexpr std::size_t kMaxEventBatch = 256;

// The delivery task of a filtered callback, until the channel ends:
// each event of `subscription` goes to `callback` in its dictionary form,
// in order, the events already waiting in one batch, the next batch only
// after the previous returned. A lag logs the WARN "EventBus
// filtered subscriber lagged behind" with `skipped` and goes on; a failing
// callback logs the WARN "EventBus filtered subscriber callback raised an
// error" with `error` and goes on (target "_quorvel::vorda"). The end of
// the channel (or a cancelled wait) ends it quietly. `callback` must not be
// null.
boost::asio::awaitable<void> run_filtered_callback(FilteredSubscription subscription,
                                                   std::shared_ptr<EventCallback> callback);

// The same for every event of `receiver`, with the texts of a plain
// subscription: "EventBus subscriber lagged behind, skipped events" and
// "EventBus subscriber callback raised an error".
boost::asio::awaitable<void> run_subscriber_callback(EventReceiver receiver, std::shared_ptr<EventCallback> callback);

}  // namespace quorvel::vorda
