#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "common/async/oneshot.hpp"
#include "common/async/runtime_mark.hpp"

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
  std::thread([] { EXPECT_EQ(current_runtime().io, nullptr); }).join();
}

TEST(RuntimeMark, ThreadNameKeepsTheWholeName) {
  std::thread([] {
    set_current_thread_name("zantoria-blocking-bridge");
    EXPECT_EQ(current_thread_name(), "zantoria-blocking-bridge");
    char os_name[32] = {};
    pthread_getname_np(pthread_self(), os_name, sizeof os_name);
    EXPECT_EQ(std::string(os_name), "zantoria-blocki");
  }).join();
}

// The only worker of a multi-thread runtime blocks in place: a task posted
// to the runtime meanwhile still runs, which it could not without a
// stand-in worker.
TEST(BlockInPlace, LendsAStandInWorkerWhileTheWorkerBlocks) {
  boost::asio::io_context io;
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
    const bool ok = block_in_place([&] {
      return other_done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    });
    ran_during_block.set_value(ok);
  });
  EXPECT_TRUE(ran_during_block.get_future().get());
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
    std::thread([tx = std::move(tx)]() mutable { (void)tx; }).detach();
    auto got = rx.recv_blocking();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), AsyncError::Closed);
  }
  {
    auto pair = make_oneshot<int>();
    auto tx = std::move(pair.first);
    { auto rx = std::move(pair.second); }
    EXPECT_FALSE(tx.send(1));
  }
}

}  // namespace
}  // namespace quorvel::common::async
