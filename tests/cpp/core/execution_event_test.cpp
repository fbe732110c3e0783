// Lifecycle events: their DomainEvent form and the per-run forwarder.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../common/async_test_util.hpp"
#include "common/async/channel.hpp"
#include "common/async/semaphore.hpp"
#include "common/debug_render.hpp"
#include "common/log.hpp"
#include "core/runtime/event_forwarder.hpp"
#include "core/runtime/execution_event.hpp"
#include "core/value/json.hpp"

namespace quorvel::core {
namespace {

namespace asio = boost::asio;
using common::async::testing::drain;
using common::async::testing::start;
using namespace std::chrono_literals;

// Accepts only the canonical lowercase form: 36 characters, hyphens at 8, 13, 18 and 23, the
// version digit 4 at index 14 and a variant digit of 8, 9, a or b at index 19. Uppercase is
// rejected, so the check also covers normalisation.
bool is_v4_uuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    // Comparing the two conditions catches both faults at once: a missing hyphen where one belongs
    // and a stray one anywhere else.
    if (hyphen != (s[i] == '-')) return false;
    // The cast matters: passing a negative char to the cctype functions is undefined behaviour.
    if (!hyphen && !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    if (!hyphen && std::isupper(static_cast<unsigned char>(s[i]))) return false;
  }
  return s[14] == '4' && std::string_view("89ab").find(s[19]) != std::string_view::npos;
}

// ---------------------------------------------------------------------------
// Conversion

struct ConversionCase {
  // Becomes the suffix of the generated test name, so it must be unique in the suite and use only
  // characters that gtest allows in names.
  const char* label;
  ExecutionEvent event;
  const char* name;
  const char* payload_json;  // keys in byte order
};

class ConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, FillsEveryFieldOfTheDomainEvent) {
  const ConversionCase& c = GetParam();
  EXPECT_EQ(event_name(c.event), c.name);
  EXPECT_EQ(json::write(event_payload(c.event)), c.payload_json);

  // The conversion stamps the event with the current time, so the two readings around it bound the
  // timestamp without a fixed clock.
  const auto before = std::chrono::system_clock::now();
  const DomainEvent e = to_domain_event(c.event);
  const auto after = std::chrono::system_clock::now();
  EXPECT_EQ(e.event_type, c.name);
  EXPECT_EQ(e.topic, c.name);
  EXPECT_EQ(e.actor, "quorvel-runtime");
  EXPECT_EQ(json::write(e.payload), c.payload_json);
  EXPECT_TRUE(is_v4_uuid(e.id)) << e.id;
  // Without a given correlation id the event correlates to itself: the fresh id fills both fields.
  EXPECT_EQ(e.correlation_id, e.id);
  EXPECT_FALSE(e.causation_id.has_value());
  EXPECT_EQ(e.schema_version, 1u);
  EXPECT_TRUE(e.metadata.empty());
  EXPECT_GE(e.timestamp, before);
  EXPECT_LE(e.timestamp, after);
}

// The durations check the cut to whole milliseconds: 1999900us is 1999.9 ms and gives 1999, not
// 2000. The NodeFailed case carries quotes in its error text to show that they are escaped in the
// JSON. HugeCount passes 2^64-1 and expects 2^63-1.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, ConversionTest,
    ::testing::Values(
        ConversionCase{"WorkflowStarted", WorkflowStarted{"run-1", 3}, "workflow.started",
                       R"({"node_count":3,"run_id":"run-1"})"},
        ConversionCase{"NodeStarted", NodeStarted{"n1", "MapNode"}, "node.started",
                       R"({"node_id":"n1","type_name":"MapNode"})"},
        ConversionCase{"NodeCompleted", NodeCompleted{"n1", "MapNode", 1999900us}, "node.completed",
                       R"({"duration_ms":1999,"node_id":"n1","type_name":"MapNode"})"},
        ConversionCase{"NodeFailed", NodeFailed{"n1", "MapNode", "boom \"x\""}, "node.failed",
                       R"({"error":"boom \"x\"","node_id":"n1","type_name":"MapNode"})"},
        ConversionCase{"WorkflowCompleted", WorkflowCompleted{"run-1", 2500ms, 7}, "workflow.completed",
                       R"({"duration_ms":2500,"nodes_executed":7,"run_id":"run-1"})"},
        // Counts past the signed range clamp rather than turn negative.
        ConversionCase{"HugeCount", WorkflowStarted{"r", ~std::uint64_t{0}}, "workflow.started",
                       R"({"node_count":9223372036854775807,"run_id":"r"})"}),
    [](const auto& info) { return std::string(info.param.label); });

