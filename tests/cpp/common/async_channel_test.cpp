/*
 * Exercises a bounded channel from both ends: immediate sends and receives, parked ones, closing,
 * cancellation and finally real threads. The single-threaded tests start a coroutine, drain the
 * io_context until it parks, change the channel from outside and drain again, so each interleaving
 * is fixed. A move-only item type runs through several of them to show that a failed send returns
 * the caller's own value instead of losing it. The last test gives up that control and checks
 * totals and per-producer order under contention.
 */
#include <gtest/gtest.h>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "async_test_util.hpp"
#include "common/async/channel.hpp"
#include "common/async/run_blocking.hpp"

namespace quorvel::common::async {
namespace {

namespace asio = boost::asio;
using testing::drain;
using testing::start;

using Item = std::unique_ptr<int>;  // move-only: a value handed back must be the same object

// The value is moved out even if the expectation fails, since EXPECT_TRUE does not return; callers
// must pass a capacity of at least 1.
std::pair<Sender<Item>, Receiver<Item>> channel_of(std::size_t capacity) {
  auto made = make_channel<Item>(capacity);
  EXPECT_TRUE(made);
  return std::move(*made);
}

TEST(ChannelTest, ZeroCapacityIsRefused) {
  auto made = make_channel<int>(0);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), AsyncError::ZeroCapacity);
  EXPECT_EQ(message(made.error()), "channel capacity must be at least 1");
}

TEST(ChannelTest, TrySendHandsTheValueBackWhenFullOrClosed) {
  auto [tx, rx] = channel_of(2);
  EXPECT_TRUE(tx.try_send(std::make_unique<int>(1)));
  EXPECT_TRUE(tx.try_send(std::make_unique<int>(2)));

  auto extra = std::make_unique<int>(3);
  int* const original = extra.get();
  auto full = tx.try_send(std::move(extra));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, AsyncError::Full);
  // Comparing addresses, not numbers, proves that the very same object came back and so can be
  // offered again below.
  EXPECT_EQ(full.error().value.get(), original);

  // After close() the queue still holds two items, so this send would fail either way; the error
  // kind shows that Closed is reported ahead of Full.
  rx.close();
  auto closed = tx.try_send(std::move(full.error().value));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, AsyncError::Closed);
  EXPECT_EQ(closed.error().value.get(), original);
  EXPECT_TRUE(tx.is_closed());

  // What was queued before close() is still delivered.
  auto one = rx.try_recv();
  ASSERT_TRUE(one);
  EXPECT_EQ(**one, 1);
}

TEST(ChannelTest, RecvDrainsInOrderThenEndsWhenEverySenderIsGone) {
  asio::io_context io;
  auto [tx, rx] = channel_of(4);
  {
    Sender<Item> second = tx;
    EXPECT_TRUE(tx.try_send(std::make_unique<int>(1)));
    EXPECT_TRUE(second.try_send(std::make_unique<int>(2)));
    // Moving tx leaves the outer variable without a share in the channel, so the end of this block
    // drops the last two senders. Were tx still a live sender, the receive loop below would park
    // after the second item instead of ending.
    Sender<Item> gone = std::move(tx);
  }

  std::vector<int> got;
  // Named, so the closure outlives the coroutine that reads its captures.
  auto body = [&]() -> asio::awaitable<void> {
    while (auto item = co_await rx.recv()) got.push_back(**item);
  };
  auto done = start(io, body());
  drain(io);
  EXPECT_TRUE(done->has_value());
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  auto after = rx.try_recv();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), AsyncError::Closed);
}

TEST(ChannelTest, ParkedReceiverWakesForAValueAndForTheLastSenderLeaving) {
  asio::io_context io;
  auto made = make_channel<int>(1);
  ASSERT_TRUE(made);
  auto tx = std::make_unique<Sender<int>>(std::move(made->first));
  Receiver<int> rx = std::move(made->second);

  auto empty = rx.try_recv();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), AsyncError::Empty);

  auto first = start(io, rx.recv());
  drain(io);
  // The outer optional tells whether the coroutine has ended, the inner one holds what recv()
  // returned. Here the outer one is still empty, which means the recv is parked.
  EXPECT_FALSE(first->has_value());
  EXPECT_TRUE(tx->try_send(5));
  drain(io);
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ(**first, std::optional<int>(5));

  auto second = start(io, rx.recv());
  drain(io);
  // Destroying the only sender must wake the parked recv, which then gives nullopt: the end of the
  // stream, not an error.
  tx.reset();
  drain(io);
  ASSERT_TRUE(second->has_value());
  EXPECT_EQ(**second, std::nullopt);
}

TEST(ChannelTest, BlockedSendersResumeInOrderAsRoomAppears) {
  asio::io_context io;
  auto made = make_channel<int>(1);
  ASSERT_TRUE(made);
  auto& [tx, rx] = *made;
  EXPECT_TRUE(tx.try_send(0));
  // The single slot already holds 0, so both sends park, and their start order is the order in
  // which they must later get in.
  auto a = start(io, tx.send(1));
  auto b = start(io, tx.send(2));
  drain(io);
  EXPECT_FALSE(a->has_value());
  EXPECT_FALSE(b->has_value());
  EXPECT_FALSE(tx.try_send(99));  // blocked senders go first

  std::vector<int> got;
  // Taking 0 frees the slot, and the drain lets the send of 1 fill it before the next try_recv;
  // the same happens again for 2. Without the drain the second try_recv could run before the woken
  // sender and find nothing.
  for (int i = 0; i < 3; ++i) {
    auto item = rx.try_recv();
    ASSERT_TRUE(item) << i;
    got.push_back(*item);
    drain(io);
  }
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(a->has_value() && **a);
  EXPECT_TRUE(b->has_value() && **b);
}

