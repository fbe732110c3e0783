/*
 * These tests cover an in-process event bus in its two delivery modes: queued, where a dispatch
 * thread runs the handlers, and inline, where they run inside publish. Handlers note what they
 * receive in a mutex-guarded list that the test compares afterwards. In queued mode a test
 * subscribes, publishes, calls wait_idle and only then reads the list, because publish returns
 * before delivery. A gate that holds handlers back lets the overload tests fill the queues to an
 * exact level.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/async/run_blocking.hpp"
#include "common/log.hpp"
#include "core/store_api/store_log.hpp"
#include "stores/event_bus/in_process_event_bus.hpp"

namespace quorvel::stores {
namespace {

using namespace core;

// What handlers saw, safe to append to from the dispatch thread.
struct Seen {
  std::mutex mu;
  std::vector<std::string> items;
  void add(std::string s) {
    std::lock_guard lock(mu);
    items.push_back(std::move(s));
  }
  // Returns a copy made under the lock, so the caller can look through it while handlers go on
  // appending.
  std::vector<std::string> get() {
    std::lock_guard lock(mu);
    return items;
  }
};

// Holds handlers until opened.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mu_);
    // The condition is checked before sleeping, so a handler arriving after open() passes straight
    // through, and a spurious wakeup doesn't release it.
    cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    {
      // The flag changes under the mutex the waiters use; otherwise a handler could test it, miss
      // the notification and sleep on.
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

class EventBusTest : public ::testing::Test {
 protected:
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return common::async::run_blocking(io_, std::move(task));
  }
  // Records each delivery as "tag:type", so one list shows who received what. If subscribing
  // fails, the failure is recorded and an empty id returned.
  std::string subscribe(InProcessEventBus& b, std::string topic, std::string tag) {
    auto r = run(b.subscribe(std::move(topic), make_event_handler([this, tag](const DomainEvent& e) {
      seen_.add(tag + ":" + e.event_type);
    })));
    EXPECT_TRUE(r);
    return r ? *r : std::string();
  }
  void publish(InProcessEventBus& b, std::string topic, std::string type = "e") {
    ASSERT_TRUE(run(b.publish(DomainEvent::new_record(std::move(type), std::move(topic), "test", Value(ValueMap{})))));
  }

  boost::asio::io_context io_;
  Seen seen_;
  // Declared after seen_ so that it is destroyed first: deliveries still queued at that point run
  // handlers that write to seen_.
  InProcessEventBus bus_;
};

TEST_F(EventBusTest, DeliversToExactTopicsOnly) {
  publish(bus_, "orders");  // nobody subscribed yet
  subscribe(bus_, "orders", "exact");
  // Near misses of "orders": other case, a longer dotted name, a prefix in front, a shorter name
  // and the empty topic. None may match, which rules out prefix, wildcard and case-blind matching.
  for (const char* other : {"Orders", "orders.created", "my-orders", "order", ""}) subscribe(bus_, other, other);
  subscribe(bus_, DomainEvent::tenant_topic("acme", "orders"), "tenant");
  publish(bus_, "orders", "created");
  publish(bus_, "elsewhere", "nobody");
  // Delivery happens on another thread, so reading the list without this wait could miss an event
  // still on its way.
  ASSERT_TRUE(bus_.wait_idle());
  EXPECT_EQ(seen_.get(), std::vector<std::string>{"exact:created"});
  // One exact subscriber, five near misses and one tenant topic make seven; the subscriptions that
  // received nothing count too.
  EXPECT_EQ(bus_.subscription_count(), 7u);
}

TEST_F(EventBusTest, EachSubscriptionIsIndependent) {
  auto handler = make_event_handler([this](const DomainEvent& e) { seen_.add(e.event_type); });
  auto a = run(bus_.subscribe("t", handler));
  // The same handler object is registered twice and must give two subscriptions with their own
  // ids, so each event arrives twice until one of them is removed.
  auto b = run(bus_.subscribe("t", handler));
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->size(), 36u);
  publish(bus_, "t", "one");
  ASSERT_TRUE(bus_.wait_idle());
  EXPECT_EQ(seen_.get(), (std::vector<std::string>{"one", "one"}));

  ASSERT_TRUE(run(bus_.unsubscribe(*a)));
  auto again = run(bus_.unsubscribe(*a));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), EventBusError::Kind::SubscriptionNotFound);
  EXPECT_EQ(again.error().to_string(), "subscription not found: " + *a);
  publish(bus_, "t", "two");
  ASSERT_TRUE(bus_.wait_idle());
  EXPECT_EQ(seen_.get(), (std::vector<std::string>{"one", "one", "two"}));
  EXPECT_EQ(bus_.subscription_count(), 1u);
  // A null handler is refused when subscribing, not when the first event arrives.
  EXPECT_FALSE(run(bus_.subscribe("t", nullptr)));
}

TEST_F(EventBusTest, ThrowingHandlerIsLoggedAndOthersStillReceive) {
  // Must be in place before the first publish, since the log entries are written while events are
  // being delivered.
  auto capture = common::log::CaptureSink::install();
  subscribe(bus_, "orders", "before");
  ASSERT_TRUE(run(bus_.subscribe("orders", make_event_handler([](const DomainEvent&) {
    throw std::runtime_error("handler bug");
  }))));
  subscribe(bus_, "orders", "after");
  const DomainEvent first = DomainEvent::new_record("created", "orders", "test", Value(ValueMap{}));
  // Published directly and not through the helper, because the event's id is needed below to check
  // the log entry.
  ASSERT_TRUE(run(bus_.publish(first)));
  publish(bus_, "orders", "updated");
  ASSERT_TRUE(bus_.wait_idle());

  auto got = seen_.get();
  // Sorting removes the order between subscribers, which this test leaves open.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"after:created", "after:updated", "before:created", "before:updated"}));
  const auto logged = capture->find(store_log::kEventHandlerPanicked);
  // One throwing handler and two events give two entries; the first entry carries the id of the
  // first event.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].message, "event handler panicked; this subscriber did not receive the event");
  EXPECT_EQ(logged[0].level, common::log::Level::Error);
  EXPECT_EQ(logged[0].target, store_log::kEventBusTarget);
  ASSERT_EQ(logged[0].fields.size(), 2u);
  EXPECT_EQ(logged[0].fields[0].key, "topic");
  EXPECT_EQ(logged[0].fields[0].value, "orders");
  EXPECT_EQ(logged[0].fields[1].key, "event_id");
  EXPECT_EQ(logged[0].fields[1].value, first.id);
}

TEST_F(EventBusTest, ShutdownRefusesFurtherUse) {
  const std::string id = subscribe(bus_, "orders", "a");
  EXPECT_FALSE(bus_.is_shutdown());
  ASSERT_TRUE(run(bus_.shutdown()));
  EXPECT_TRUE(bus_.is_shutdown());
  EXPECT_EQ(bus_.subscription_count(), 0u);
  auto published = run(bus_.publish(DomainEvent::new_record("created", "orders", "test", Value())));
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().to_string(), "bus shutdown");
  auto subscribed = run(bus_.subscribe("orders", make_event_handler([](const DomainEvent&) {})));
  ASSERT_FALSE(subscribed);
  EXPECT_EQ(subscribed.error().kind(), EventBusError::Kind::Shutdown);
  auto unsubscribed = run(bus_.unsubscribe(id));
  ASSERT_FALSE(unsubscribed);
  // Shutdown has dropped every subscription, so the old id is reported as not found and not as a
  // shutdown error.
  EXPECT_EQ(unsubscribed.error().kind(), EventBusError::Kind::SubscriptionNotFound);
  // A second shutdown is a success, so it may be called more than once.
  EXPECT_TRUE(run(bus_.shutdown()));
  EXPECT_TRUE(seen_.get().empty());
}

// Handlers run on the bus's own named thread, one event after another in
// publish order, and may use the bus themselves.
TEST_F(EventBusTest, HandlersRunOnTheDispatchThreadInOrderAndMayUseTheBus) {
  std::string thread_name;
  std::string self_id;
  auto relay = make_event_handler([&](const DomainEvent& e) {
    // Linux limits thread names to 16 bytes including the terminating zero, so the buffer holds
    // the longest one.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    thread_name = name;
    seen_.add("relay:" + e.event_type);
    if (e.event_type == "3") {
      // The handler runs on the dispatch thread, so it drives its calls with a context of its own
      // and leaves io_ to the test thread.
      boost::asio::io_context inner;
      // Publishing and unsubscribing from a handler neither deadlocks nor recurses.
      EXPECT_TRUE(common::async::run_blocking(
          inner, bus_.publish(DomainEvent::new_record("echo", "echo", "relay", Value()))));
      EXPECT_TRUE(common::async::run_blocking(inner, bus_.unsubscribe(self_id)));
      EXPECT_FALSE(bus_.wait_idle());  // would wait on itself
    }
  });
  auto id = run(bus_.subscribe("t", relay));
  ASSERT_TRUE(id);
  // Set before the first publish on "t", so the handler already finds its own id when event "3"
  // arrives.
  self_id = *id;
  subscribe(bus_, "echo", "echo");
  for (int i = 1; i <= 4; ++i) publish(bus_, "t", std::to_string(i));
  ASSERT_TRUE(bus_.wait_idle());
  publish(bus_, "t", "5");  // unsubscribed by now
  ASSERT_TRUE(bus_.wait_idle());
  EXPECT_EQ(thread_name, InProcessEventBus::kDispatchThreadName);
  // "4" was queued before the unsubscribe and still arrives.
  EXPECT_EQ(seen_.get(), (std::vector<std::string>{"relay:1", "relay:2", "relay:3", "relay:4", "echo:echo"}));
}

struct ShedCase {
  const char* name;
  InProcessEventBusOptions options;
  int publishes;
  std::vector<std::string> delivered;  // to each subscriber, once the gate opens
  // Summed over both subscribers. In the first case events 3, 4 and 5 are lost to each, so 3 times
  // 2 is 6; in the second, events 3 and 4 are lost to each, so 2 times 2 is 4.
  std::uint64_t shed;
};

class EventBusShedding : public EventBusTest, public ::testing::WithParamInterface<ShedCase> {};

// A handler that blocks: publish still returns at once, what does not fit is
// shed and counted, and what was queued arrives once the handler moves on.
TEST_P(EventBusShedding, BlockedHandlerNeverBlocksPublish) {
  const ShedCase& c = GetParam();
  auto capture = common::log::CaptureSink::install();
  InProcessEventBus bus(c.options);
  // Both handlers block, so the outcome does not hang on which runs first.
  Gate gate;
  for (const char* tag : {"a", "b"}) {
    std::string t = tag;
    ASSERT_TRUE(run(bus.subscribe("t", make_event_handler([this, &gate, t](const DomainEvent& e) {
      gate.wait();
      seen_.add(t + ":" + e.event_type);
    }))));
  }
  for (int i = 1; i <= c.publishes; ++i) publish(bus, "t", std::to_string(i));
  // Shedding is decided inside publish, so the count is already final here, with the gate still
  // closed. The delivery stuck in a handler takes up a place as well, or one more event would have
  // fitted.
  EXPECT_EQ(bus.shed_count(), c.shed);
  gate.open();
  ASSERT_TRUE(bus.wait_idle());
  EXPECT_EQ(bus.in_flight(), 0u);
  std::vector<std::string> a;
  std::vector<std::string> b;
  // Splits the list by subscriber: "a:1" goes to a as "1". Each subscriber's own order is kept,
  // while the order between the two doesn't matter.
  for (const auto& s : seen_.get()) (s[0] == 'a' ? a : b).push_back(s.substr(2));
  EXPECT_EQ(a, c.delivered);
  EXPECT_EQ(b, c.delivered);
  // One warning per overload episode, not one per shed delivery.
  std::size_t warnings = 0;
  for (const auto& e : capture->events())
    warnings += e.target == store_log::kEventBusTarget && e.level == common::log::Level::Warn;
  EXPECT_GE(warnings, 1u);
  EXPECT_LE(warnings, 2u);

  publish(bus, "t", "after");  // recovered: delivered again
  ASSERT_TRUE(bus.wait_idle());
  // Either subscriber may be last, so the tag letter is cut off and only ":after" compared.
  EXPECT_EQ(seen_.get().back().substr(1), ":after");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventBusShedding,
    ::testing::Values(
        // Each subscriber keeps 2 deliveries waiting; the other 3 are shed for both.
        ShedCase{"subscriber_backlog", InProcessEventBusOptions{1000, 2}, 5, {"1", "2"}, 6},
        // 4 waiting deliveries in all: events 1 and 2 for both subscribers.
        ShedCase{"queue_capacity", InProcessEventBusOptions{4, 100}, 4, {"1", "2"}, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventBusTest, DestroyingTheBusFinishesQueuedDeliveries) {
  {
    InProcessEventBus bus;
    Gate gate;
    ASSERT_TRUE(run(bus.subscribe("t", make_event_handler([&](const DomainEvent& e) {
      gate.wait();
      seen_.add(e.event_type);
    }))));
    for (int i = 1; i <= 3; ++i) publish(bus, "t", std::to_string(i));
    gate.open();
  }
  // The test never calls wait_idle, so all three events can be present only if the bus's
  // destructor finishes its queue before it returns.
  EXPECT_EQ(seen_.get(), (std::vector<std::string>{"1", "2", "3"}));
}

// Inline delivery: the handlers run on the publishing thread before publish
// returns, so nothing waits in a queue and nothing is ever shed, however
// small the capacities; a throwing handler still costs only its own
// delivery, and handlers may use the bus re-entrantly.
TEST_F(EventBusTest, InlineDeliveryRunsHandlersInsidePublish) {
  auto capture = common::log::CaptureSink::install();
  // Both capacities are 1, so any delivery that went through a queue after all would soon show up
  // as shed.
  InProcessEventBus bus(InProcessEventBusOptions{1, 1, /*deliver_inline=*/true});
  const std::thread::id publisher = std::this_thread::get_id();
  // Needs no lock: in this mode the handler runs on the test's own thread.
  std::vector<std::thread::id> threads;
  std::string self_id;
  auto counting = make_event_handler([&](const DomainEvent& e) {
    threads.push_back(std::this_thread::get_id());
    seen_.add("a:" + e.event_type);
    // On "3" the handler removes itself and publishes again from inside a delivery. A bus that
    // held a non-recursive lock while calling handlers would deadlock here.
    if (e.event_type == "3") {
      boost::asio::io_context inner;
      EXPECT_TRUE(common::async::run_blocking(inner, bus.unsubscribe(self_id)));
      EXPECT_TRUE(common::async::run_blocking(
          inner, bus.publish(DomainEvent::new_record("echo", "echo", "relay", Value()))));
    }
  });
  auto id = run(bus.subscribe("t", counting));
  ASSERT_TRUE(id);
  self_id = *id;
  ASSERT_TRUE(run(bus.subscribe("t", make_event_handler([](const DomainEvent&) {
    throw std::runtime_error("handler bug");
  }))));
  subscribe(bus, "echo", "echo");
  subscribe(bus, "T", "other-topic");

  for (int i = 1; i <= 3; ++i) {
    publish(bus, "t", std::to_string(i));
    // Delivered before publish returned.
    const auto got = seen_.get();
    EXPECT_NE(std::find(got.begin(), got.end(), "a:" + std::to_string(i)), got.end());
  }
  publish(bus, "t", "4");  // unsubscribed by "3"
  // "a:3" comes before "echo:echo" because the handler records its event before the nested
  // publish, which delivers the echo before it returns.
  EXPECT_EQ(seen_.get(), (std::vector<std::string>{"a:1", "a:2", "a:3", "echo:echo"}));
  EXPECT_EQ(threads, std::vector<std::thread::id>(3, publisher));
  EXPECT_EQ(bus.shed_count(), 0u);
  EXPECT_EQ(bus.in_flight(), 0u);
  // With a timeout of zero this can succeed only if nothing is outstanding at the moment of the
  // call.
  EXPECT_TRUE(bus.wait_idle(std::chrono::nanoseconds(0)));
  // The throwing handler stays subscribed after the first one has left, so it fails on all four
  // events of "t"; the echo goes to another topic and doesn't reach it.
  EXPECT_EQ(capture->find(store_log::kEventHandlerPanicked).size(), 4u);

  ASSERT_TRUE(run(bus.shutdown()));
  auto refused = run(bus.publish(DomainEvent::new_record("late", "t", "test", Value())));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), EventBusError::Kind::Shutdown);
}