// Pins the position of each alternative, so reordering the variant's types fails here instead of
// silently changing what index() means to its users.
TEST(ExecutionEventTest, VariantOrderIsTheEventIndex) {
  EXPECT_EQ(ExecutionEvent(WorkflowStarted{}).index(), 0u);
  EXPECT_EQ(ExecutionEvent(NodeStarted{}).index(), 1u);
  EXPECT_EQ(ExecutionEvent(NodeCompleted{}).index(), 2u);
  EXPECT_EQ(ExecutionEvent(NodeFailed{}).index(), 3u);
  EXPECT_EQ(ExecutionEvent(WorkflowCompleted{}).index(), 4u);
}

TEST(ExecutionEventTest, DurationMsDropsTheRemainder) {
  struct Case {
    std::chrono::nanoseconds d;
    std::uint64_t ms;
  };
  // Covers the edges of the conversion: one nanosecond short of a millisecond gives 0, a negative
  // duration gives 0 instead of wrapping to a huge unsigned number, and the largest nanosecond
  // count, 9223372036854775807, divides by a million to 9223372036854 without overflow.
  for (const Case& c : {Case{0ns, 0}, Case{999'999ns, 0}, Case{1ms, 1}, Case{1'999'900'000ns, 1999},
                        Case{-5s, 0}, Case{std::chrono::nanoseconds::max(), 9'223'372'036'854}}) {
    EXPECT_EQ(duration_ms(c.d), c.ms) << c.d.count();
  }
}

// The given id is taken over as it is, while the event still gets its own fresh id. That keeps the
// events of one run distinct although they share a correlation id.
TEST(ExecutionEventTest, GivenCorrelationIdReplacesOnlyThat) {
  const DomainEvent e = to_domain_event(NodeStarted{"n", "T"}, "0b7e4a4e-5d7c-4c51-9e36-1f2f3a4b5c6d");
  EXPECT_EQ(e.correlation_id, "0b7e4a4e-5d7c-4c51-9e36-1f2f3a4b5c6d");
  EXPECT_NE(e.id, e.correlation_id);
  EXPECT_TRUE(is_v4_uuid(e.id));
}

// The id belongs to the conversion, not to the event: converting one event twice gives two domain
// events that can be told apart.
TEST(ExecutionEventTest, EachConversionGetsAFreshId) {
  const ExecutionEvent ev = NodeStarted{"n", "T"};
  EXPECT_NE(to_domain_event(ev).id, to_domain_event(ev).id);
}

// ---------------------------------------------------------------------------
// Correlation ids

TEST(CorrelationIdTest, UuidRunIdsAreNormalised) {
  const std::string canonical = "0b7e4a4e-5d7c-4c51-9e36-1f2f3a4b5c6d";
  // Five spellings of one UUID: hyphenated, uppercase, 32 bare digits, in braces and with the urn
  // prefix. They must all give the same text, or events of one run could not be matched when the
  // id is spelled differently.
  for (const char* run_id : {"0b7e4a4e-5d7c-4c51-9e36-1f2f3a4b5c6d", "0B7E4A4E-5D7C-4C51-9E36-1F2F3A4B5C6D",
                             "0b7e4a4e5d7c4c519e361f2f3a4b5c6d", "{0b7e4a4e-5d7c-4c51-9e36-1f2f3a4b5c6d}",
                             "urn:uuid:0b7e4a4e-5d7c-4c51-9e36-1f2f3a4b5c6d"}) {
    EXPECT_EQ(correlation_id_for_run(run_id), canonical) << run_id;
  }
}