TEST(ChannelTest, DroppingTheReceiverFailsBlockedSendsWithTheirValues) {
  asio::io_context io;
  auto made = make_channel<Item>(1);
  ASSERT_TRUE(made);
  // A copy, so made->first remains a second live sender; the blocked send can only fail because
  // the receiver goes away.
  Sender<Item> tx = made->first;
  auto rx = std::make_unique<Receiver<Item>>(std::move(made->second));
  EXPECT_TRUE(tx.try_send(std::make_unique<int>(1)));
  auto blocked = start(io, tx.send(std::make_unique<int>(2)));
  drain(io);
  rx.reset();
  drain(io);
  ASSERT_TRUE(blocked->has_value());
  ASSERT_FALSE(**blocked);
  EXPECT_EQ((**blocked).error().kind, AsyncError::Closed);
  EXPECT_EQ(*(**blocked).error().value, 2);
}

TEST(ChannelTest, CancelledSendHandsTheValueBackAndFreesItsPlace) {
  asio::io_context io;
  auto [tx, rx] = channel_of(1);
  EXPECT_TRUE(tx.try_send(std::make_unique<int>(1)));
  asio::cancellation_signal cancel;
  auto cancelled = start(io, tx.send(std::make_unique<int>(2)), cancel.slot());
  // Parked behind the send of 2, so it gets in only if the cancelled one really gives up its place
  // at the front.
  auto next = start(io, tx.send(std::make_unique<int>(3)));
  drain(io);
  cancel.emit(asio::cancellation_type::terminal);
  drain(io);
  ASSERT_TRUE(cancelled->has_value());
  ASSERT_FALSE(**cancelled);
  EXPECT_EQ((**cancelled).error().kind, AsyncError::Cancelled);
  EXPECT_EQ(*(**cancelled).error().value, 2);

  // This frees the only slot. The value 2 was returned to its sender, so 3 must be the next item
  // out.
  EXPECT_EQ(**rx.try_recv(), 1);
  drain(io);
  EXPECT_TRUE(next->has_value() && **next);
  EXPECT_EQ(**rx.try_recv(), 3);
}

TEST(ChannelTest, RecvCancelledAfterAWakeUpTakesNothing) {
  asio::io_context io;
  auto [tx, rx] = channel_of(1);
  asio::cancellation_signal cancel;
  auto parked = start(io, rx.recv(), cancel.slot());
  drain(io);
  // The send wakes the recv, then the cancellation lands before it resumes.
  asio::post(io, [&] {
    // Both steps run in one handler, so on this single thread the woken recv cannot resume between
    // them.
    EXPECT_TRUE(tx.try_send(std::make_unique<int>(7)));
    cancel.emit(asio::cancellation_type::terminal);
  });
  drain(io);
  ASSERT_TRUE(parked->has_value());
  EXPECT_FALSE((**parked).has_value());
  // The cancelled recv returned nothing, so 7 must still be in the queue; taking it and then
  // reporting cancellation would lose it.
  auto still_there = rx.try_recv();
  ASSERT_TRUE(still_there);
  EXPECT_EQ(**still_there, 7);
}

// Eight producers share four slots, so sends keep blocking while the receiver drains. Order is
// promised per producer only, which is why each item carries its producer's number and its own
// index.
TEST(ChannelThreads, ManyProducersOnFourThreadsDeliverEverythingInPerProducerOrder) {
  constexpr int kProducers = 8;
  constexpr int kPerProducer = 2000;
  asio::io_context io(4);
  auto made = make_channel<std::pair<int, int>>(4);
  ASSERT_TRUE(made);
  {
    Sender<std::pair<int, int>> tx = std::move(made->first);
    for (int p = 0; p < kProducers; ++p) {
      // Each coroutine owns a copy of tx, and the channel ends for the receiver once the last of
      // these is destroyed. co_spawn keeps the closure alive for as long as the coroutine runs, so
      // its captures stay valid.
      asio::co_spawn(io, [tx, p]() mutable -> asio::awaitable<void> {
        for (int i = 0; i < kPerProducer; ++i) {
          auto sent = co_await tx.send({p, i});
          EXPECT_TRUE(sent);
        }
      }, asio::detached);
    }
  }  // only the producers hold senders now
  std::vector<std::thread> threads;
  // Three threads here, plus the test's own thread inside run_blocking, make up the four.
  for (int t = 0; t < 3; ++t) threads.emplace_back([&io] { io.run(); });
  Receiver<std::pair<int, int>> rx = std::move(made->second);
  std::vector<int> next(kProducers, 0);
  int out_of_order = 0;
  const int received = run_blocking(io, [&]() -> asio::awaitable<int> {
    int n = 0;
    while (auto item = co_await rx.recv()) {
      // The expected index advances even on a mismatch. If a producer's items arrived as 0, 2, 1,
      // the expected values would be 0, 1, 2 and two items would count as out of order.
      if (item->second != next[item->first]++) ++out_of_order;
      ++n;
    }
    co_return n;
  }());
  // The receive loop has ended, so the producers have released their senders and the context can
  // run out of work, which lets run() return on these threads.
  for (auto& t : threads) t.join();
  EXPECT_EQ(received, kProducers * kPerProducer);
  EXPECT_EQ(out_of_order, 0);
}

}  // namespace
}  // namespace quorvel::common::async
