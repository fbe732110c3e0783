/*
 * Checks agent cards, the registry that finds them by capability, the per-recipient message queues
 * and the protocol that joins the two. Delegation looks up a card with the wanted capability,
 * addresses a message to that card's id and sends it on the bus, where the recipient later takes
 * it. The bus calls are coroutines, so the tests drive them to completion on a local io_context.
 * The longer queue tests append their observations to one string and compare it at the end, which
 * checks values and order together.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/async/run_blocking.hpp"
#include "common/time/utc_date_time.hpp"
#include "tamrix/a2a/agent_registry.hpp"
#include "tamrix/a2a/message_bus.hpp"

namespace quorvel::tamrix {
namespace {

using core::Value;

// Blocks until the task has finished, on an io_context of its own. Two calls share nothing but the
// objects their tasks refer to, so those objects must outlive the call.
template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  return common::async::run_blocking(io, std::move(task));
}

// Sorting keeps the comparisons independent of the order in which the registry returns cards.
// Duplicates stay in, so a card returned twice still shows up as a mismatch.
std::vector<std::string> ids(const std::vector<AgentCard>& cards) {
  std::vector<std::string> out;
  for (const auto& c : cards) out.push_back(c.id);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AgentCard, CapabilitiesAreCopiedAndComparedExactly) {
  const AgentCard base = AgentCard::make("scout", "finds things");
  const AgentCard twice = base.with_capability("research").with_capability("research");
  EXPECT_TRUE(base.capabilities.empty());
  EXPECT_TRUE(base.metadata.empty());
  EXPECT_EQ(twice.id, base.id);
  // Adding the same capability again appends a second entry; the list is not a set. The registry
  // test relies on this to build a card that could match twice.
  EXPECT_EQ(twice.capabilities, (std::vector<std::string>{"research", "research"}));
  EXPECT_TRUE(twice.has_capability("research"));
  EXPECT_FALSE(twice.has_capability("Research"));
  EXPECT_EQ(base.id.size(), 36u);
  EXPECT_NE(AgentCard::make("scout", "finds things").id, base.id);
}

TEST(AgentRegistry, DiscoversByExactCapabilityAndHandsOutCopies) {
  AgentRegistry r;
  EXPECT_TRUE(r.discover("research").empty());
  const AgentCard a = AgentCard::make("a", "").with_capability("research").with_capability("research");
  // This card has the same name as the first but another id. The count of 3 below therefore holds
  // only if cards are keyed by id.
  const AgentCard b = AgentCard::make("a", "").with_capability("write");
  const AgentCard c = AgentCard::make("c", "").with_capability("research");
  EXPECT_EQ(r.register_card(a), a.id);
  // Registering an id that is already present replaces its card, so the count stays at 1.
  r.register_card(a);
  EXPECT_EQ(r.len(), 1u);
  r.register_card(b);
  r.register_card(c);
  EXPECT_EQ(r.len(), 3u);

  const auto found = r.discover("research");
  EXPECT_EQ(ids(found), ids({a, c}));  // a once, although it lists research twice
  EXPECT_TRUE(r.discover("Research").empty());
  EXPECT_EQ(ids(r.list_all()), ids({a, b, c}));

  // The card from the registry is a copy, and with_capability keeps the id. The change is thus
  // invisible until the card is registered again, and then it replaces the old entry instead of
  // adding a fourth.
  AgentCard changed = *r.get(a.id);
  changed = changed.with_capability("extra");
  EXPECT_FALSE(r.get(a.id)->has_capability("extra"));
  r.register_card(changed);
  EXPECT_TRUE(r.get(a.id)->has_capability("extra"));
  EXPECT_EQ(r.len(), 3u);

  // Removing an unknown id reports false and leaves the count alone.
  EXPECT_FALSE(r.deregister("no-such-id"));
  EXPECT_FALSE(r.get("no-such-id").has_value());
  EXPECT_EQ(r.len(), 3u);
  EXPECT_TRUE(r.deregister(b.id));
  EXPECT_FALSE(r.get(b.id).has_value());
  EXPECT_EQ(r.len(), 2u);
}

TEST(BusMessage, FreshIdAndAUtcStampWithOffset) {
  const BusMessage m = BusMessage::make("a", "b", Value("hi"));
  EXPECT_EQ(m.id.size(), 36u);
  EXPECT_NE(BusMessage::make("a", "b", Value("hi")).id, m.id);
  EXPECT_EQ(m.kind, BusMessageKind::Request);
  EXPECT_FALSE(m.correlation_id.has_value());
  EXPECT_FALSE(m.metadata.has_value());
  // The shortest stamp with an offset has 19 characters for date and time plus 6 for "+00:00", so
  // 25. This has to be an ASSERT: on a string shorter than 6 the subtraction below would wrap
  // around and substr would throw.
  ASSERT_GE(m.timestamp.size(), 25u);
  EXPECT_EQ(m.timestamp.substr(m.timestamp.size() - 6), "+00:00");
  EXPECT_TRUE(common::time::UtcDateTime::parse_rfc3339(m.timestamp).ok());
}

TEST(InMemoryMessageBus, QueuesPerRecipientInSendOrder) {
  InMemoryMessageBus bus;
  std::vector<BusMessage> to_b;
  // The sent messages are kept so that the received batch can be compared with them as a whole,
  // order included.
  for (int i = 0; i < 3; ++i) to_b.push_back(BusMessage::make("a", "b", Value(std::int64_t{i})));
  const BusMessage to_c = BusMessage::make("a", "c", Value("x"));
  const std::string unknown_agent = "nobody-registered-this";
  // A lambda coroutine reads its captures through the closure object, so the closure is a named
  // local that lives until run returns.
  const auto walk = [&]() -> boost::asio::awaitable<std::string> {
    std::string log;
    log += std::to_string((co_await bus.receive("b")).value().size());
    for (const auto& m : to_b) (co_await bus.send(m)).value();
    (co_await bus.send(to_c)).value();
    (co_await bus.send(BusMessage::make("a", unknown_agent, Value()))).value();
    // Peeking twice gives 3 both times, since it counts the waiting messages without taking them.
    log += " " + std::to_string((co_await bus.peek("b")).value());
    log += std::to_string((co_await bus.peek("b")).value());
    const auto got = (co_await bus.receive("b")).value();
    log += got == to_b ? " same" : " differ";
    log += " " + std::to_string((co_await bus.peek("b")).value());
    log += std::to_string((co_await bus.peek("c")).value());
    log += std::to_string((co_await bus.receive("b")).value().size());
    // Sending needs no registered recipient: the message waits under the unknown name until
    // somebody asks for it.
    log += std::to_string((co_await bus.receive(unknown_agent)).value().size());
    co_return log;
  };
  // The last group reads: b is empty after its receive, c still holds 1, a second receive on b
  // gives 0, and the unknown recipient has 1.
  EXPECT_EQ(run(walk()), "0 33 same 0101");
}

// Each step of a walk over one queue, the queue's contents written as the
// payload integers in order afterwards.
TEST(InMemoryMessageBus, TakeFirstAndPutBackKeepTheQueueInOrder) {
  InMemoryMessageBus bus;
  const auto msg = [](std::int64_t i) { return BusMessage::make("a", "q", Value(i)); };
  // Reads the queue by draining it and putting everything back, so it fits only where nobody else
  // uses the queue meanwhile. Payloads must be integers.
  const auto contents = [&]() -> boost::asio::awaitable<std::string> {
    std::string out;
    const auto all = (co_await bus.receive("q")).value();
    for (const auto& m : all) out += std::to_string(*m.payload.as_integer());
    // Hand the queue back untouched for the next step.
    (co_await bus.put_back("q", all)).value();
    co_return out;
  };
  const auto walk = [&]() -> boost::asio::awaitable<std::string> {
    std::string log;
    // Taking from an empty queue succeeds with an empty optional; it is not an error.
    log += (co_await bus.take_first("q")).value().has_value() ? "some" : "none";
    for (std::int64_t i = 1; i <= 4; ++i) (co_await bus.send(msg(i))).value();
    const auto first = (co_await bus.take_first("q")).value();
    log += " " + std::to_string(*first->payload.as_integer());
    // After 1 is taken, 2, 3 and 4 remain, giving "3:234". contents restores the queue before it
    // finishes, so the count is the same whichever operand is evaluated first.
    log += " " + std::to_string((co_await bus.peek("q")).value()) + ":" + co_await contents();
    const auto second = (co_await bus.take_first("q")).value();
    (co_await bus.send(msg(5))).value();
    // Back ahead of what was sent since, in their own order.
    std::vector<BusMessage> taken;
    // The order in this vector becomes the order at the head of the queue. With 3, 4 and 5
    // waiting, putting back 1 and 2 gives 12345; swapping the two lines would give 21345.
    taken.push_back(*first);
    taken.push_back(*second);
    (co_await bus.put_back("q", std::move(taken))).value();
    log += " " + std::to_string((co_await bus.peek("q")).value()) + ":" + co_await contents();
    (co_await bus.put_back("q", std::vector<BusMessage>())).value();
    // The empty put-back just before must change nothing, so the five takes below still read 12345
    // and leave a count of 0.
    log += " ";
    for (int i = 0; i < 5; ++i) log += std::to_string(*(co_await bus.take_first("q")).value()->payload.as_integer());
    log += " " + std::to_string((co_await bus.peek("q")).value());
    log += (co_await bus.take_first("q")).value().has_value() ? " some" : " none";
    log += std::to_string((co_await bus.receive("q")).value().size());
    co_return log;
  };
  EXPECT_EQ(run(walk()), "none 1 3:234 5:12345 12345 0 none0");
}

TEST(A2AProtocol, DelegatesToTheCardWithTheCapability) {
  auto registry = std::make_shared<AgentRegistry>();
  auto bus = std::make_shared<InMemoryMessageBus>();
  const A2AProtocol a2a(registry, bus);

  // Nothing is looked up before the operation is awaited.
  auto pending = a2a.delegate_future("me", "compute", Value("late"));
  const AgentCard worker = AgentCard::make("worker", "").with_capability("compute");
  registry->register_card(worker);
  const auto late = run(std::move(pending));
  ASSERT_TRUE(late.ok());
  EXPECT_EQ(late.value().to_agent, worker.id);
  // This removes the card but not the message already queued under its id, which is why two
  // messages are found there later.
  registry->deregister(worker.id);

  const auto missing = run(a2a.delegate_future("me", "compute", Value(std::int64_t{1})));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "tool not found: no agent with capability: compute");

  // Registering the same card again keeps its id, so the next message joins the queue that holds
  // the late one.
  registry->register_card(worker);
  const core::Value payload(core::ValueMap{{"task", Value("sum")}, {"n", Value(std::int64_t{3})}});
  const auto sent = run(a2a.delegate_future("me", "compute", payload));
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(sent.value().from_agent, "me");
  EXPECT_EQ(sent.value().payload, payload);
  const auto queued = run(bus->receive(worker.id)).value();
  ASSERT_EQ(queued.size(), 2u);  // the late one, then this one
  EXPECT_EQ(queued[1], sent.value());
}

// A bus whose sends fail, to show delegation hands the error back as it is.
class RefusingBus final : public MessageBus {
 public:
  // The failure travels as an error value in the task's result, not as an exception. The other
  // overrides return empty successes.
  Task<void> send(BusMessage) override { co_return Err(AgentError::memory("disk on fire")); }
  Task<std::vector<BusMessage>> receive(std::string) override { co_return std::vector<BusMessage>{}; }
  Task<std::uint64_t> peek(std::string) override { co_return std::uint64_t{0}; }
  Task<std::optional<BusMessage>> take_first(std::string) override { co_return std::optional<BusMessage>{}; }
  Task<void> put_back(std::string, std::vector<BusMessage>) override { co_return Result<void, AgentError>{}; }
};

TEST(A2AProtocol, AFailedSendIsGivenBackUnchanged) {
  auto registry = std::make_shared<AgentRegistry>();
  // A matching card is needed here, or delegation would end with the lookup error before reaching
  // the bus.
  registry->register_card(AgentCard::make("w", "").with_capability("compute"));
  const A2AProtocol a2a(registry, std::make_shared<RefusingBus>());
  const auto r = run(a2a.delegate_future("me", "compute", Value()));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), AgentError::memory("disk on fire"));
}

// The threads form a ring: each sends 500 numbered messages to its neighbour and drains its own
// queue. Thread t sends t * 500 + i, so thread 3 sends 1500 to 1999 and no two messages share a
// number.
TEST(InMemoryMessageBus, SixteenThreadsEveryMessageReceivedOnce) {
  auto bus = std::make_shared<InMemoryMessageBus>();
  constexpr int kThreads = 16;
  constexpr int kEach = 500;
  // Sized before the threads start, and each thread appends only to its own element, so no lock is
  // needed. The elements are read after the joins.
  std::vector<std::vector<std::int64_t>> received(kThreads);
  std::atomic<int> senders_done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      boost::asio::io_context io;
      const std::string me = "agent-" + std::to_string(t);
      const std::string next = "agent-" + std::to_string((t + 1) % kThreads);
      const auto take = [&](boost::asio::io_context& ctx, const std::string& who) {
        const std::vector<BusMessage> got = common::async::run_blocking(ctx, bus->receive(who)).value();
        for (const auto& m : got) received[t].push_back(*m.payload.as_integer());
      };
      for (int i = 0; i < kEach; ++i) {
        common::async::run_blocking(io, bus->send(BusMessage::make(me, next, Value(std::int64_t{t * kEach + i}))))
            .value();
        // Draining at 0, 50 and so on up to 450 mixes receives with the neighbour's sends.
        if (i % 50 == 0) take(io, me);
      }
      // The last drain must wait until all senders are done. Otherwise a thread could empty its
      // queue and leave while its neighbour still had messages to send.
      senders_done.fetch_add(1);
      while (senders_done.load() < kThreads) std::this_thread::yield();
      take(io, me);
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::int64_t> all;
  std::size_t total = 0;
  for (int t = 0; t < kThreads; ++t) {
    // Each sender's messages arrive in the order it sent them.
    EXPECT_TRUE(std::is_sorted(received[t].begin(), received[t].end()));
    total += received[t].size();
    all.insert(received[t].begin(), received[t].end());
  }
  // The total reveals lost messages and the set reveals repeated ones. One lost and one doubled
  // would still total 8000, but leave 7999 distinct numbers.
  EXPECT_EQ(total, std::size_t{kThreads * kEach});
  EXPECT_EQ(all.size(), std::size_t{kThreads * kEach});
}

}  // namespace
}  // namespace quorvel::tamrix