TEST(CorrelationIdTest, OtherRunIdsGetAFreshUuid) {
  // Mostly near misses of the accepted spellings. The last one has a leading space, which shows
  // that the run id is not trimmed before parsing.
  for (const char* run_id : {"", "run-1", "0b7e4a4e-5d7c-4c51-9e36-1f2f3a4b5c6",   // one digit short
                             "0b7e4a4e5-d7c-4c51-9e36-1f2f3a4b5c6d",                 // hyphen misplaced
                             "0b7e4a4e-5d7c-4c51-9e36-1f2f3a4b5c6g",                 // not hex
                             "{0b7e4a4e5d7c4c519e361f2f3a4b5c6d}",                   // braces need hyphens
                             " 0b7e4a4e-5d7c-4c51-9e36-1f2f3a4b5c6d"}) {
    const std::string a = correlation_id_for_run(run_id);
    EXPECT_TRUE(is_v4_uuid(a)) << run_id << " -> " << a;
    // The second call gives a different UUID, so the result cannot be recomputed from the run id.
    // Code that wants one correlation id for a whole run has to call once and keep the answer.
    EXPECT_NE(a, correlation_id_for_run(run_id)) << run_id;
  }
}

// ---------------------------------------------------------------------------
// Offering

TEST(OfferEventTest, DropsWithoutSenderOrRoom) {
  std::optional<ExecutionEventSender> none;
  offer_event(none, NodeStarted{"n", "T"});  // nothing to send to, nothing happens

  auto channel = common::async::make_channel<ExecutionEvent>(2);
  // Bound by reference: both ends still live inside `channel`. The sender below is a copy of `tx`.
  auto& [tx, rx] = *channel;
  std::optional<ExecutionEventSender> sender = tx;
  // Three offers into two slots: n0 and n1 stay and n2 is dropped. A full channel refuses the
  // newest event and does not push out the oldest, and the offering side neither waits nor gets an
  // error.
  for (int i = 0; i < 3; ++i) offer_event(sender, NodeStarted{"n" + std::to_string(i), "T"});
  ASSERT_EQ(rx.queued(), 2u);
  EXPECT_EQ(std::get<NodeStarted>(*rx.try_recv()).node_id, "n0");
  EXPECT_EQ(std::get<NodeStarted>(*rx.try_recv()).node_id, "n1");

  rx.close();
  // Offering to a closed channel must be as harmless as offering to a full one, since a caller may
  // stop listening in the middle of a run.
  offer_event(sender, NodeStarted{"late", "T"});
  EXPECT_FALSE(rx.try_recv());
}

// ---------------------------------------------------------------------------
// Forwarder

// Records what is published. Publishes can be held back one by one through
// `gate`, and a publish of `throw_on` throws.
class RecordingBus final : public DomainEventBus {
 public:
  std::vector<DomainEvent> published;
  // Empty means that publishes go straight through. When set, each publish uses up one permit, so
  // the number released decides how many events pass.
  std::optional<common::async::Semaphore> gate;
  std::optional<std::string> throw_on;
  std::size_t subscriptions = 0;  // what subscription_count() answers

  asio::awaitable<Result<void, EventBusError>> publish(DomainEvent event) override {
    // The order matters: wait for the gate, then throw, then record. An event that throws is
    // therefore never in `published`, and one held at the gate is not there yet.
    if (gate) (void)co_await gate->acquire(1);
    if (throw_on && event.topic == *throw_on) throw std::runtime_error("bus exploded");
    published.push_back(std::move(event));
    co_return Result<void, EventBusError>{};
  }
  asio::awaitable<Result<std::string, EventBusError>> subscribe(std::string,
                                                               std::shared_ptr<DomainEventHandler>) override {
    co_return Err(EventBusError::subscribe("not here"));
  }
  asio::awaitable<Result<void, EventBusError>> unsubscribe(std::string id) override {
    co_return Err(EventBusError::subscription_not_found(std::move(id)));
  }
  std::size_t subscription_count() const override { return subscriptions; }
  std::size_t dead_lettered_count() const override { return 0; }
  asio::awaitable<Result<void, EventBusError>> shutdown() override { co_return Result<void, EventBusError>{}; }
};

