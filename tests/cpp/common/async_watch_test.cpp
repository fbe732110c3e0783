/*
 * Drives a watch channel, where a sender overwrites one value and receivers each track what they
 * have already seen. The tests spawn changed() through start(), run the ready handlers with
 * drain() and look at the optional that start() returned: still empty after a drain means the wait
 * is parked. All of it runs on the test's own thread, so the order of sends, drains and
 * cancellations decides the outcome.
 */
#include <gtest/gtest.h>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>

#include <string>
#include <vector>

#include "async_test_util.hpp"
#include "common/async/watch.hpp"

namespace quorvel::common::async {
namespace {

namespace asio = boost::asio;
using testing::drain;
using testing::start;

TEST(WatchTest, ChangedWaitsForANewerValueAndSeesTheLatest) {
  asio::io_context io;
  auto [tx, rx] = make_watch<std::string>("idle");
  EXPECT_EQ(rx.borrow(), "idle");
  EXPECT_FALSE(rx.has_changed());

  // start() only queues the coroutine; the drain lets changed() park before the sends. Without it
  // the wait would first run with "done" already there and never be woken.
  auto first = start(io, rx.changed());
  drain(io);
  EXPECT_FALSE(first->has_value());

  tx.send("running");
  tx.send("done");  // coalesces with the previous send
  drain(io);
  ASSERT_TRUE(first->has_value());
  EXPECT_TRUE(**first);
  EXPECT_EQ(rx.borrow(), "done");

  auto second = start(io, rx.changed());
  drain(io);
  EXPECT_FALSE(second->has_value());  // "done" was already seen
}

TEST(WatchTest, BorrowDoesNotMarkSeenButBorrowAndUpdateDoes) {
  asio::io_context io;
  auto [tx, rx] = make_watch(1);
  tx.send(2);
  EXPECT_EQ(rx.borrow(), 2);
  EXPECT_TRUE(rx.has_changed());
  EXPECT_EQ(rx.borrow_and_update(), 2);
  EXPECT_FALSE(rx.has_changed());
  auto waiting = start(io, rx.changed());
  drain(io);
  EXPECT_FALSE(waiting->has_value());
}

TEST(WatchTest, EveryReceiverIsWokenAndCopiesKeepTheirOwnPosition) {
  asio::io_context io;
  auto [tx, rx] = make_watch(0);
  WatchReceiver<int> copy = rx;
  WatchReceiver<int> late = tx.subscribe();
  EXPECT_EQ(tx.receiver_count(), 3u);

  auto a = start(io, rx.changed());
  auto b = start(io, copy.changed());
  drain(io);
  tx.send(7);
  drain(io);
  EXPECT_TRUE(a->has_value() && **a);
  EXPECT_TRUE(b->has_value() && **b);
  EXPECT_TRUE(late.has_changed());  // never waited, still sees 7 as new
}

TEST(WatchTest, SenderGoneClosesAfterTheLastValueIsSeen) {
  asio::io_context io;
  auto [tx, rx] = make_watch(0);
  auto parked = start(io, rx.changed());
  drain(io);
  {
    // The sender dies right after its send, before the parked wait can resume. The wait then finds
    // both a new value and a closed channel, and the value has to win.
    auto gone = std::move(tx);
    gone.send(9);
  }
  drain(io);
  ASSERT_TRUE(parked->has_value());
  EXPECT_TRUE(**parked);  // the final value still arrives
  EXPECT_EQ(rx.borrow(), 9);

  auto after = start(io, rx.changed());
  drain(io);
  ASSERT_TRUE(after->has_value());
  ASSERT_FALSE(**after);
  EXPECT_EQ((**after).error(), AsyncError::Closed);
}

TEST(WatchTest, ParkedReceiverLearnsOfClosing) {
  asio::io_context io;
  // Held on the heap so that reset() ends the sender at a chosen moment, while the copied receiver
  // lives on.
  auto channel = std::make_unique<std::pair<WatchSender<int>, WatchReceiver<int>>>(make_watch(0));
  WatchReceiver<int> rx = channel->second;
  auto parked = start(io, rx.changed());
  drain(io);
  channel.reset();
  drain(io);
  ASSERT_TRUE(parked->has_value());
  ASSERT_FALSE(**parked);
  EXPECT_EQ((**parked).error(), AsyncError::Closed);
}

TEST(WatchTest, CancelledWaitMarksNothingSeen) {
  asio::io_context io;
  auto [tx, rx] = make_watch(0);
  asio::cancellation_signal cancel;
  auto parked = start(io, rx.changed(), cancel.slot());
  drain(io);
  // The send wakes the wait, then the cancellation lands before it resumes.
  asio::post(io, [&] {
    tx.send(1);
    cancel.emit(asio::cancellation_type::terminal);
  });
  drain(io);
  ASSERT_TRUE(parked->has_value());
  ASSERT_FALSE(**parked);
  EXPECT_EQ((**parked).error(), AsyncError::Cancelled);
  // The caller was told Cancelled, so marking 1 as seen would lose that update for this receiver.
  EXPECT_TRUE(rx.has_changed());
}

}  // namespace
}  // namespace quorvel::common::async
