/*
 * Checks the per-thread mark that says which io_context a thread is running, block_in_place, which
 * lets a marked worker wait without stalling its runtime, and the one-value channel from
 * make_oneshot. The suspended receiver tests run on the test thread: start launches the wait, and
 * drain then runs what is ready on the io_context. A ManualClock stands in for time there, so a
 * deadline passes only when the test advances it.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "async_test_util.hpp"
#include "common/async/clock.hpp"
#include "common/async/oneshot.hpp"
#include "common/async/runtime_mark.hpp"
#include "common/async/timeout.hpp"

namespace quorvel::common::async {
namespace {

TEST(RuntimeMark, NestsAndRestoresTheOuterMark) {
  boost::asio::io_context outer_io, inner_io;
  EXPECT_EQ(current_runtime().io, nullptr);
  {
    RuntimeMark outer(outer_io, RuntimeFlavour::MultiThread);
    EXPECT_EQ(current_runtime().io, &outer_io);
    {
      RuntimeMark inner(inner_io, RuntimeFlavour::CurrentThread);
      EXPECT_EQ(current_runtime().io, &inner_io);
      EXPECT_EQ(current_runtime().flavour, RuntimeFlavour::CurrentThread);
      {
        // A mark built without arguments hides the enclosing one: the thread counts as outside any
        // runtime until this scope ends, and then inner_io shows again.
        RuntimeMark cleared;
        EXPECT_EQ(current_runtime().io, nullptr);
      }
      EXPECT_EQ(current_runtime().io, &inner_io);
    }
    EXPECT_EQ(current_runtime().io, &outer_io);
    EXPECT_EQ(current_runtime().flavour, RuntimeFlavour::MultiThread);
  }
  EXPECT_EQ(current_runtime().io, nullptr);
  // Marks are per thread.
  RuntimeMark here(outer_io, RuntimeFlavour::MultiThread);
  // The lambda runs on a new thread while `here` is still in force on this one, so the null shows
  // that the mark is not inherited.
  std::thread([] { EXPECT_EQ(current_runtime().io, nullptr); }).join();
}

TEST(RuntimeMark, ThreadNameKeepsTheWholeName) {
  std::thread([] {
    set_current_thread_name("zantoria-blocking-bridge");
    EXPECT_EQ(current_thread_name(), "zantoria-blocking-bridge");
    char os_name[32] = {};
    pthread_getname_np(pthread_self(), os_name, sizeof os_name);
    // Linux keeps at most 15 characters and a terminator for a thread name, so the 24 character
    // name is cut to "zantoria-blocki" there, while current_thread_name() still returns all of it.
    EXPECT_EQ(std::string(os_name), "zantoria-blocki");
  }).join();
}

// The only worker of a multi-thread runtime blocks in place: a task posted
// to the runtime meanwhile still runs, which it could not without a
// stand-in worker.
TEST(BlockInPlace, LendsAStandInWorkerWhileTheWorkerBlocks) {
  boost::asio::io_context io;
  // Keeps io.run() from returning when the queue is empty, which it could do before the first task
  // is posted.
  auto guard = boost::asio::make_work_guard(io);
  std::promise<bool> ran_during_block;
  std::thread worker([&] {
    RuntimeMark mark(io, RuntimeFlavour::MultiThread);
    io.run();
  });
  boost::asio::post(io, [&] {
    std::promise<void> other;
    auto other_done = other.get_future();
    boost::asio::post(io, [&other] { other.set_value(); });
    // This handler occupies the one worker, so `other` can be set only by another thread running
    // io. The bounded wait gives false if that does not happen.
    const bool ok = block_in_place([&] {
      return other_done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    });
    ran_during_block.set_value(ok);
  });
  EXPECT_TRUE(ran_during_block.get_future().get());
  // Without the guard run() returns once no work is left; joining first would wait forever.
  guard.reset();
  worker.join();
}

TEST(BlockInPlace, OutsideAMultiThreadRuntimeJustRuns) {
  EXPECT_EQ(block_in_place([] { return 7; }), 7);
}

TEST(OneShot, DeliversAcrossThreadsAndReportsASenderGoneWithoutValue) {
  {
    auto [tx, rx] = make_oneshot<std::string>();
    std::thread([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send("rows")); }).detach();
    auto got = rx.recv_blocking();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "rows");
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    // The sender dies with the thread's closure without having sent, which must wake the receiver
    // with Closed.
    std::thread([tx = std::move(tx)]() mutable { (void)tx; }).detach();
    auto got = rx.recv_blocking();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), AsyncError::Closed);
  }
  {
    auto pair = make_oneshot<int>();
    auto tx = std::move(pair.first);
    { auto rx = std::move(pair.second); }
    // The receiver was moved into the braces above and destroyed at their end, so the send has
    // nobody to deliver to and says so.
    EXPECT_FALSE(tx.send(1));
  }
}

TEST(OneShot, SuspendedReceiverWakesOnTheValueOrTheSendersEnd) {
  using testing::drain;
  using testing::start;
  {
    boost::asio::io_context io;
    auto [tx, rx] = make_oneshot<std::string>();
    auto got = start(io, rx.recv());
    // Runs the receiver up to the point where it suspends; the optional stays empty until a later
    // drain resumes it.
    drain(io);
    EXPECT_FALSE(got->has_value());
    std::thread([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send("rows")); }).join();
    drain(io);
    ASSERT_TRUE(got->has_value());
    ASSERT_TRUE(**got);
    // The first star reaches the optional, the second the Result, the third the string.
    EXPECT_EQ(***got, "rows");
  }
  {
    boost::asio::io_context io;
    auto pair = make_oneshot<int>();
    auto got = start(io, pair.second.recv());
    drain(io);
    { auto tx = std::move(pair.first); }
    drain(io);
    ASSERT_TRUE(got->has_value());
    ASSERT_FALSE(**got);
    EXPECT_EQ((**got).error(), AsyncError::Closed);
  }
}

TEST(OneShot, ReceiverThatLostARaceLeavesALateValueForTryRecv) {
  boost::asio::io_context io;
  ManualClock clock;
  auto pair = make_oneshot<int>();
  auto got = testing::start(io, timeout(pair.second.recv(), std::chrono::seconds(1), clock));
  testing::drain(io);
  EXPECT_FALSE(pair.second.try_recv());
  clock.advance(std::chrono::seconds(1));
  testing::drain(io);
  ASSERT_TRUE(got->has_value());
  ASSERT_FALSE(**got);
  EXPECT_EQ((**got).error(), AsyncError::TimedOut);
  // The cancelled wait left the slot usable: the value still reaches the
  // receiver, once.
  EXPECT_TRUE(pair.first.send(5));
  // try_recv takes the value out of the slot, so the second call finds nothing.
  EXPECT_EQ(pair.second.try_recv(), std::optional<int>(5));
  EXPECT_FALSE(pair.second.try_recv());
}

TEST(OneShot, ReceiverThatLostARaceNeverTakesAValueThatCameMeanwhile) {
  boost::asio::io_context io;
  ManualClock clock;
  auto pair = make_oneshot<int>();
  auto got = testing::start(io, timeout(pair.second.recv(), std::chrono::seconds(1), clock));
  // The wait has to be suspended, with its deadline set, before the clock moves.
  testing::drain(io);
  // The deadline's wake-up is queued first, the value's second: the wait
  // loses, and is resumed with the value already there.
  clock.advance(std::chrono::seconds(1));
  // The send succeeds because nothing has been drained since the deadline passed, so the receiver
  // is still there.
  EXPECT_TRUE(pair.first.send(5));
  testing::drain(io);
  ASSERT_TRUE(got->has_value());
  ASSERT_FALSE(**got);
  EXPECT_EQ((**got).error(), AsyncError::TimedOut);
  EXPECT_EQ(pair.second.try_recv(), std::optional<int>(5));
}

}  // namespace
}  // namespace quorvel::common::async