// Nothing runs on `io` until a test drives it through drain() or join(), so each test decides when
// the forwarder makes progress and can look at the state in between. No real threads or sleeps are
// involved.
class ForwarderTest : public ::testing::Test {
 protected:
  asio::io_context io;
  std::shared_ptr<RecordingBus> bus = std::make_shared<RecordingBus>();

  // Dereferences the node_id lookup without a check, so it may only be used when every published
  // event is a node event; workflow payloads have no such key.
  std::vector<std::string> published_node_ids() const {
    std::vector<std::string> out;
    for (const auto& e : bus->published) out.push_back(std::string(e.payload.as_object()->get("node_id")->as_string()->view()));
    return out;
  }

  // Joins `f`, running io until the join completes.
  Result<void, std::string> join(EventForwarder& f) {
    // start() gives access to an optional that is filled once the coroutine ends, so `*joined` is
    // the optional and `**joined` the join result. If the join is still pending after the drain,
    // the test is marked as failed and an error is returned, instead of reading an empty optional.
    auto joined = start(io, f.join());
    drain(io);
    EXPECT_TRUE(joined->has_value()) << "join did not complete";
    return joined->has_value() ? std::move(**joined) : Result<void, std::string>(Err(std::string("pending")));
  }
};

TEST_F(ForwarderTest, NoBusMeansNoTaskAndEventsGoStraightToTheCaller) {
  // With neither a bus nor a caller there is no sender at all; offer() then does nothing and
  // join() succeeds with no task to wait for.
  auto none = EventForwarder::start(io.get_executor(), nullptr, "run", std::nullopt);
  EXPECT_FALSE(none.sender().has_value());
  EXPECT_FALSE(none.forwarding());
  none.offer(NodeStarted{"n", "T"});
  EXPECT_TRUE(join(none));

  auto channel = common::async::make_channel<ExecutionEvent>(1);
  auto& [tx, rx] = *channel;
  // Without a bus the caller's own channel takes the events directly. No drain is needed before
  // reading `rx`, because no task sits in between.
  auto direct = EventForwarder::start(io.get_executor(), nullptr, "run", tx);
  EXPECT_FALSE(direct.forwarding());
  direct.offer(NodeStarted{"a", "T"});
  direct.offer(NodeStarted{"b", "T"});  // the caller's channel is full: dropped
  EXPECT_EQ(std::get<NodeStarted>(*rx.try_recv()).node_id, "a");
  EXPECT_FALSE(rx.try_recv());
}

TEST_F(ForwarderTest, PublishesInChannelOrderWithTheRunsCorrelationId) {
  // Uppercase on purpose: the correlation id expected below is lowercase, so the run id must have
  // been normalised and not just copied.
  const std::string run_id = "0B7E4A4E-5D7C-4C51-9E36-1F2F3A4B5C6D";
  auto f = EventForwarder::start(io.get_executor(), bus, run_id, std::nullopt);
  ASSERT_TRUE(f.forwarding());
  f.offer(WorkflowStarted{run_id, 2});
  f.offer(NodeStarted{"a", "T"});
  // Splits the run into two batches, two events before this drain and three after it, so the order
  // has to hold across a pause in the forwarder as well as within one backlog.
  drain(io);  // some routed while the run goes on
  f.offer(NodeCompleted{"a", "T", 5ms});
  f.offer(NodeFailed{"b", "T", "bad"});
  f.offer(WorkflowCompleted{run_id, 9ms, 1});

  ASSERT_TRUE(join(f));
  // Joining uses the task up, so the forwarder no longer reports that it is forwarding.
  EXPECT_FALSE(f.forwarding());
  std::vector<std::string> topics;
  for (const auto& e : bus->published) {
    topics.push_back(e.topic);
    EXPECT_EQ(e.correlation_id, "0b7e4a4e-5d7c-4c51-9e36-1f2f3a4b5c6d");
    EXPECT_NE(e.id, e.correlation_id);
  }
  EXPECT_EQ(topics, (std::vector<std::string>{"workflow.started", "node.started", "node.completed", "node.failed",
                                              "workflow.completed"}));
}

