// InProcessEventBus: a DomainEventBus inside one process, matching topics
// exactly (same bytes; no patterns, prefixes or case folding).
//
// publish() never runs a handler and never waits for one: it queues one
// delivery per matching subscription and returns. A dedicated dispatch
// thread ("quorvel-eventbu", the Linux 15-byte cut of
// "quorvel-eventbus-dispatch") calls the handlers, in publish order. The
// queue is bounded twice: per subscription (a slow subscriber's backlog) and
// in total. A delivery that does not fit is shed, counted and logged once per
// overload episode, so a slow subscriber costs only its own deliveries and
// publish stays non-blocking. All deliveries of one event share one
// immutable copy of it.
//
// With deliver_inline the bus has no thread and no queue: publish() calls
// the matching handlers itself, after releasing the shard locks.
//
// A handler that throws loses only its own delivery: it is logged at ERROR
// ("event handler panicked; ...") and the other subscribers still receive
// the event. Handlers may publish, subscribe and unsubscribe on the same bus.
//
// Safe for concurrent use from any thread. Subscriptions live in a map split
// into shards with one reader-writer lock each; publish and
// subscription_count hold one shard's read lock at a time; no lock is held
// while a handler runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/store_api/domain_event_bus.hpp"

namespace quorvel::stores {

struct InProcessEventBusOptions {
  // Deliveries waiting (queued, not yet handled) over all subscriptions.
  std::size_t queue_capacity = 65536;
  // Deliveries waiting for any one subscription.
  std::size_t subscriber_backlog = 1024;
  // Calls the handlers on the publishing thread, inside publish(), and
  // starts no dispatch thread; nothing is queued or shed by the bus. For
  // handlers that only hand the event on (to a queue of their own) and
  // never block: one that blocks holds up its publisher.
  bool deliver_inline = false;
};

class InProcessEventBus final : public core::DomainEventBus {
 public:
  static constexpr std::string_view kDispatchThreadName = "quorvel-eventbu";

  InProcessEventBus();
  // Capacities of 0 count as 1.
  explicit InProcessEventBus(InProcessEventBusOptions options);
  // Refuses further publishes, lets the dispatch thread finish the
  // deliveries already queued, and joins it (unless destroyed from a handler,
  // in which case the thread finishes on its own).
  ~InProcessEventBus() override;
  InProcessEventBus(const InProcessEventBus&) = delete;
  InProcessEventBus& operator=(const InProcessEventBus&) = delete;

  // Queues the event for every subscription of event.topic and returns at
  // once (delivering inline: calls their handlers, then returns); Shutdown
  // after shutdown(). Deliveries that do not fit are shed, not reported as
  // an error.
  boost::asio::awaitable<Result<void, core::EventBusError>> publish(core::DomainEvent event) override;
  // A new random UUID per call, even for the same handler and topic.
  // Shutdown after shutdown(); Subscribe for a null handler.
  boost::asio::awaitable<Result<std::string, core::EventBusError>> subscribe(
      std::string topic, std::shared_ptr<core::DomainEventHandler> handler) override;
  // SubscriptionNotFound for an id not subscribed (also after shutdown).
  // Deliveries already queued for it still run.
  boost::asio::awaitable<Result<void, core::EventBusError>> unsubscribe(std::string subscription_id) override;
  // Sum over the shards, each read in turn: not an atomic snapshot.
  std::size_t subscription_count() const override;
  // This bus never retries, so it never dead-letters: always 0.
  std::size_t dead_lettered_count() const override { return 0; }
  // Refuses further publishes and subscriptions and drops every
  // subscription. Deliveries already queued are not cancelled and not
  // awaited; they finish on the dispatch thread. Always succeeds; repeatable.
  boost::asio::awaitable<Result<void, core::EventBusError>> shutdown() override;

  bool is_shutdown() const noexcept;
  // Deliveries queued or running right now; always 0 when delivering inline.
  std::size_t in_flight() const noexcept;
  // Deliveries shed because a backlog or the queue was full, since creation.
  std::uint64_t shed_count() const noexcept;
  // Blocks until in_flight() is 0; false if `timeout` passes first, or at
  // once when called from the dispatch thread (it would wait on itself).
  bool wait_idle(std::chrono::nanoseconds timeout = std::chrono::seconds(30)) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;  // shared with the dispatch thread
};

}  // namespace quorvel::stores
