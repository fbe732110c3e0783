/*
 * Exercises the event bus from plain receivers up to the loops that feed handlers and callbacks.
 * Each subscriber reads from a bounded ring at its own pace: falling too far behind yields a
 * Lagged error with the number missed, and the channel closes once the last bus handle is gone.
 * Asynchronous tests start a task on an io_context, drain it so that it reaches its wait, publish,
 * then drain again before looking at the result. Buses that must close during a test sit in a
 * std::optional, so that reset() can drop the handle.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../common/async_test_util.hpp"
#include "common/log.hpp"
#include "vorda/events/event_bus.hpp"

namespace quorvel::vorda {
namespace {

namespace asio = boost::asio;
using common::async::testing::drain;
using common::async::testing::start;
using Event = VordaEvent;
using RecvKind = EventRecvError::Kind;

// Takes the value without checking for an error, so it is only for capacities that make() accepts.
// The zero case calls EventBus::make directly.
EventBus make_bus(std::size_t capacity) { return EventBus::make(capacity).value(); }

// The number travels as the payload, so a test can tell which event arrived and which were lost.
Event tick(int i, std::string type = "tick") { return Event::Custom{std::move(type), core::Value(i)}; }

// The timestamp is fixed, so two calls with the same name give equal events. The callback tests
// rely on this when they compare a delivered dictionary with one built afresh.
Event called(std::string name) {
  return Event::HandlerCalled{std::move(name), "r-1", *common::time::UtcDateTime::from_civil(2026, 1, 2)};
}

// The payload of a tick, or -1 for anything else.
int tick_number(const Event& event) {
  // Both steps can fail: the event may not be Custom, and its payload may not be an integer. Ticks
  // in this file number from 0, so -1 cannot be mistaken for one.
  const auto* custom = std::get_if<Event::Custom>(&event.kind);
  return custom != nullptr && custom->payload.as_integer() ? static_cast<int>(*custom->payload.as_integer()) : -1;
}

TEST(EventBusTest, RefusesCapacityZeroWithItsText) {
  auto zero = EventBus::make(0);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().kind(), VordaError::Kind::Config);
  EXPECT_EQ(zero.error().to_string(), "configuration error: EventBus capacity must be at least 1");
  EXPECT_EQ(make_bus(100).capacity(), 100u);
}

TEST(EventBusTest, CapacityHundredHoldsOneHundredTwentyEightUnreadEvents) {
  // A capacity of 100 keeps 128 events, the next power of two, although capacity() still reports
  // 100. With 128 published nothing is lost. With 129 event 0 is overwritten, so the first read
  // reports a lag of 1 and the next read returns event 1.
  for (const int published : {128, 129}) {
    SCOPED_TRACE("published " + std::to_string(published));
    EventBus bus = make_bus(100);
    EventReceiver rx = bus.subscribe();
    for (int i = 0; i < published; ++i) bus.publish(tick(i));
    auto first = rx.try_recv();
    int expected = 0;
    if (published == 129) {
      ASSERT_FALSE(first.ok());
      EXPECT_EQ(first.error(), (EventRecvError{RecvKind::Lagged, 1}));
      first = rx.try_recv();
      expected = 1;  // the oldest still kept
    }
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(tick_number(*first), expected);
    int last = expected;
    // Reads until the first result that is not an event. Ending on published - 1 shows that the
    // newest event was kept and that the overwriting took the oldest.
    for (auto next = rx.try_recv(); next.ok(); next = rx.try_recv()) last = tick_number(*next);
    EXPECT_EQ(last, published - 1);
  }
}

TEST(EventBusTest, PublishingWithoutSubscriberDropsAndCopiesShareTheChannelUntilTheLastGoes) {
  std::optional<EventBus> bus(make_bus(8));
  bus->publish(tick(0));  // nobody listens: gone
  EventReceiver rx = bus->subscribe();
  // Empty shows two things: the event published before subscribing was not kept for this receiver,
  // and the channel is still open.
  EXPECT_EQ(rx.try_recv().error().kind, RecvKind::Empty);

  std::optional<EventBus> copy(*bus);
  copy->publish(tick(1));
  bus.reset();
  copy->publish(tick(2));
  EXPECT_EQ(tick_number(rx.try_recv().value()), 1);
  EXPECT_EQ(tick_number(rx.try_recv().value()), 2);
  EXPECT_EQ(rx.try_recv().error().kind, RecvKind::Empty);  // the copy keeps it open
  // With the last handle gone the receiver reports Closed instead of Empty. The two events were
  // read before this point, so nothing is left in the ring to come first.
  copy.reset();
  EXPECT_EQ(rx.try_recv().error().kind, RecvKind::Closed);
}

TEST(EventBusTest, TypeFilterMatchesTheTypeNameByteForByte) {
  const std::pair<Event, bool> cases[] = {
      {called("echo"), true},
      {tick(0, "handler_called"), true},  // a custom event matched by its own type
      {tick(0, "Handler_Called"), false},
      {tick(0, "handler_called "), false},
      {tick(0, ""), false},
      {Event::HandlerError{"echo", "r-1", "boom", {}}, false},
  };
  const EventFilter filter = event_type_filter("handler_called");
  // The match is exact: a change of case, a trailing space or an empty type is refused. Since only
  // the type name counts, a custom event named "handler_called" passes just like the platform's
  // own.
  for (const auto& [event, accepted] : cases) EXPECT_EQ((*filter)(event), accepted) << event.event_type();
}

TEST(EventBusTest, FilteredSubscriptionSkipsRefusedEventsAndPassesLagAndEndUnchanged) {
  asio::io_context io;
  std::optional<EventBus> bus(make_bus(4));
  FilteredSubscription sub = bus->subscribe_filtered(event_type_filter("keep"));
  auto first = start(io, sub.recv());
  // Lets the receive run until it waits. One recv() call then has to pass over the refused event
  // by itself and complete with the accepted one.
  drain(io);
  bus->publish(tick(0, "skip"));
  bus->publish(tick(1, "keep"));
  drain(io);
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ(tick_number((*first)->value()), 1);

  // Six events into a ring of four overwrite two. The lag is reported as 2 even though the filter
  // would have refused the lost events, because it counts what was missed and not what would have
  // matched.
  for (int i = 0; i < 6; ++i) bus->publish(tick(10 + i, "skip"));
  auto lagged = start(io, sub.recv());
  drain(io);
  ASSERT_TRUE(lagged->has_value());
  EXPECT_EQ((*lagged)->error(), (EventRecvError{RecvKind::Lagged, 2}));

  auto ended = start(io, sub.recv());
  drain(io);
  EXPECT_FALSE(ended->has_value());  // the four left in the ring are all refused
  bus.reset();
  drain(io);
  ASSERT_TRUE(ended->has_value());
  EXPECT_EQ((*ended)->error().kind, RecvKind::Closed);
}

// Collects the numbers a handler receives. The handler captures this object by address, so the
// object must stay in place for as long as a subscription can still call it.
struct Recorded {
  std::vector<int> ticks;
  EventHandler handler() {
    return std::make_shared<const std::function<void(Event)>>([this](Event e) { ticks.push_back(tick_number(e)); });
  }
};

EventFilter refuse_all() {
  return std::make_shared<const std::function<bool(const Event&)>>([](const Event&) { return false; });
}

TEST(EventSubscriptionTest, AFilterRefusingEverythingNeverCallsTheHandlerAndRunsUntilClose) {
  asio::io_context io;
  std::optional<EventBus> bus(make_bus(4));
  Recorded seen;
  auto task = start(io, run_event_subscription(bus->subscribe(), refuse_all(), seen.handler()));
  // Draining after each publish keeps the subscriber within its ring of four, so the empty result
  // comes from the filter and not from a lag that ended the subscription.
  for (int i = 0; i < 3; ++i) {
    bus->publish(tick(i));
    drain(io);
  }
  EXPECT_FALSE(task->has_value());
  EXPECT_TRUE(seen.ticks.empty());
  bus.reset();
  drain(io);
  EXPECT_TRUE(task->has_value());
}

// A subscription whose handler cannot run (its runtime is busy) while more
// than the ring is published loses its subscription at the first sign of
// the gap, without calling its handler for what is still in the ring;
// another subscription on its own runtime goes on, and closing the bus
// ends it.
TEST(EventSubscriptionTest, FallingBehindEndsThatSubscriptionOnlyAndClosingEndsTheRest) {
  // Two contexts stand for two runtimes: draining one makes no progress on the other. That is how
  // the test holds one subscriber still while the other keeps reading.
  asio::io_context busy_io;
  asio::io_context live_io;
  std::optional<EventBus> bus(make_bus(4));
  Recorded behind;
  Recorded keeping_up;
  // A null filter accepts every event. Each subscription begins at its subscribe() call, so both
  // count from event 0.
  auto behind_task = start(busy_io, run_event_subscription(bus->subscribe(), nullptr, behind.handler()));
  auto live_task = start(live_io, run_event_subscription(bus->subscribe(), nullptr, keeping_up.handler()));
  drain(busy_io);
  drain(live_io);
  // The live subscriber is drained after each event and has at most one unread. The busy one ends
  // up with nine events against a ring of four, so five are gone before it runs again.
  for (int i = 0; i < 9; ++i) {
    bus->publish(tick(i));
    drain(live_io);
  }
  drain(busy_io);
  EXPECT_TRUE(behind_task->has_value());
  EXPECT_TRUE(behind.ticks.empty());
  EXPECT_FALSE(live_task->has_value());
  EXPECT_EQ(keeping_up.ticks, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));

  bus->publish(tick(9));
  drain(live_io);
  EXPECT_EQ(keeping_up.ticks.back(), 9);
  bus.reset();
  drain(live_io);
  EXPECT_TRUE(live_task->has_value());
}

// Records what deliver() is given: the events in order, and the size of each batch. With fail set
// it still keeps each event but returns one failure text per event, so the tests can count
// failures separately from deliveries.
class RecordingCallback : public EventCallback {
 public:
  explicit RecordingCallback(bool fail) : fail_(fail) {}
  asio::awaitable<std::vector<std::string>> deliver(std::vector<core::ValueMap> events) override {
    batches.push_back(events.size());
    std::vector<std::string> failures;
    for (auto& event : events) {
      received.push_back(std::move(event));
      if (fail_) failures.emplace_back("ValueError: refused");
    }
    co_return failures;
  }
  std::vector<core::ValueMap> received;
  std::vector<std::size_t> batches;

 private:
  bool fail_;
};

TEST(FilteredCallbackTest, DeliversTheDictFormOfMatchingEventsAndEndsQuietly) {
  auto logs = common::log::CaptureSink::install();
  asio::io_context io;
  std::optional<EventBus> bus(make_bus(8));
  auto callback = std::make_shared<RecordingCallback>(false);
  auto task = start(io, run_filtered_callback(bus->subscribe_filtered(event_type_filter("handler_called")), callback));
  drain(io);
  bus->publish(tick(1));
  bus->publish(called("echo"));
  // Both events are waiting when the task runs again. Only the second matches the filter, so one
  // dictionary is delivered.
  drain(io);
  ASSERT_EQ(callback->received.size(), 1u);
  EXPECT_EQ(callback->received[0], event_to_dict(called("echo")));
  bus.reset();
  drain(io);
  EXPECT_TRUE(task->has_value());
  // Neither a refused event nor the closing of the bus may leave a log entry. An ordinary shutdown
  // would otherwise look like a fault.
  EXPECT_TRUE(logs->events().empty());
}

TEST(FilteredCallbackTest, AFailingCallbackGetsEveryEventAndEachFailureIsLogged) {
  auto logs = common::log::CaptureSink::install();
  asio::io_context io;
  EventBus bus = make_bus(8);
  auto callback = std::make_shared<RecordingCallback>(true);
  auto task = start(io, run_filtered_callback(bus.subscribe_filtered(nullptr), callback));
  drain(io);
  for (int i = 0; i < 3; ++i) {
    bus.publish(tick(i));
    drain(io);
  }
  // The task is still running after three failures, so a failing callback does not cost it its
  // subscription.
  EXPECT_FALSE(task->has_value());
  EXPECT_EQ(callback->received.size(), 3u);
  const auto warnings = logs->find("EventBus filtered subscriber callback raised an error");
  ASSERT_EQ(warnings.size(), 3u);
  for (const auto& w : warnings) {
    EXPECT_EQ(w.level, common::log::Level::Warn);
    EXPECT_EQ(w.target, "_quorvel::vorda");
    ASSERT_EQ(w.fields.size(), 1u);
    EXPECT_EQ(w.fields[0].key, "error");
    EXPECT_EQ(w.fields[0].value, "ValueError: refused");
  }
}

TEST(FilteredCallbackTest, ALagIsLoggedWithItsCountAndDeliveryGoesOn) {
  auto logs = common::log::CaptureSink::install();
  asio::io_context io;
  EventBus bus = make_bus(2);
  auto callback = std::make_shared<RecordingCallback>(false);
  auto task = start(io, run_filtered_callback(bus.subscribe_filtered(nullptr), callback));
  drain(io);
  // Five events are published before the task runs again, and the ring holds two. Ticks 0, 1 and 2
  // are lost, the lag is logged once with the count 3, and ticks 3 and 4 are delivered.
  for (int i = 0; i < 5; ++i) bus.publish(tick(i));
  drain(io);
  EXPECT_FALSE(task->has_value());
  ASSERT_EQ(callback->received.size(), 2u);
  EXPECT_EQ(*callback->received[0].get("payload"), core::Value(3));
  EXPECT_EQ(*callback->received[1].get("payload"), core::Value(4));
  const auto lagged = logs->find("EventBus filtered subscriber lagged behind");
  ASSERT_EQ(lagged.size(), 1u);
  EXPECT_EQ(lagged[0].level, common::log::Level::Warn);
  EXPECT_EQ(lagged[0].target, "_quorvel::vorda");
  ASSERT_EQ(lagged[0].fields.size(), 1u);
  EXPECT_EQ(lagged[0].fields[0].key, "skipped");
  EXPECT_EQ(lagged[0].fields[0].value, "3");

  // Delivery has to continue after the lag. This is where the callback loop differs from
  // run_event_subscription, which ends at the first gap.
  bus.publish(tick(5));
  drain(io);
  EXPECT_EQ(callback->received.size(), 3u);
}

TEST(SubscriberCallbackTest, WaitingEventsGoInBatchesOfAtMostTheLimitInOrder) {
  asio::io_context io;
  EventBus bus = make_bus(1024);
  auto callback = std::make_shared<RecordingCallback>(false);
  auto task = start(io, run_subscriber_callback(bus.subscribe(), callback));
  drain(io);
  // Ten more than one batch can hold, published without draining, so that all are waiting
  // together. The total has to fit in the bus of 1024, or the first events would be lost to a lag
  // and the counts below would be wrong.
  const int n = static_cast<int>(kMaxEventBatch) + 10;
  for (int i = 0; i < n; ++i) bus.publish(tick(i));
  drain(io);
  // The full batch goes first and the remaining ten follow at once, without waiting for more
  // events to fill a second batch.
  EXPECT_EQ(callback->batches, (std::vector<std::size_t>{kMaxEventBatch, 10}));
  ASSERT_EQ(callback->received.size(), static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) EXPECT_EQ(*callback->received[i].get("payload"), core::Value(i));
}

TEST(SubscriberCallbackTest, GetsEveryKindAndLogsLagAndFailuresWithThePlainTexts) {
  auto logs = common::log::CaptureSink::install();
  asio::io_context io;
  std::optional<EventBus> bus(make_bus(2));
  auto callback = std::make_shared<RecordingCallback>(true);
  auto task = start(io, run_subscriber_callback(bus->subscribe(), callback));
  drain(io);
  bus->publish(called("echo"));
  drain(io);
  // Five events meet a ring of two, so ticks 0 to 2 are lost and 3 and 4 remain. The earlier event
  // was drained on its own, which makes it a batch of one.
  for (int i = 0; i < 5; ++i) bus->publish(tick(i, "other"));
  drain(io);
  ASSERT_EQ(callback->received.size(), 3u);
  // The two events left after the lag were waiting together: one batch.
  EXPECT_EQ(callback->batches, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(callback->received[0], event_to_dict(called("echo")));
  EXPECT_EQ(callback->received[1], event_to_dict(tick(3, "other")));
  EXPECT_EQ(callback->received[2], event_to_dict(tick(4, "other")));
  const auto lagged = logs->find("EventBus subscriber lagged behind, skipped events");
  ASSERT_EQ(lagged.size(), 1u);
  EXPECT_EQ(lagged[0].level, common::log::Level::Warn);
  EXPECT_EQ(lagged[0].target, "_quorvel::vorda");
  ASSERT_EQ(lagged[0].fields.size(), 1u);
  EXPECT_EQ(lagged[0].fields[0].value, "3");
  // Failures are logged per event, not per batch: one from the first batch and two from the second
  // make three entries.
  EXPECT_EQ(logs->find("EventBus subscriber callback raised an error").size(), 3u);
  // The plain and the filtered loop log different texts. This guards against the plain loop using
  // the filtered one's wording.
  EXPECT_TRUE(logs->find("EventBus filtered subscriber lagged behind").empty());
  bus.reset();
  drain(io);
  EXPECT_TRUE(task->has_value());
}

}  // namespace
}  // namespace quorvel::vorda