TEST_F(ForwarderTest, NonUuidRunSharesOneFreshCorrelationId) {
  // "my-run" is no UUID, and correlation_id_for_run() makes a new one on each call. Equal ids on
  // both events therefore show that the forwarder derives the id once per run and not once per
  // event.
  auto f = EventForwarder::start(io.get_executor(), bus, "my-run", std::nullopt);
  f.offer(NodeStarted{"a", "T"});
  f.offer(NodeStarted{"b", "T"});
  ASSERT_TRUE(join(f));
  ASSERT_EQ(bus->published.size(), 2u);
  EXPECT_TRUE(is_v4_uuid(bus->published[0].correlation_id));
  EXPECT_EQ(bus->published[0].correlation_id, bus->published[1].correlation_id);
  EXPECT_NE(bus->published[0].correlation_id, bus->published[0].id);
}

TEST_F(ForwarderTest, CallerGetsCopiesWhileThereIsRoomAndItsChannelClosesAtTheEnd) {
  auto channel = common::async::make_channel<ExecutionEvent>(1);
  // Both ends are moved out of `channel` and `tx` goes on into the forwarder, so the test keeps no
  // sender of its own. A sender left here would keep the channel open and the Closed check at the
  // end would fail.
  auto [tx, rx] = std::move(*channel);
  auto f = EventForwarder::start(io.get_executor(), bus, "run", std::move(tx));
  f.offer(NodeStarted{"a", "T"});
  f.offer(NodeStarted{"b", "T"});
  f.offer(NodeStarted{"c", "T"});
  ASSERT_TRUE(join(f));

  // The bus sees every event; the caller's single slot kept the first copy.
  EXPECT_EQ(published_node_ids(), (std::vector<std::string>{"a", "b", "c"}));
  auto first = rx.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, ExecutionEvent(NodeStarted{"a", "T"}));
  // An open channel with nothing in it and a closed one both yield no event; only the error code
  // shows that the caller can stop reading.
  auto end = rx.try_recv();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), common::async::AsyncError::Closed);
}

TEST_F(ForwarderTest, EventsBeyondTheChannelCapacityAreDroppedAndTheRestRouted) {
  // No permits at first, so the first publish waits and the backlog can build up behind it.
  bus->gate.emplace(0);  // the bus is stuck until the test lets it go
  auto f = EventForwarder::start(io.get_executor(), bus, "run", std::nullopt);
  f.offer(NodeStarted{"first", "T"});
  drain(io);  // the forwarder took it and waits on the bus; 256 slots are free
  // 306 offers meet 256 free slots: "0" to "255" are queued and the last 50, "256" to "305", are
  // dropped. The io context does not run during the loop, so no slot is freed meanwhile.
  for (int i = 0; i < 306; ++i) f.offer(NodeStarted{std::to_string(i), "T"});

  auto joined = start(io, f.join());
  drain(io);
  EXPECT_FALSE(joined->has_value());  // still routing
  // More permits than the 257 publishes need, so the bus holds nothing back from here on.
  bus->gate->release(1000);
  drain(io);
  ASSERT_TRUE(joined->has_value());
  EXPECT_TRUE(**joined);

  const auto ids = published_node_ids();
  // The one event already taken plus the 256 queued ones. The last id, "255", shows that the loss
  // is at the end of the burst and not in the middle.
  ASSERT_EQ(ids.size(), 257u);
  EXPECT_EQ(ids.front(), "first");
  EXPECT_EQ(ids[1], "0");
  EXPECT_EQ(ids.back(), "255");
}

