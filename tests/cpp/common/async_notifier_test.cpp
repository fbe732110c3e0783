/*
 * Tests a notifier that wakes waiting coroutines one at a time or all together. Each waiter
 * appends its id to woke when it resumes, so that vector shows both who was woken and in what
 * order. The tests drain the io_context after starting waiters, so that they are parked before a
 * notification or cancellation is sent.
 */
#include <gtest/gtest.h>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>

#include <vector>

#include "async_test_util.hpp"
#include "common/async/notifier.hpp"

namespace quorvel::common::async {
namespace {

namespace asio = boost::asio;
using testing::drain;
using testing::start;

class NotifierTest : public ::testing::Test {
 protected:
  asio::awaitable<void> wait(int id) {
    co_await notifier.notified();
    woke.push_back(id);
  }

  asio::io_context io;
  Notifier notifier;
  std::vector<int> woke;
};

TEST_F(NotifierTest, NotifyOneWithoutWaitersStoresASinglePermit) {
  notifier.notify_one();
  notifier.notify_one();  // does not stack
  start(io, wait(1));
  start(io, wait(2));
  drain(io);
  EXPECT_EQ(woke, (std::vector<int>{1}));
  // The first waiter used up the stored permit and the second is still queued, which shows that
  // two early calls left one permit.
  EXPECT_EQ(notifier.waiting(), 1u);
}

TEST_F(NotifierTest, NotifyOneWakesTheOldestWaiterOnly) {
  for (int id = 1; id <= 3; ++id) start(io, wait(id));
  drain(io);
  notifier.notify_one();
  drain(io);
  EXPECT_EQ(woke, (std::vector<int>{1}));
  notifier.notify_one();
  drain(io);
  EXPECT_EQ(woke, (std::vector<int>{1, 2}));
}

TEST_F(NotifierTest, NotifyWaitersWakesEveryoneAndStoresNothing) {
  notifier.notify_waiters();  // nobody waiting: nothing kept for later
  for (int id = 1; id <= 3; ++id) start(io, wait(id));
  drain(io);
  EXPECT_TRUE(woke.empty());

  notifier.notify_waiters();
  drain(io);
  EXPECT_EQ(woke, (std::vector<int>{1, 2, 3}));

  start(io, wait(4));
  drain(io);
  EXPECT_EQ(woke.size(), 3u);
}

TEST_F(NotifierTest, CancelledWaiterLeavesTheQueue) {
  asio::cancellation_signal cancel;
  auto first = start(io, notifier.notified(), cancel.slot());
  start(io, wait(2));
  drain(io);
  cancel.emit(asio::cancellation_type::terminal);
  drain(io);
  EXPECT_TRUE(first->has_value());
  // Only the second wait is left in the queue, so the notification below cannot be spent on the
  // cancelled one.
  EXPECT_EQ(notifier.waiting(), 1u);

  notifier.notify_one();
  drain(io);
  EXPECT_EQ(woke, (std::vector<int>{2}));
}

TEST_F(NotifierTest, HandOffToAWaitCancelledBeforeItResumesIsNotLost) {
  asio::cancellation_signal cancel;
  auto first = start(io, notifier.notified(), cancel.slot());
  drain(io);
  // The notification picks the parked wait, then the cancellation lands
  // before the wait resumes (as when it loses a `||` race).
  asio::post(io, [&] {
    // Both calls sit in one handler on a single-threaded io_context, so the woken wait has no
    // chance to run between them.
    notifier.notify_one();
    cancel.emit(asio::cancellation_type::terminal);
  });
  drain(io);
  EXPECT_TRUE(first->has_value());

  start(io, wait(2));  // the passed-on notification is stored for this one
  drain(io);
  EXPECT_EQ(woke, (std::vector<int>{2}));
}

}  // namespace
}  // namespace quorvel::common::async
