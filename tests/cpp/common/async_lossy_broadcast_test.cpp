/*
 * Tests a broadcast channel whose ring overwrites old values instead of making publishers wait.
 * The single-threaded tests publish a known sequence and read it back, directly or through
 * read_all, which flattens values, lag reports and the end state into one list to compare. Others
 * park a receive on an io_context and then close the channel, cancel the wait or publish from
 * another thread. The last test runs many publishers against fast, slow and idle receivers and
 * checks that values read and values reported lost add up to the total.
 */
#include <gtest/gtest.h>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "async_test_util.hpp"
#include "common/async/clock.hpp"
#include "common/async/lossy_broadcast.hpp"
#include "common/async/timeout.hpp"

namespace quorvel::common::async {
namespace {

namespace asio = boost::asio;
using testing::drain;
using testing::start;
using Kind = BroadcastRecvError::Kind;

// Uses EXPECT_TRUE because the ASSERT macros return without a value and so cannot be used in a
// function that has a result.
LossyBroadcast<int> make_ints(std::size_t capacity) {
  auto made = LossyBroadcast<int>::make(capacity);
  EXPECT_TRUE(made.ok());
  return std::move(made).value();
}

// Everything a receiver can read without waiting, lag reports as negative
// counts, up to the first Empty or Closed (returned as the last entry: 0 or
// the marker below).
constexpr int kClosedMark = 1'000'000'000;
std::vector<long long> read_all(BroadcastReceiver<int>& rx) {
  std::vector<long long> out;
  for (;;) {
    auto next = rx.try_recv();
    if (next) {
      out.push_back(*next);
      continue;
    }
    if (next.error().kind == Kind::Lagged) {
      // The cast comes before the minus so that the negation happens in signed arithmetic;
      // negating an unsigned count would wrap to a huge number.
      out.push_back(-static_cast<long long>(next.error().skipped));
      continue;
    }
    // A published 0 looks the same as the Empty marker, so the marker is recognised only by being
    // the last entry.
    out.push_back(next.error().kind == Kind::Closed ? kClosedMark : 0);
    return out;
  }
}

TEST(LossyBroadcastTest, RingIsTheSmallestPowerOfTwoNotBelowTheCapacity) {
  const std::pair<std::size_t, std::size_t> cases[] = {{1, 1}, {2, 2}, {3, 4}, {100, 128}, {256, 256}, {257, 512}};
  for (const auto& [capacity, ring] : cases) {
    EXPECT_EQ(make_ints(capacity).ring_length(), ring) << "capacity " << capacity;
  }
  auto zero = LossyBroadcast<int>::make(0);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error(), AsyncError::ZeroCapacity);
}

TEST(LossyBroadcastTest, LagReportsExactlyWhatWasOverwrittenThenResumesAtTheOldestKept) {
  struct Case {
    std::size_t capacity;
    int published;
    long long skipped;  // 0: no lag report
  };
  const Case cases[] = {
      {100, 128, 0},  // a full ring of 128 loses nothing
      {100, 129, 1},  // the 129th unread event overwrites the first
      {100, 300, 172},
      {1, 5, 4},
      {4, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("capacity " + std::to_string(c.capacity) + ", published " + std::to_string(c.published));
    auto tx = make_ints(c.capacity);
    auto rx = tx.subscribe();
    for (int i = 0; i < c.published; ++i) EXPECT_EQ(tx.publish(i), 1u);
    std::vector<long long> expected;
    // For capacity 100 and 300 published, the ring holds 128, so 300 - 128 = 172 are gone. The
    // expected list is -172, then 172 to 299, then the closing 0.
    if (c.skipped > 0) expected.push_back(-c.skipped);
    for (long long i = c.skipped; i < c.published; ++i) expected.push_back(i);
    expected.push_back(0);
    EXPECT_EQ(read_all(rx), expected);
  }
}

TEST(LossyBroadcastTest, EachReceiverKeepsItsOwnPositionAndSeesOnlyLaterValues) {
  auto tx = make_ints(4);
  EXPECT_EQ(tx.publish(-1), 0u);  // nobody subscribed: dropped
  auto fast = tx.subscribe();
  EXPECT_EQ(tx.publish(0), 1u);
  EXPECT_EQ(fast.try_recv().value(), 0);
  auto slow = tx.subscribe();
  EXPECT_EQ(tx.receiver_count(), 2u);
  for (int i = 1; i <= 6; ++i) {
    EXPECT_EQ(tx.publish(i), 2u);
    // Reading after every publish keeps this receiver at most one value behind, so it never lags
    // while the other one falls six behind.
    EXPECT_EQ(fast.try_recv().value(), i);
  }
  EXPECT_EQ(read_all(fast), (std::vector<long long>{0}));
  // `slow` joined after 0 and read nothing of 1..6 through a ring of 4.
  EXPECT_EQ(read_all(slow), (std::vector<long long>{-2, 3, 4, 5, 6, 0}));
  {
    auto gone = std::move(slow);
  }
  // The moved-from receiver is still in scope but no longer counts; only the one it was moved into
  // did, and that ended with the block.
  EXPECT_EQ(tx.receiver_count(), 1u);
}

TEST(LossyBroadcastTest, ClosesOnceTheLastSenderIsGoneAfterWhatIsLeft) {
  asio::io_context io;
  // The optionals let the test destroy each sender at a chosen moment, since the channel stays
  // open while one copy is left.
  std::optional<LossyBroadcast<int>> tx(make_ints(8));
  auto rx = tx->subscribe();
  auto idle = tx->subscribe();
  std::optional<LossyBroadcast<int>> copy(*tx);
  tx->publish(1);
  tx.reset();
  EXPECT_EQ(read_all(rx), (std::vector<long long>{1, 0}));  // a copy still sends
  copy->publish(2);

  auto waiting = start(io, idle.recv());
  drain(io);
  ASSERT_TRUE(waiting->has_value());  // 1 was there to read
  EXPECT_EQ((*waiting)->value(), 1);
  // The value 2 was published before this call, so the receive completes without parking. Only the
  // next one finds nothing to read and waits.
  auto parked = start(io, idle.recv());
  drain(io);
  EXPECT_EQ((*parked)->value(), 2);
  parked = start(io, idle.recv());
  drain(io);
  EXPECT_FALSE(parked->has_value());

  copy.reset();  // the last sender: the parked receive wakes closed
  drain(io);
  ASSERT_TRUE(parked->has_value());
  EXPECT_EQ((*parked)->error().kind, Kind::Closed);
  // This receiver had not read 2 when the channel closed. Values already in the ring are delivered
  // first, and Closed follows them.
  EXPECT_EQ(read_all(rx), (std::vector<long long>{2, kClosedMark}));
}

TEST(LossyBroadcastTest, ACancelledOrTimedOutReceiveReadsNothing) {
  asio::io_context io;
  ManualClock clock;
  auto tx = make_ints(4);
  auto rx = tx.subscribe();

  auto timed = start(io, timeout(rx.recv(), std::chrono::seconds(1), clock));
  drain(io);
  clock.advance(std::chrono::seconds(1));
  drain(io);
  ASSERT_TRUE(timed->has_value());
  // Two layers are checked: the optional says that the coroutine finished, and the result inside
  // it says whether the receive beat the timeout.
  ASSERT_FALSE(timed->value().ok());
  EXPECT_EQ(timed->value().error(), AsyncError::TimedOut);

  asio::cancellation_signal cancel;
  auto cancelled = start(io, rx.recv(), cancel.slot());
  drain(io);
  cancel.emit(asio::cancellation_type::terminal);
  drain(io);
  ASSERT_TRUE(cancelled->has_value());
  EXPECT_EQ((*cancelled)->error().kind, Kind::Cancelled);

  // Both lost waits left the position alone: the next value is still there.
  tx.publish(7);
  EXPECT_EQ(rx.try_recv().value(), 7);
}

TEST(LossyBroadcastTest, AWokenReceiverResumesOnItsOwnExecutor) {
  asio::io_context receiver_io;
  // Without the work guard, run() could find nothing to do and return before the coroutine is
  // spawned, ending the thread early.
  auto guard = asio::make_work_guard(receiver_io);
  std::thread::id receiver_id;
  std::thread receiver_thread([&] {
    receiver_id = std::this_thread::get_id();
    receiver_io.run();
  });
  auto tx = make_ints(4);
  auto rx = tx.subscribe();
  std::atomic<bool> receiving{false};
  std::atomic<bool> done{false};
  std::thread::id resumed_on;
  int got = 0;
  asio::co_spawn(
      receiver_io,
      [&]() -> asio::awaitable<void> {
        receiving = true;
        auto next = co_await rx.recv();
        // An error turns into -1, so a failed receive shows up as a wrong value in the comparison
        // with 42.
        got = next.value_or(-1);
        resumed_on = std::this_thread::get_id();
        // Set last: got and resumed_on are plain variables, and the main thread reads them only
        // after it has seen this flag.
        done = true;
      },
      asio::detached);
  while (!receiving) std::this_thread::yield();
  // Give the receive time to park, so the publish below is what wakes it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  tx.publish(42);
  while (!done) std::this_thread::yield();
  // Releasing the guard lets run() return once the coroutine is finished; otherwise the join below
  // would wait forever.
  guard.reset();
  receiver_thread.join();
  EXPECT_EQ(got, 42);
  EXPECT_EQ(resumed_on, receiver_id);
}

// 16 threads publish 10,000 values each at once. Subscribers that keep up
// (the publishers never get more than half a ring ahead of them) lose
// nothing and all see one order; one that reads nothing until the end is
// told exactly how many it lost; one that reads slowly accounts for every
// value as read or reported lost.
TEST(LossyBroadcastTest, ManyPublishersLoseNothingForThoseWhoKeepUpAndCountExactlyForThoseWhoDoNot) {
  struct Item {
    std::uint32_t thread;
    std::uint32_t index;
  };
  constexpr std::uint32_t kThreads = 16;
  constexpr std::uint32_t kPerThread = 10'000;
  constexpr std::uint64_t kTotal = std::uint64_t{kThreads} * kPerThread;
  constexpr std::size_t kRing = 4096;
  constexpr std::uint64_t kLead = kRing / 2;

  auto made = LossyBroadcast<Item>::make(kRing);
  ASSERT_TRUE(made.ok());
  std::optional<LossyBroadcast<Item>> tx(std::move(made).value());

  // Held by address, through unique_ptr or as a local, because its coroutine and thread keep a
  // reference to it. Of the fields the coroutine writes, only consumed is read by other threads
  // while it runs; the rest are read after the join.
  struct Subscriber {
    explicit Subscriber(BroadcastReceiver<Item> r) : rx(std::move(r)) {}
    BroadcastReceiver<Item> rx;
    asio::io_context io;
    std::thread thread;
    std::thread::id owner;  // written by the thread itself before it runs the task
    std::vector<Item> items;
    std::uint64_t skipped = 0;
    std::uint64_t lag_reports = 0;
    bool closed = false;
    bool resumed_elsewhere = false;
    std::atomic<std::uint64_t> consumed{0};
  };
  auto run = [](Subscriber& s, bool slow) {
    asio::co_spawn(
        s.io,
        [&s, slow]() -> asio::awaitable<void> {
          for (;;) {
            auto next = co_await s.rx.recv();
            if (std::this_thread::get_id() != s.owner) s.resumed_elsewhere = true;
            if (!next) {
              if (next.error().kind != Kind::Lagged) {
                s.closed = next.error().kind == Kind::Closed;
                co_return;
              }
              // A lag report is not the end of the stream. The count is added up and the loop goes
              // on with the oldest value still kept.
              s.skipped += next.error().skipped;
              ++s.lag_reports;
              continue;
            }
            s.items.push_back(*next);
            // Counted only after the value has been taken out of the ring, so publishers never see
            // more progress than was really made.
            s.consumed.fetch_add(1, std::memory_order_release);
            if (slow && s.items.size() % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
        },
        asio::detached);
    // The coroutine is queued before this thread starts, so run() has work from the beginning and
    // returns once the coroutine ends on Closed.
    s.thread = std::thread([&s] {
      s.owner = std::this_thread::get_id();
      s.io.run();
    });
  };

  std::vector<std::unique_ptr<Subscriber>> keeping_up;
  for (int i = 0; i < 2; ++i) keeping_up.push_back(std::make_unique<Subscriber>(tx->subscribe()));
  Subscriber slow(tx->subscribe());
  // Subscribed before the first publish, so its position is at the very start and its loss can be
  // computed exactly.
  BroadcastReceiver<Item> asleep = tx->subscribe();
  for (auto& s : keeping_up) run(*s, false);
  run(slow, true);

  std::atomic<std::uint64_t> tickets{0};
  auto slowest_keeping_up = [&] {
    std::uint64_t least = kTotal;
    for (auto& s : keeping_up) least = std::min(least, s->consumed.load(std::memory_order_acquire));
    return least;
  };
  std::vector<std::thread> publishers;
  for (std::uint32_t t = 0; t < kThreads; ++t) {
    publishers.emplace_back([&, t, sender = *tx]() {
      for (std::uint32_t i = 0; i < kPerThread; ++i) {
        // A ticket fixes how many values may be ahead of this one. With nothing consumed yet,
        // tickets 0 to 2047 pass and ticket 2048 waits for the first read, so at most 2048 values
        // are unread in a ring of 4096. The slow and idle receivers are left out of this limit on
        // purpose, so they can be overrun.
        const std::uint64_t ticket = tickets.fetch_add(1);
        while (ticket >= slowest_keeping_up() + kLead) std::this_thread::yield();
        sender.publish(Item{t, i});
      }
    });
  }
  for (auto& p : publishers) p.join();
  // Must come before the joins below: the subscriber threads end only when their coroutines
  // receive Closed.
  tx.reset();  // the publishers' copies are gone too: the channel closes
  for (auto& s : keeping_up) s->thread.join();
  slow.thread.join();

  // Demands strictly rising indexes per publishing thread, starting from -1 so that index 0
  // passes. Gaps are allowed, which lets the same check serve the slow receiver after it has lost
  // values.
  auto check_order = [&](const std::vector<Item>& items) {
    std::vector<std::int64_t> last(kThreads, -1);
    bool ordered = true;
    for (const auto& item : items) {
      ordered = ordered && static_cast<std::int64_t>(item.index) > last[item.thread];
      last[item.thread] = item.index;
    }
    return ordered;
  };
  for (auto& s : keeping_up) {
    EXPECT_TRUE(s->closed);
    EXPECT_FALSE(s->resumed_elsewhere);
    EXPECT_EQ(s->lag_reports, 0u);
    // Stops the test on a wrong size, because the comparisons below index both lists up to kTotal.
    ASSERT_EQ(s->items.size(), kTotal);
    EXPECT_TRUE(check_order(s->items));
  }
  bool same_order = true;
  for (std::uint64_t i = 0; i < kTotal; ++i) {
    same_order = same_order && keeping_up[0]->items[i].thread == keeping_up[1]->items[i].thread &&
                 keeping_up[0]->items[i].index == keeping_up[1]->items[i].index;
  }
  EXPECT_TRUE(same_order);

  EXPECT_TRUE(slow.closed);
  EXPECT_FALSE(slow.resumed_elsewhere);
  EXPECT_EQ(slow.items.size() + slow.skipped, kTotal);
  EXPECT_TRUE(check_order(slow.items));

  // The sleeper lost all but the last ring's worth, exactly, and then reads
  // those, in the order the others saw them.
  auto first = asleep.try_recv();
  ASSERT_FALSE(first.ok());
  // 160,000 published less the 4,096 still in the ring gives 155,904 lost, reported in one piece.
  EXPECT_EQ(first.error(), (BroadcastRecvError{Kind::Lagged, kTotal - kRing}));
  bool tail_matches = true;
  for (std::uint64_t i = kTotal - kRing; i < kTotal; ++i) {
    auto next = asleep.try_recv();
    ASSERT_TRUE(next.ok());
    tail_matches = tail_matches && next->thread == keeping_up[0]->items[i].thread &&
                   next->index == keeping_up[0]->items[i].index;
  }
  EXPECT_TRUE(tail_matches);
  EXPECT_EQ(asleep.try_recv().error().kind, Kind::Closed);
}

}  // namespace
}  // namespace quorvel::common::async