TEST_F(ForwarderTest, AnExceptionEndsTheForwarderUncleanlyAndFinishLogsIt) {
  auto sink = common::log::CaptureSink::install();
  bus->throw_on = "node.failed";
  auto f = EventForwarder::start(io.get_executor(), bus, "run", std::nullopt);
  f.offer(NodeStarted{"a", "T"});
  f.offer(NodeFailed{"a", "T", "bad"});
  // Queued before the exception but behind it in order: the task ends at the throwing publish, so
  // this event never reaches the bus.
  f.offer(NodeStarted{"never", "T"});

  // finish() yields no result to test, in contrast to join(): an unclean end shows up only as the
  // logged warning checked below.
  auto finished = start(io, f.finish());
  drain(io);
  ASSERT_TRUE(finished->has_value());
  EXPECT_EQ(published_node_ids(), std::vector<std::string>{"a"});
  const auto logged =
      sink->find("DomainEventBus forwarder task did not complete cleanly; some lifecycle events for this run may not "
                 "have been published");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, common::log::Level::Warn);
  EXPECT_EQ(logged[0].target, "quorvel_core::runtime::bridged_events");
  ASSERT_EQ(logged[0].fields.size(), 1u);
  EXPECT_EQ(logged[0].fields[0].key, "error");
  // Searches for the exception text instead of comparing the whole field, which may hold more
  // around it.
  EXPECT_NE(logged[0].fields[0].value.find("bus exploded"), std::string::npos);
}

TEST_F(ForwarderTest, WaitsForEveryCopyOfTheSender) {
  auto f = EventForwarder::start(io.get_executor(), bus, "run", std::nullopt);
  // A second sender keeps the forwarder's channel open, as a node step still at work would. The
  // join has to stay pending until that copy is gone, or the "late" event offered after join()
  // began would be lost.
  std::optional<ExecutionEventSender> node_step = f.sender();
  auto joined = start(io, f.join());
  drain(io);
  EXPECT_FALSE(joined->has_value());
  offer_event(node_step, NodeStarted{"late", "T"});
  // Dropping the last copy closes the channel; the forwarder routes what is still queued and only
  // then does the join complete.
  node_step.reset();
  drain(io);
  ASSERT_TRUE(joined->has_value());
  EXPECT_EQ(published_node_ids(), std::vector<std::string>{"late"});
}

// Used directly, the bridge knows no run, so the event falls back to its own id. The shared id of
// a run is something the forwarder adds.
TEST_F(ForwarderTest, BridgeRoutesWithItsOwnIdAsCorrelation) {
  EventBridge bridge(bus);
  auto routed = start(io, bridge.route_execution_event(NodeCompleted{"n", "T", 1999900us}));
  drain(io);
  ASSERT_TRUE(routed->has_value());
  EXPECT_TRUE(**routed);
  ASSERT_EQ(bus->published.size(), 1u);
  EXPECT_EQ(bus->published[0].correlation_id, bus->published[0].id);
  EXPECT_EQ(json::write(bus->published[0].payload), R"({"duration_ms":1999,"node_id":"n","type_name":"T"})");
}

// The count is asked of the bus each time, so a rendering follows the bus.
TEST_F(ForwarderTest, BridgeRendersTheBusSubscriptionCountInBothForms) {
  const EventBridge bridge(bus);
  // The largest 64-bit count must be printed in full as an unsigned number; it is not clamped to
  // the signed range as the counts in event payloads are.
  const struct {
    std::size_t subscriptions;
    bool pretty;
    const char* text;
  } cases[] = {
      {0, false, "EventBridge { bus_subscriptions: 0 }"},
      {2, false, "EventBridge { bus_subscriptions: 2 }"},
      {2, true, "EventBridge {\n    bus_subscriptions: 2,\n}"},
      {18446744073709551615u, false, "EventBridge { bus_subscriptions: 18446744073709551615 }"},
  };
  for (const auto& c : cases) {
    bus->subscriptions = c.subscriptions;
    EXPECT_EQ(common::debug_string(bridge, c.pretty), c.text);
  }
}

}  // namespace
}  // namespace quorvel::core