// Many publishers at once: every delivery arrives exactly once.
TEST_F(EventBusTest, InlineDeliveryLosesNothingUnderConcurrentPublishers) {
  InProcessEventBus bus(InProcessEventBusOptions{1, 1, /*deliver_inline=*/true});
  // Atomic because the handlers run on the eight publishing threads at the same time.
  std::atomic<int> delivered{0};
  for (int s = 0; s < 3; ++s) {
    ASSERT_TRUE(run(bus.subscribe("t", make_event_handler([&](const DomainEvent&) { delivered.fetch_add(1); }))));
  }
  std::vector<std::thread> publishers;
  for (int p = 0; p < 8; ++p) {
    publishers.emplace_back([&bus] {
      // Each thread drives its publishes with its own context, so the threads have only the bus
      // and the counter in common.
      boost::asio::io_context io;
      for (int i = 0; i < 500; ++i) {
        EXPECT_TRUE(common::async::run_blocking(io, bus.publish(DomainEvent::new_record("e", "t", "test", Value()))));
      }
    });
  }
  // Joining is enough and no wait_idle is needed, since each publish has finished its deliveries
  // before it returns. That gives 8 threads times 500 events times 3 subscribers, 12000 in all.
  for (auto& t : publishers) t.join();
  EXPECT_EQ(delivered.load(), 8 * 500 * 3);
  EXPECT_EQ(bus.shed_count(), 0u);
}

}  // namespace
}  // namespace quorvel::stores
